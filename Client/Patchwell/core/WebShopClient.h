#pragma once
// The web shop's REST calls (log-in, account creation, server list, version file)
// and the decisions taken on their replies. The requests block their calling
// thread (a "Pool" job of the session) for at most the connection time-out, or until
// their session's canceller ends them, which it does within moments wherever they wait;
// the reply evaluation is pure so the session's jobs stay thin wrappers.
#include "WebShopConfig.h"

class UserSettings;

#include <juce_core/juce_core.h>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

//==============================================================================
// Account data read from the log-in reply.

struct Subscription
{
    juce::String name;        // "name"
    int productId = 0;        // "prod_id"
    int variationId = 0;      // "var_id"
    juce::StringArray options; // "options", in reply order
    juce::String level;       // value of the "Subscription Level" option
    int numDevices = 0;       // leading integer of the "Number Of Devices" option
    bool dualMono = false;    // that option's value contains "Dual Mono"
};

struct TimeBankEntry
{
    int productId = 0; // "prod_id"
    int time = 0;      // "time"
};

struct AccountRecord
{
    bool auth = false;
    bool subscriber = false;
    bool recentlyRegistered = false;
    bool recentOrder = false;
    bool hasCredits = false;
    bool banned = false;
    bool activeAccount = false; // auth and (subscriber or recently registered or recent order or has credits)
    bool elite = false;         // any subscription of level "Elite" or product id 62047..62052

    juce::String ipAddress;
    juce::String registerDate;
    juce::String lastOrderDate;
    double credits = 0.0;

    std::vector<Subscription> subscriptions;
    std::vector<TimeBankEntry> timeBank;
};

//==============================================================================
// The version file.

struct UpdateInfo
{
    juce::String version;      // display text of the release
    int versionNumber = 0;     // packed major * 65536 + minor * 256 + patch; 0 = no valid answer
    bool critical = false;
    juce::StringArray notes;   // one release-note line each
    juce::String downloadUrl;

    // A newer release than the running one (versionNumber 0 never is).
    bool isNewerThan(int runningVersion) const { return versionNumber != 0 && versionNumber > runningVersion; }

    // The user chose to skip this release ("updateSkipVersion"); a critical one is never skipped.
    bool isSkipped(const juce::String& skipVersion) const { return !critical && skipVersion == version; }
};

// At most one unforced update check every 21600000 ms.
class UpdateCheckThrottle
{
public:
    static constexpr juce::int64 intervalMs = 21600000;

    // True when a check should be posted now; the post time is then recorded.
    bool shouldPost(juce::int64 nowMs, bool force);

private:
    bool posted = false;
    juce::int64 lastPostMs = 0;
};

//==============================================================================
// Transport.

struct WebReply
{
    int status = 0;     // HTTP status; 0 when the server never answered (no connection, time-out)
    juce::String text;  // the whole reply body
    juce::String failure; // a log line saying why an answer that came counts as none; else empty

    bool hasStatus() const { return status > 0; }
};

struct WebRequest
{
    bool post = true;
    juce::String path;          // below the base URL
    juce::String extraHeaders;  // lines separated by "\n"
    std::vector<std::pair<juce::String, juce::String>> fields; // form fields, in order
};

// The web-shop requests in flight of one owner (a session), which it ends at once when
// it goes, so that its destruction waits on no shop: cancelAll() wakes every request
// in flight from its wait, wherever it is (the name lookup, the connect, the answer or
// the rest of the body), and makes every later one end before it connects. A cancelled
// request ends as one the shop never answered. Safe from any thread.
class WebShopCanceller
{
public:
    void cancelAll();
    bool isCancelled() const;

    // A request in flight, as WebShopClient::perform runs it: wake() ends its wait, from
    // any thread; it is called under the canceller's lock, so what it uses lives until
    // the request's remove() has returned.
    class Request
    {
    public:
        virtual ~Request() = default;
        virtual void wake() noexcept = 0;
    };

