#include "WebShopClient.h"
#include "MessageUtils.h"

#include "PathConstants.h"
#include "UserSettings.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cmath>
#include <memory>

//==============================================================================
bool UpdateCheckThrottle::shouldPost(juce::int64 nowMs, bool force)
{
    if (!force && posted && nowMs - lastPostMs < intervalMs)
        return false;

    posted = true;
    lastPostMs = nowMs;
    return true;
}

//==============================================================================
juce::String WebShopClient::versionField()
{
    return juce::String::formatted("%06x", ::packedVersion);
}

void WebShopCanceller::cancelAll()
{
    // Under the lock: a request takes itself out before what wake() uses goes.
    const std::lock_guard<std::mutex> sl(lock);
    cancelled = true;
    for (auto* request : inFlight)
        request->wake();
}

bool WebShopCanceller::isCancelled() const
{
    const std::lock_guard<std::mutex> sl(lock);
    return cancelled;
}

bool WebShopCanceller::add(Request& request)
{
    const std::lock_guard<std::mutex> sl(lock);
    if (cancelled)
        return false;
    inFlight.insert(&request);
    return true;
}

void WebShopCanceller::remove(Request& request)
{
    const std::lock_guard<std::mutex> sl(lock);
    inFlight.erase(&request);
}

//==============================================================================
namespace
{
// A lookup thread that a request leaves behind runs libcurl's code until the name
// server answers, maybe after the plug-in is unloaded: libcurl stays loaded for the
// rest of the process (the library it is already loaded as, marked never to unload).
bool keepLibcurlLoaded()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&curl_easy_init), &info) == 0 || info.dli_fname == nullptr)
        return false;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

// One request through libcurl's multi interface, run on the calling thread. Its one
// wait is curl_multi_poll, which wake() ends at once (curl_multi_wakeup may be called
// from any thread), so a cancel reaches the request wherever it waits: the name lookup
// (libcurl's own thread), the connect, the TLS handshake, the answer, the rest of the
// body. The options are those the framework's web stream gives libcurl.
class ShopTransfer : public WebShopCanceller::Request
{
public:
    ShopTransfer(const juce::URL& url, const WebRequest& request, int timeoutMs, size_t maxBodyBytes)
        : limit(maxBodyBytes)
    {
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK && keepLibcurlLoaded();
        if (!initialised)
            return;
        multi = curl_multi_init();
        easy = curl_easy_init();
        ready = multi != nullptr && easy != nullptr && setOptions(url, request, timeoutMs)
                && curl_multi_add_handle(multi, easy) == CURLM_OK;
        added = ready;
    }

    ~ShopTransfer() override
    {
        if (added)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (headers != nullptr)
            curl_slist_free_all(headers);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }

    void wake() noexcept override
    {
        if (multi != nullptr)
            curl_multi_wakeup(multi);
    }

    // Runs the request to its end, or until cancelled() is true (looked at after every
    // wake-up). True when it ran to its end (an answer, a failure or a time-out).
    bool run(const std::function<bool()>& cancelled)
    {
        if (!ready)
            return false;
        for (;;)
        {
            if (cancelled())
                return false;
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                return false;
            if (running == 0)
            {
                int left = 0;
                while (const auto* message = curl_multi_info_read(multi, &left))
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                        outcome = message->data.result;
                return true;
            }
            // At most this long, or until libcurl's next time-out or check is due.
            constexpr int longestWaitMs = 1000;
            if (curl_multi_poll(multi, nullptr, 0, longestWaitMs, nullptr) != CURLM_OK)
                return false;
        }
    }

    int status() const
    {
        long code = 0;
        return easy != nullptr && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK ? (int) code : 0;
    }

    // True when libcurl ended the transfer whole: false for a time-out (the connect,
    // or a reply slower than the low-speed limit), a broken connection, a refused
    // redirect, a body cut off at the limit.
    bool completed() const { return outcome == CURLE_OK; }

