#include "FakeWebShop.h"

#include <chrono>

#include <sys/socket.h>

namespace pwtest
{
namespace
{
constexpr int readTimeoutMs = 10000;

// Writes without raising SIGPIPE when the client has already gone (a client that
// gave up on a slow reply).
void sendAll(juce::StreamingSocket& socket, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::send(socket.getRawSocketHandle(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += (size_t) n;
    }
}

const char* reasonFor(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default:  return "Status";
    }
}

juce::String jsonText(const juce::var& v)
{
    return juce::JSON::toString(v, true);
}

juce::var object(std::initializer_list<std::pair<const char*, juce::var>> items)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : items)
        o->setProperty(k, v);
    return juce::var(o);
}

void parseForm(const juce::String& text, juce::StringPairArray& into)
{
    juce::StringArray pairs;
    pairs.addTokens(text, "&", {});
    for (const auto& p : pairs)
    {
        if (p.isEmpty())
            continue;
        const auto name = juce::URL::removeEscapeChars(p.upToFirstOccurrenceOf("=", false, false));
        const auto value = juce::URL::removeEscapeChars(p.fromFirstOccurrenceOf("=", false, false));
        into.set(name, value);
    }
}

juce::String errorBody(const char* code, const char* message, int status)
{
    return jsonText(object({ { "code", code }, { "message", message }, { "data", object({ { "status", status } }) } }));
}
} // namespace

FakeWebShop::FakeWebShop(juce::String serviceUser, juce::String servicePassword)
    : user(std::move(serviceUser)), password(std::move(servicePassword))
{
    versionFile = object({ { "version", "8.3.13" },
                           { "version_number", 525069 },
                           { "critical", false },
                           { "notes", juce::Array<juce::var>() },
                           { "downloads", object({ { "win", object({ { "url", "https://downloads.example.invalid/Patchwell-8.3.13.exe" } }) } }) } });
    serverList = juce::var(juce::Array<juce::var>());
}

FakeWebShop::~FakeWebShop()
{
    stop();
}

bool FakeWebShop::start(int port)
{
    stop();
    stopping = false;

    listener = std::make_unique<juce::StreamingSocket>();
    if (!listener->createListener(port, "127.0.0.1"))
    {
        listener.reset();
        return false;
    }
    boundPort = listener->getBoundPort();
    acceptThread = std::thread([this] { acceptLoop(); });
    return boundPort > 0;
}

void FakeWebShop::stop()
{
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
    }
    changed.notify_all();

    if (acceptThread.joinable())
        acceptThread.join();

    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(threadsLock);
        threads.swap(connectionThreads);
    }
    for (auto& t : threads)
        if (t.joinable())
            t.join();

    if (listener != nullptr)
        listener->close();
    listener.reset();
}

juce::String FakeWebShop::baseUrl() const
{
    return "http://127.0.0.1:" + juce::String(boundPort) + "/";
}

juce::String FakeWebShop::loginForm(const juce::String& typedPassword)
{
    return juce::Base64::toBase64(typedPassword); // of its UTF-8 bytes
}

void FakeWebShop::addAccount(const juce::String& email, const juce::String& accountPassword, const juce::var& reply)
{
    std::lock_guard<std::mutex> g(lock);
    accounts[email.toLowerCase()] = { accountPassword, reply };
}

bool FakeWebShop::hasAccount(const juce::String& email) const
{
    std::lock_guard<std::mutex> g(lock);
    return accounts.count(email.toLowerCase()) != 0;
}

juce::var FakeWebShop::accountReply(bool subscriber, bool banned)
{
    return object({ { "auth", "yes" },
                    { "subscriber", subscriber ? "yes" : "no" },
                    { "recently_registered", "no" },
                    { "recent_order", "no" },
                    { "has_credits", subscriber ? "yes" : "no" },
                    { "banned", banned ? "yes" : "no" },
                    { "ip_addr", "192.0.2.10" },
                    { "register_date", "2024-02-01" },
                    { "last_order_date", "2026-11-30" },
                    { "credits", 42.5 },
                    { "subscriptions", juce::Array<juce::var>() },
                    { "time_bank", juce::Array<juce::var>() } });
}

juce::String FakeWebShop::refusedLogInBody()
{
    return errorBody("incorrect_password", "The password you entered is incorrect.", 403);
}