    // add() is false once cancelled (the request does not start).
    bool add(Request& request);
    void remove(Request& request);

private:
    mutable std::mutex lock;
    std::set<Request*> inFlight;
    bool cancelled = false;
};

class WebShopClient
{
public:
    static constexpr int defaultTimeoutMs = 10000;

    static constexpr const char* logInPath = "wp-json/vmc/v1/user";
    static constexpr const char* createAccountPath = "wp-json/vmc/v1/add";
    static constexpr const char* serverListPath = "wp-json/vmc/v1/servers";
    static constexpr const char* versionFilePath = "installers/latest/version.json";

    // The "version" form field: the packed version as six lower-case hex digits.
    static juce::String versionField();

    // canceller (may be null) ends this client's requests when its owner goes.
    explicit WebShopClient(WebShopConfig config, int connectionTimeoutMs = defaultTimeoutMs,
                           std::shared_ptr<WebShopCanceller> canceller = nullptr);

    const WebShopConfig& config() const { return shopConfig; }

    WebRequest logInRequest(const juce::String& email, const juce::String& password) const;
    WebRequest createAccountRequest(const juce::String& email) const;
    WebRequest serverListRequest() const;
    WebRequest updateInfoRequest() const;

    // Sends the request and reads the whole reply. Never throws. A body longer than
    // maxReplyBytes counts as no answer (the reply's failure says so; the jobs below log
    // it); so does a request the canceller ended (without a failure text). The request
    // goes through libcurl (the library the framework's web streams use, with its
    // certificate checks), driven here so that its waits are ones a cancel ends: the
    // connect gives up after the connection time-out (whole seconds, rounded up), and
    // so does an answer slower than 100 bytes a second for that long; redirects are
    // followed, five at most.
    WebReply perform(const WebRequest& request) const;

    // Far above any reply of the shop (an account record, the server list, the version
    // file are a few kilobytes).
    static constexpr size_t maxReplyBytes = 16 * 1024 * 1024;

    WebReply logIn(const juce::String& email, const juce::String& password) const { return perform(logInRequest(email, password)); }
    WebReply createAccount(const juce::String& email) const { return perform(createAccountRequest(email)); }
    WebReply fetchServerList() const { return perform(serverListRequest()); }
    WebReply fetchUpdateInfo() const { return perform(updateInfoRequest()); }

private:
    WebShopConfig shopConfig;
    int timeoutMs;
    std::shared_ptr<WebShopCanceller> canceller;
};

//==============================================================================
// Reply evaluation. Log texts are given without the logger's leading blank and
// never carry the e-mail, a password, the service credential or the log-in reply.