    bool bodyOverLimit() const { return overLimit; }
    const juce::MemoryBlock& getBody() const { return body; }

private:
    bool setOptions(const juce::URL& url, const WebRequest& request, int timeoutMs)
    {
        const bool post = request.post;
        const auto address = url.toString(!post);
        const auto* version = curl_version_info(CURLVERSION_NOW);
        const auto userAgent = juce::String("curl/") + (version != nullptr ? version->version : "");

        juce::StringArray lines;
        lines.addLines(request.extraHeaders);
        lines.removeEmptyStrings();
        if (post)
        {
            bool typed = false;
            for (const auto& line : lines)
                typed = typed || line.containsIgnoreCase("Content-Type");
            // The form fields go in the body, URL-encoded.
            if (!typed)
                lines.add("Content-Type: application/x-www-form-urlencoded");
        }
        for (const auto& line : lines)
        {
            auto* more = curl_slist_append(headers, line.toRawUTF8());
            if (more == nullptr)
                return false;
            headers = more;
        }

        const auto timeoutSeconds = (long) std::ceil(timeoutMs / 1000.0);
        bool ok = curl_easy_setopt(easy, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
                  && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                  && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
                  && curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L) == CURLE_OK
                  // A redirect is followed to https only: a 307 or 308 repeats the form
                  // (the log-in's e-mail and password) to where it points, which then
                  // must be an address whose certificate is checked.
                  && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK
                  // A request that ends in its name lookup (a time-out or a cancel)
                  // leaves libcurl's lookup thread to end by itself instead of waiting
                  // for it (libcurl is kept loaded for it, see keepLibcurlLoaded).
                  && curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK
                  && curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                  // The peer's certificate and its name are checked (libcurl's defaults, held).
                  && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
                  && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
                  && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ShopTransfer::takeBody) == CURLE_OK
                  && curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK
                  && (headers == nullptr || curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK);
        if (ok && timeoutSeconds > 0)
            ok = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeoutSeconds) == CURLE_OK
                 && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
                 && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeoutSeconds) == CURLE_OK;
        if (ok && post)
        {
            const auto form = formBody(url);
            ok = curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK
                 && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) form.getNumBytesAsUTF8()) == CURLE_OK
                 && curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, form.toRawUTF8()) == CURLE_OK;
        }
        return ok;
    }

    // The URL's parameters as a form body: "name=value" pairs joined by "&", escaped as
    // the framework escapes them (a parameter without a value is its name alone).
    static juce::String formBody(const juce::URL& url)
    {
        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();
        juce::String form;
        for (int i = 0; i < names.size(); ++i)
        {
            if (i > 0)
                form << '&';
            form << juce::URL::addEscapeChars(names[i], true);
            if (values[i].isNotEmpty())
                form << '=' << juce::URL::addEscapeChars(values[i], true);
        }
        return form;
    }

    // libcurl's write callback: takes the body as it arrives, up to the limit (a longer
    // body ends the transfer). Nothing is thrown back into libcurl.
    static size_t takeBody(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<ShopTransfer*>(user);
        const size_t bytes = size * count;
        if (self.body.getSize() + bytes > self.limit)
        {
            self.overLimit = true;
            return 0;
        }
        try
        {
            self.body.append(data, bytes);
        }
        catch (...)
        {
            return 0;
        }
        return bytes;
    }

    const size_t limit;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool ready = false, added = false, overLimit = false;
    CURLcode outcome = CURLE_AGAIN; // until libcurl reports the transfer done
    juce::MemoryBlock body;

    JUCE_DECLARE_NON_COPYABLE(ShopTransfer)
};
} // namespace

WebShopClient::WebShopClient(WebShopConfig config, int connectionTimeoutMs, std::shared_ptr<WebShopCanceller> cancel)
    : shopConfig(std::move(config)), timeoutMs(connectionTimeoutMs), canceller(std::move(cancel))
{
}