juce::String FakeWebShop::malformedLogInBody()
{
    return "{\"auth\": \"yes\", \"subscriber\": \"yes\", \"credits\": ";
}

void FakeWebShop::setServerList(const juce::var& list)
{
    std::lock_guard<std::mutex> g(lock);
    serverList = list;
}

void FakeWebShop::pointAtAudioServer(const juce::String& host, int audioPort)
{
    juce::Array<juce::var> list;
    list.add(object({ { "name", "Velmora" },
                      { "address", host },
                      { "port", audioPort },
                      { "aws_address", host },
                      { "aws_port", audioPort } }));
    setServerList(juce::var(list));
}

void FakeWebShop::setVersionFile(const juce::var& file)
{
    std::lock_guard<std::mutex> g(lock);
    versionFile = file;
}

void FakeWebShop::setReply(const juce::String& path, int status, const juce::String& body)
{
    std::lock_guard<std::mutex> g(lock);
    overrides[path] = { status, body };
}

void FakeWebShop::clearReply(const juce::String& path)
{
    std::lock_guard<std::mutex> g(lock);
    overrides.erase(path);
}

void FakeWebShop::setDelay(const juce::String& path, int delayMs)
{
    std::lock_guard<std::mutex> g(lock);
    delays[path] = delayMs;
}

void FakeWebShop::setHeldBody(const juce::String& path)
{
    std::lock_guard<std::mutex> g(lock);
    heldBodies.insert(path);
}

bool FakeWebShop::waitForHeldBodies(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return heldBodiesSent >= count; });
}

std::vector<WebShopRequest> FakeWebShop::requests() const
{
    std::lock_guard<std::mutex> g(lock);
    return recorded;
}

std::vector<WebShopRequest> FakeWebShop::requestsTo(const juce::String& path) const
{
    std::vector<WebShopRequest> out;
    std::lock_guard<std::mutex> g(lock);
    for (const auto& r : recorded)
        if (r.path == path)
            out.push_back(r);
    return out;
}

bool FakeWebShop::waitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return recorded.size() >= count; });
}

void FakeWebShop::clearRequests()
{
    std::lock_guard<std::mutex> g(lock);
    recorded.clear();
}

//==============================================================================
void FakeWebShop::acceptLoop()
{
    while (!stopping)
    {
        if (listener->waitUntilReady(true, 100) <= 0)
            continue;

        std::unique_ptr<juce::StreamingSocket> client(listener->waitForNextConnection());
        if (client == nullptr)
            continue;

        std::lock_guard<std::mutex> g(threadsLock);
        connectionThreads.emplace_back([this, c = std::move(client)]() mutable { serve(std::move(c)); });
    }
}

bool FakeWebShop::waitOrStop(int ms)
{
    std::unique_lock<std::mutex> g(lock);
    return !changed.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
}

bool FakeWebShop::readRequest(juce::StreamingSocket& socket, WebShopRequest& request)
{
    juce::MemoryBlock data;
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) readTimeoutMs;
    char buffer[4096];

    const auto readSome = [&]() -> bool
    {
        while (!stopping && juce::Time::getMillisecondCounter() < deadline)
        {
            const int ready = socket.waitUntilReady(true, 100);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const int n = socket.read(buffer, (int) sizeof(buffer), false);
            if (n <= 0)
                return false;
            data.append(buffer, (size_t) n);
            return true;
        }
        return false;
    };

    // Header block.
    int headerEnd = -1;
    while (headerEnd < 0)
    {
        if (!readSome())
            return false;
        const juce::String soFar(static_cast<const char*>(data.getData()), data.getSize());
        headerEnd = soFar.indexOf("\r\n\r\n");
        if (data.getSize() > 65536 && headerEnd < 0)
            return false;
    }

    const juce::String headerText(static_cast<const char*>(data.getData()), (size_t) headerEnd);
    juce::StringArray lines;
    lines.addTokens(headerText, "\r\n", {});
    lines.removeEmptyStrings();
    if (lines.isEmpty())
        return false;

    juce::StringArray requestLine;
    requestLine.addTokens(lines[0], " ", {});
    if (requestLine.size() < 2)
        return false;

    request.method = requestLine[0];
    const auto target = requestLine[1];
    request.path = target.upToFirstOccurrenceOf("?", false, false);
    if (target.containsChar('?'))
        parseForm(target.fromFirstOccurrenceOf("?", false, false), request.fields);

    for (int i = 1; i < lines.size(); ++i)
    {
        request.headerLines.add(lines[i]);
        const auto name = lines[i].upToFirstOccurrenceOf(":", false, false).trim();
        const auto value = lines[i].fromFirstOccurrenceOf(":", false, false).trim();
        request.headers.set(name, value);
    }

    const int contentLength = request.header("Content-Length").getIntValue();
    if (contentLength < 0 || contentLength > 1 << 20)
        return false;

    if (request.header("Expect").equalsIgnoreCase("100-continue"))
    {
        sendAll(socket, "HTTP/1.1 100 Continue\r\n\r\n");
    }

    const size_t bodyStart = (size_t) headerEnd + 4;
    while (data.getSize() < bodyStart + (size_t) contentLength)
        if (!readSome())
            return false;

    request.body = juce::String::fromUTF8(static_cast<const char*>(data.getData()) + bodyStart, contentLength);
    if (request.header("Content-Type").startsWithIgnoreCase("application/x-www-form-urlencoded"))
        parseForm(request.body, request.fields);

    return true;
}