namespace WebShop
{
// Status texts of the log-in.
inline constexpr const char* authorizingText = "Authorizing...";
inline constexpr const char* connectingText = "Connecting to audio server...";
inline constexpr const char* invalidEmailText = "Cannot connect to website, invalid email";
inline constexpr const char* timeoutText = "Cannot connect to website, connection timeout";
inline constexpr const char* unauthorizedText = "Cannot connect to website, unauthorized access";
inline constexpr const char* accessFailedText = "Cannot connect to website, access failed";
inline constexpr const char* captchaText = "Cannot connect to website, captcha error";
inline constexpr const char* unknownErrorText = "Cannot connect to website, unknown error";
inline constexpr const char* invalidResponseText = "Cannot connect to website, invalid response";
inline constexpr const char* authFailureText = "Authorization failure, check email or password";

// Account messages of the account creation.
inline constexpr const char* creatingAccountText = "Creating account...";
inline constexpr const char* accountExistsText = "Error - account already exists.";
inline constexpr const char* accountCreatedText = "Account successfully created.  Password email sent.";
inline constexpr const char* accountFailedText = "Error - account creation failed.  Try again later.";

// The failure text for an e-mail without "@", else empty.
juce::String checkLogInEmail(const juce::String& email);

// The log line for a log-in reply: its status, length and the auth and banned
// flags, never its content.
juce::String summariseLogInReply(const WebReply& reply);

// Splits the option texts into level, device count and dual-mono flag.
void readSubscriptionOptions(Subscription& subscription);

// Level "Elite" or a product id from 62047 to 62052.
bool isEliteSubscription(const Subscription& subscription);

struct LogInOutcome
{
    bool accepted = false;
    bool activeAccount = false; // of the record, when accepted
    juce::String failure;       // status text when not accepted
    juce::StringArray logLines;
};

// Decides a log-in from its reply and writes what it learns into the record
// (a failed log-in keeps what was written before the failure). Pure and fast:
// the caller may hold the account lock around it.
LogInOutcome evaluateLogInReply(const WebReply& reply, AccountRecord& record);

struct LogInHooks
{
    std::function<void(const juce::String&)> log;       // one log text, without the leading blank
    std::function<void(const juce::String&)> setStatus; // the session's status text
    // Runs the function on the session's account record under the account lock.
    std::function<void(const std::function<void(AccountRecord&)>&)> withAccount;
};

// The web-shop half of a log-in: e-mail check, request, reply evaluation and
// the status texts up to "Connecting to audio server...". client may be null
// (no web-shop configuration), configError then gives the status text. The
// caller handles a failure (log "session, connect, " + text, status, broadcast),
// the route rule for inactive accounts and the audio-server connection.
LogInOutcome runLogIn(const WebShopClient* client, const juce::String& configError,
                      const juce::String& email, const juce::String& password, const LogInHooks& hooks);

// The same with the e-mail and password of the settings; an accepted log-in of an
// account that is not active moves a "route" of 2 (the alternate route) to 1.
LogInOutcome runLogIn(const WebShopClient* client, const juce::String& configError,
                      UserSettings& settings, const LogInHooks& hooks);

struct AccountCreationOutcome
{
    enum class Result { noConnection, invalidReply, exists, created, failed, other };
    Result result = Result::noConnection;
    juce::String accountMessage; // new account message; empty leaves it unchanged
    juce::StringArray logLines;
};

// On "created" the caller stores the e-mail, empties the stored password and
// broadcasts "account created".
AccountCreationOutcome evaluateAccountCreationReply(const WebReply& reply);

struct ServerListOutcome
{
    bool ok = false;
    juce::var servers;   // array of objects "name", "address", "port", "aws_address", "aws_port"
    juce::StringArray logLines;
};

// On success the caller hands servers to UserSettings::setServerList. A reply
// that is not an array, or holds no server entry, fails and keeps the stored list.
ServerListOutcome evaluateServerListReply(const WebReply& reply);

struct UpdateCheckOutcome
{
    bool ok = false;
    UpdateInfo info;     // store under the update lock when ok
    juce::StringArray logLines;
};

// baseUrl: the web shop's base URL (for the fallback download page).
UpdateCheckOutcome evaluateUpdateReply(const WebReply& reply, const juce::String& baseUrl);

//==============================================================================
// Whole jobs, for the session's "Pool" jobs. A null client (no web-shop
// configuration) behaves as an unreachable shop. Nothing here throws.

using LogFunction = std::function<void(const juce::String&)>; // text without the leading blank

struct AccountCreationHooks
{
    LogFunction log;
    std::function<void(const juce::String&)> setAccountMessage;
    std::function<void(const juce::String&)> broadcast; // the session's action message
};

// Account message "Creating account...", the request and its answer; on
// "created" the settings get the new e-mail and an empty password and
// "account created" is broadcast.
AccountCreationOutcome runCreateAccount(const WebShopClient* client, const juce::String& email,
                                        UserSettings& settings, const AccountCreationHooks& hooks);

// Fetches the server list into the settings; false (stored list kept) on failure.
bool runServerListFetch(const WebShopClient* client, UserSettings& settings, const LogFunction& log);

// Fetches the version file; the caller stores the result under its update lock.
UpdateCheckOutcome runUpdateCheck(const WebShopClient* client, const LogFunction& log);
} // namespace WebShop