WebRequest WebShopClient::logInRequest(const juce::String& email, const juce::String& password) const
{
    WebRequest r;
    r.post = true;
    r.path = logInPath;
    r.extraHeaders = shopConfig.authorizationHeader() + "\n" + "Content-Type:application/x-www-form-urlencoded";
    r.fields = { { "email", email }, { "password", password }, { "version", versionField() } };
    return r;
}

WebRequest WebShopClient::createAccountRequest(const juce::String& email) const
{
    WebRequest r;
    r.post = true;
    r.path = createAccountPath;
    r.extraHeaders = shopConfig.authorizationHeader();
    r.fields = { { "email", email }, { "version", versionField() } };
    return r;
}

WebRequest WebShopClient::serverListRequest() const
{
    WebRequest r;
    r.post = true;
    r.path = serverListPath;
    r.extraHeaders = shopConfig.authorizationHeader();
    return r;
}

WebRequest WebShopClient::updateInfoRequest() const
{
    WebRequest r;
    r.post = false;
    r.path = versionFilePath;
    return r;
}

WebReply WebShopClient::perform(const WebRequest& request) const
{
    WebReply reply;
    try
    {
        auto url = shopConfig.urlFor(request.path);
        for (const auto& [name, value] : request.fields)
            url = url.withParameter(name, value);

        ShopTransfer transfer(url, request, timeoutMs, maxReplyBytes);

        // The request is the canceller's while it runs; a cancel ends it wherever it
        // waits, and whatever it got by then counts as no answer.
        struct InFlight
        {
            WebShopCanceller* canceller;
            ShopTransfer& transfer;
            bool started = canceller == nullptr || canceller->add(transfer);
            ~InFlight()
            {
                if (canceller != nullptr && started)
                    canceller->remove(transfer);
            }
            bool cancelled() const { return canceller != nullptr && canceller->isCancelled(); }
        } inFlight { canceller.get(), transfer };
        if (!inFlight.started)
            return reply;

        const bool ended = transfer.run([&inFlight] { return inFlight.cancelled(); });
        const int status = transfer.status();
        if (!ended || inFlight.cancelled() || status <= 0)
            return reply;

        // Counted as the bytes arrived, not reserved from the length the reply announces.
        if (transfer.bodyOverLimit())
        {
            reply.failure = "web shop, " + request.path + ", status " + juce::String(status) + ": reply body over "
                            + juce::String((juce::int64) maxReplyBytes) + " bytes, taken as no answer";
            return reply;
        }
        // A head and part of a body, then a time-out or a broken connection: no answer,
        // whatever the status said.
        if (!transfer.completed())
            return reply;
        const auto& body = transfer.getBody();
        reply.text = textFromWire(body.getData(), body.getSize());
        reply.status = status;
    }
    catch (...)
    {
        reply = {};
    }
    return reply;
}

//==============================================================================
namespace
{
// JUCE counts arrays as objects too.
bool isJsonObject(const juce::var& v)
{
    return v.isObject() && !v.isArray();
}

bool isYes(const juce::var& v)
{
    return v.toString() == "yes";
}

juce::String textOf(const juce::var& object, const char* key)
{
    const auto& v = object.getProperty(key, juce::var());
    return v.isVoid() || v.isUndefined() ? juce::String() : v.toString();
}

// The value of a flag in the raw reply, without trusting the reply to be JSON.
juce::String flagForLog(const juce::var& parsed, const char* key)
{
    if (!isJsonObject(parsed) || !parsed.hasProperty(key))
        return "-";
    return isYes(parsed[key]) ? "yes" : "no";
}

// A reply's JSON, parsed. The framework's parser goes one call deeper for every array or
// object inside another, so a reply nested some ten thousand deep ran the thread out
// of stack; the web shop's replies go three or four deep.
juce::Result parseJsonFromOutside(const juce::String& text, juce::var& result)
{
    constexpr int deepest = 64;
    int depth = 0;
    char quote = 0; // inside a string: its quote (the framework takes ' as well as ")
    for (const char* at = text.toRawUTF8(); *at != 0; ++at)
    {
        if (quote != 0)
        {
            if (*at == '\\' && at[1] != 0)
                ++at;
            else if (*at == quote)
                quote = 0;
        }
        else if (*at == '"' || *at == '\'')
            quote = *at;
        else if (*at == '[' || *at == '{')
        {
            if (++depth > deepest)
                return juce::Result::fail("nested too deeply");
        }
        else if (*at == ']' || *at == '}')
            --depth;
    }
    return juce::JSON::parse(text, result);
}
} // namespace