FakeWebShop::Reply FakeWebShop::answer(const WebShopRequest& request)
{
    std::lock_guard<std::mutex> g(lock);

    if (auto it = overrides.find(request.path); it != overrides.end())
        return it->second;

    const bool rest = request.path.startsWith("/wp-json/");
    if (rest)
    {
        const auto expected = "Basic " + juce::Base64::toBase64(user + ":" + password);
        if (request.header("Authorization") != expected)
            return { 401, errorBody("rest_forbidden", "Sorry, you are not allowed to do that.", 401) };
        if (request.method != "POST")
            return { 404, errorBody("rest_no_route", "No route was found matching the URL and request method.", 404) };
    }

    if (request.path == logInPath)
    {
        const auto it = accounts.find(request.field("email").toLowerCase());
        if (it == accounts.end() || loginForm(it->second.first) != request.field("password"))
            return { 403, refusedLogInBody() };
        return { 200, jsonText(it->second.second) };
    }

    if (request.path == addPath)
    {
        const auto email = request.field("email");
        if (accounts.count(email.toLowerCase()) != 0)
            return { 200, "{\"response\":\"exists\"}" };
        if (!email.containsChar('@'))
            return { 200, "{\"response\":\"failed\"}" };
        accounts[email.toLowerCase()] = { juce::Uuid().toString(), accountReply(false) };
        return { 200, "{\"response\":\"created\"}" };
    }

    if (request.path == serversPath)
        return { 200, jsonText(serverList) };

    if (request.path == versionPath && request.method == "GET")
        return { 200, jsonText(versionFile) };

    return { 404, "<html><body>404 Not Found</body></html>" };
}

std::string FakeWebShop::replyBytes(const Reply& reply)
{
    const auto body = reply.body.toStdString();
    juce::String head;
    head << "HTTP/1.1 " << reply.status << " " << reasonFor(reply.status) << "\r\n"
         << "Content-Type: application/json; charset=UTF-8\r\n"
         << "Content-Length: " << (int) body.size() << "\r\n"
         << "Connection: close\r\n\r\n";
    return head.toStdString() + body;
}

void FakeWebShop::serve(std::unique_ptr<juce::StreamingSocket> socket)
{
    WebShopRequest request;
    if (!readRequest(*socket, request))
    {
        socket->close();
        return;
    }

    const auto reply = answer(request);
    int delayMs = 0;
    bool holdBody = false;
    {
        std::lock_guard<std::mutex> g(lock);
        if (auto it = delays.find(request.path); it != delays.end())
            delayMs = it->second;
        holdBody = heldBodies.count(request.path) != 0;
        recorded.push_back(request);
    }
    changed.notify_all();

    if (delayMs > 0 && !waitOrStop(delayMs))
    {
        socket->close();
        return;
    }

    const auto bytes = replyBytes(reply);
    if (holdBody)
    {
        const auto bodyStart = bytes.find("\r\n\r\n") + 4;
        sendAll(*socket, bytes.substr(0, bodyStart + (bytes.size() - bodyStart) / 2));
        {
            std::lock_guard<std::mutex> g(lock);
            ++heldBodiesSent;
        }
        changed.notify_all();
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [this] { return stopping.load(); });
        g.unlock();
        socket->close();
        return;
    }

    sendAll(*socket, bytes);
    socket->close();
}
} // namespace pwtest