namespace WebShop
{
juce::String checkLogInEmail(const juce::String& email)
{
    return email.containsChar('@') ? juce::String() : juce::String(invalidEmailText);
}

juce::String summariseLogInReply(const WebReply& reply)
{
    juce::var parsed;
    const bool isJson = parseJsonFromOutside(reply.text, parsed).wasOk();

    juce::String s("user, primary site return string (status ");
    s << reply.status << ", " << (int) reply.text.getNumBytesAsUTF8() << " bytes";
    if (isJson && isJsonObject(parsed))
        s << ", auth " << flagForLog(parsed, "auth") << ", banned " << flagForLog(parsed, "banned");
    else if (reply.text.isNotEmpty())
        s << ", not an object";
    s << ")";
    return s;
}

void readSubscriptionOptions(Subscription& sub)
{
    sub.numDevices = 0;
    sub.dualMono = false;

    for (const auto& option : sub.options)
    {
        const int split = option.indexOf(": ");
        const auto key = split < 0 ? option : option.substring(0, split);
        const auto value = split < 0 ? juce::String() : option.substring(split + 2);

        if (key == "Subscription Level")
        {
            sub.level = value;
        }
        else if (key == "Number Of Devices")
        {
            // The shop's text: clamped, where the framework's getIntValue overflows.
            sub.numDevices = UserSettings::leadingInt(value);
            sub.dualMono = value.contains("Dual Mono");
        }
    }
}

bool isEliteSubscription(const Subscription& sub)
{
    return sub.level == "Elite" || (sub.productId >= 62047 && sub.productId <= 62052);
}

LogInOutcome evaluateLogInReply(const WebReply& reply, AccountRecord& record)
{
    LogInOutcome out;
    const auto fail = [&out](const char* text)
    {
        out.accepted = false;
        out.failure = text;
        return out;
    };

    if (!reply.hasStatus())
        return fail(timeoutText);

    const auto& raw = reply.text;
    if (!raw.contains("\"auth\""))
    {
        if (raw.contains("incorrect_password"))
            return fail(unauthorizedText);
        if (raw.contains("404") || raw.contains("forbidden"))
            return fail(accessFailedText);
        if (raw.contains("captcha"))
            return fail(captchaText);
        return fail(unknownErrorText);
    }

    out.logLines.add("user settings, received valid user auth data");

    juce::var json;
    if (parseJsonFromOutside(raw, json).failed() || !isJsonObject(json))
        return fail(invalidResponseText);

    record.auth = isYes(json["auth"]);
    record.subscriber = isYes(json["subscriber"]);
    record.recentlyRegistered = isYes(json["recently_registered"]);
    record.recentOrder = isYes(json["recent_order"]);
    record.hasCredits = isYes(json["has_credits"]);
    record.activeAccount = record.auth
                        && (record.subscriber || record.recentlyRegistered || record.recentOrder || record.hasCredits);

    if (!record.auth)
        return fail(authFailureText);

    record.ipAddress = textOf(json, "ip_addr");
    record.registerDate = textOf(json, "register_date");
    record.lastOrderDate = textOf(json, "last_order_date");
    record.credits = static_cast<double>(json.getProperty("credits", 0.0));
    record.banned = isYes(json["banned"]);
    record.elite = false;

    record.subscriptions.clear();
    if (const auto* subs = json["subscriptions"].getArray())
    {
        for (const auto& item : *subs)
        {
            Subscription sub;
            if (const auto* options = item["options"].getArray())
                for (const auto& option : *options)
                    sub.options.add(option.toString());
            sub.name = textOf(item, "name");
            sub.productId = intFromOutside(item.getProperty("prod_id", 0));
            sub.variationId = intFromOutside(item.getProperty("var_id", 0));
            record.subscriptions.push_back(std::move(sub));
        }
    }

    for (auto& sub : record.subscriptions)
    {
        readSubscriptionOptions(sub);
        if (isEliteSubscription(sub))
            record.elite = true;
    }

    record.timeBank.clear();
    if (const auto* bank = json["time_bank"].getArray())
    {
        for (const auto& item : *bank)
            record.timeBank.push_back({ intFromOutside(item.getProperty("prod_id", 0)),
                                        intFromOutside(item.getProperty("time", 0)) });
    }

    out.accepted = true;
    out.activeAccount = record.activeAccount;
    return out;
}

LogInOutcome runLogIn(const WebShopClient* client, const juce::String& configError,
                      const juce::String& email, const juce::String& password, const LogInHooks& hooks)
{
    const auto log = [&hooks](const juce::String& text) { if (hooks.log) hooks.log(text); };
    const auto status = [&hooks](const juce::String& text) { if (hooks.setStatus) hooks.setStatus(text); };

    LogInOutcome out;

    if (const auto emailError = checkLogInEmail(email); emailError.isNotEmpty())
    {
        out.failure = emailError;
        return out;
    }

    if (client == nullptr)
    {
        out.failure = configError.isNotEmpty() ? configError : juce::String(WebShopConfig::notConfiguredText);
        return out;
    }

    log("user settings, connecting to primary site for auth");
    status(authorizingText);

    const auto reply = client->logIn(email, password);
    if (reply.failure.isNotEmpty())
        log(reply.failure);
    log(summariseLogInReply(reply));

    if (hooks.withAccount)
        hooks.withAccount([&](AccountRecord& record) { out = evaluateLogInReply(reply, record); });
    else
    {
        AccountRecord scratch;
        out = evaluateLogInReply(reply, scratch);
    }

    for (const auto& line : out.logLines)
        log(line);

    if (out.accepted)
        status(connectingText);
    return out;
}

AccountCreationOutcome evaluateAccountCreationReply(const WebReply& reply)
{
    using R = AccountCreationOutcome::Result;
    AccountCreationOutcome out;

    if (!reply.hasStatus())
    {
        out.result = R::noConnection;
        out.logLines.add("user settings, unable to connect to website for user data");
        return out;
    }

    juce::var json;
    if (parseJsonFromOutside(reply.text, json).failed())
    {
        out.result = R::invalidReply;
        out.accountMessage = accountFailedText;
        return out;
    }

    const auto response = textOf(json, "response");
    if (response == "exists")
    {
        out.result = R::exists;
        out.accountMessage = accountExistsText;
    }
    else if (response == "created")
    {
        out.result = R::created;
        out.accountMessage = accountCreatedText;
    }
    else if (response == "failed")
    {
        out.result = R::failed;
        out.accountMessage = accountFailedText;
    }
    else
    {
        out.result = R::other;
    }
    return out;
}

ServerListOutcome evaluateServerListReply(const WebReply& reply)
{
    ServerListOutcome out;
    const auto fail = [&out](const juce::String& text)
    {
        out.ok = false;
        out.servers = juce::var();
        out.logLines.add("session, server list, " + text);
        return out;
    };

    if (!reply.hasStatus())
        return fail("connection timeout");

    juce::var json;
    if (parseJsonFromOutside(reply.text, json).failed())
    {
        out.logLines.add("Server String from Website: " + reply.text);
        return fail("json parsing error");
    }

    const auto* entries = json.getArray();
    if (entries == nullptr)
        return fail("not a list of servers");

    juce::Array<juce::var> servers;
    for (const auto& entry : *entries)
        if (isJsonObject(entry))
            servers.add(entry);

    if (servers.isEmpty())
        return fail("no server in the list");

    out.ok = true;
    out.servers = juce::var(std::move(servers));
    return out;
}

UpdateCheckOutcome evaluateUpdateReply(const WebReply& reply, const juce::String& baseUrl)
{
    UpdateCheckOutcome out;
    const auto fail = [&out](const juce::String& text)
    {
        out.ok = false;
        out.info = {};
        out.logLines.add("update check, " + text);
        return out;
    };

    if (reply.status != 200)
        return fail("no manifest, status " + juce::String(juce::jmax(0, reply.status)));

    juce::var json;
    if (parseJsonFromOutside(reply.text, json).failed() || !isJsonObject(json))
        return fail("json parsing error");

    UpdateInfo info;
    info.version = textOf(json, "version");
    info.versionNumber = intFromOutside(json.getProperty("version_number", 0));
    info.critical = static_cast<bool>(json.getProperty("critical", false));
    if (const auto* notes = json["notes"].getArray())
        for (const auto& line : *notes)
            info.notes.add(line.toString());

    const auto& downloads = json["downloads"];
    const auto& win = downloads["win"];
    info.downloadUrl = textOf(win, "url");

    out.logLines.add("update check, win download " + (info.downloadUrl.isEmpty() ? juce::String("missing") : info.downloadUrl));

    if (!info.downloadUrl.startsWith("https://"))
        info.downloadUrl = baseUrl + "downloads/";

    if (info.versionNumber < 1)
        return fail("no version_number");

    out.logLines.add("update check, latest " + info.version
                     + (info.versionNumber > ::packedVersion ? " (newer)" : ""));
    out.ok = true;
    out.info = std::move(info);
    return out;
}
LogInOutcome runLogIn(const WebShopClient* client, const juce::String& configError,
                      UserSettings& settings, const LogInHooks& hooks)
{
    const auto email = settings.getValue("email");
    const auto password = settings.getValue("password");
    auto out = runLogIn(client, configError, email, password, hooks);

    // Only active accounts may use the alternate route.
    if (out.accepted && !out.activeAccount && settings.getIntValue("route") == 2)
        settings.setValue("route", 1);
    return out;
}

AccountCreationOutcome runCreateAccount(const WebShopClient* client, const juce::String& email,
                                        UserSettings& settings, const AccountCreationHooks& hooks)
{
    if (hooks.setAccountMessage)
        hooks.setAccountMessage(creatingAccountText);

    const auto reply = client != nullptr ? client->createAccount(email) : WebReply {};
    if (reply.failure.isNotEmpty() && hooks.log)
        hooks.log(reply.failure);
    auto out = evaluateAccountCreationReply(reply);

    for (const auto& line : out.logLines)
        if (hooks.log)
            hooks.log(line);

    if (out.result == AccountCreationOutcome::Result::created)
    {
        settings.setValue("email", email);
        settings.setValue("password", juce::String());
    }

    if (out.accountMessage.isNotEmpty() && hooks.setAccountMessage)
        hooks.setAccountMessage(out.accountMessage);

    if (out.result == AccountCreationOutcome::Result::created && hooks.broadcast)
        hooks.broadcast("account created");
    return out;
}

bool runServerListFetch(const WebShopClient* client, UserSettings& settings, const LogFunction& log)
{
    const auto reply = client != nullptr ? client->fetchServerList() : WebReply {};
    if (reply.failure.isNotEmpty() && log)
        log(reply.failure);
    auto out = evaluateServerListReply(reply);

    if (out.ok && !settings.setServerList(out.servers))
    {
        out.ok = false;
        out.logLines.add("session, server list, not a list of servers");
    }

    for (const auto& line : out.logLines)
        if (log)
            log(line);
    return out.ok;
}

UpdateCheckOutcome runUpdateCheck(const WebShopClient* client, const LogFunction& log)
{
    const auto reply = client != nullptr ? client->fetchUpdateInfo() : WebReply {};
    if (reply.failure.isNotEmpty() && log)
        log(reply.failure);
    auto out = evaluateUpdateReply(reply, client != nullptr ? client->config().baseUrl : juce::String());
    for (const auto& line : out.logLines)
        if (log)
            log(line);
    return out;
}
} // namespace WebShop
