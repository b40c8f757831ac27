#pragma once
// A stand-in for the service's web shop on loopback: a small HTTP/1.1 server on
// 127.0.0.1 (ephemeral port) that answers the log-in, account-creation and
// server-list REST calls and serves the version file. The REST calls require the
// Basic credential of the service account the shop was made with; every request
// is recorded (method, path, headers, form fields) for assertions.
//
// Default behaviour:
//   POST /wp-json/vmc/v1/user     the account of "email" when "password" is what
//                                 the client sends for the account's password (the
//                                 Base64 text of its UTF-8 bytes, loginForm): 200 with
//                                 the account's reply object, else 403 with an
//                                 "incorrect_password" error
//   POST /wp-json/vmc/v1/add      {"response":"exists"} for a known e-mail,
//                                 {"response":"failed"} for one without "@",
//                                 else the account is added: {"response":"created"}
//   POST /wp-json/vmc/v1/servers  the server list (setServerList / pointAtAudioServer)
//   GET  /installers/latest/version.json   the version file (setVersionFile)
//   anything else                 404
// A wrong or missing credential on a REST call gives 401 "rest_forbidden".
// setReply() replaces the answer of one path, setDelay() holds it back, setHeldBody()
// stops it half-way.
#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pwtest
{
struct WebShopRequest
{
    juce::String method;           // "POST", "GET"
    juce::String path;             // request target without the query, e.g. "/wp-json/vmc/v1/user"
    juce::String body;             // raw body text
    juce::StringPairArray headers; // names compared without case
    juce::StringPairArray fields;  // decoded form fields (body) or query parameters
    juce::StringArray headerLines; // the raw header lines, in order

    juce::String header(const juce::String& name) const { return headers[name]; }
    juce::String field(const juce::String& name) const { return fields[name]; }
    bool hasField(const juce::String& name) const { return fields.containsKey(name); }
};

class FakeWebShop
{
public:
    static constexpr const char* logInPath = "/wp-json/vmc/v1/user";
    static constexpr const char* addPath = "/wp-json/vmc/v1/add";
    static constexpr const char* serversPath = "/wp-json/vmc/v1/servers";
    static constexpr const char* versionPath = "/installers/latest/version.json";

    FakeWebShop(juce::String serviceUser = "shop-service",
                juce::String servicePassword = "Ab12 Cd34 Ef56 Gh78 Ij90 Kl12");
    ~FakeWebShop();

    FakeWebShop(const FakeWebShop&) = delete;
    FakeWebShop& operator=(const FakeWebShop&) = delete;

    // Binds 127.0.0.1 on the given port (0: a free port) and starts serving.
    bool start(int port = 0);
    void stop();

    int port() const { return boundPort; }
    juce::String baseUrl() const; // "http://127.0.0.1:<port>/"
    const juce::String& serviceUser() const { return user; }
    const juce::String& servicePassword() const { return password; }

    //==========================================================================
    // Accounts. accountPassword: the password as the user types it. reply: the object
    // the log-in answers with (keys "auth", "subscriber", ..., "subscriptions",
    // "time_bank").
    void addAccount(const juce::String& email, const juce::String& accountPassword, const juce::var& reply);
    // The form in which a client sends a typed password in the log-in's "password"
    // field: the Base64 text of its UTF-8 bytes.
    static juce::String loginForm(const juce::String& typedPassword);
    bool hasAccount(const juce::String& email) const;

    // A reply object: auth "yes", the given flags and a few account fields.
    static juce::var accountReply(bool subscriber = true, bool banned = false);

    // Canned bodies for setReply.
    static juce::String refusedLogInBody();   // WordPress-style incorrect_password error
    static juce::String malformedLogInBody(); // holds the quoted key auth, is not JSON

    //==========================================================================
    // Server list and version file.
    void setServerList(const juce::var& list);
    // One entry "Velmora" whose address and alternate address are host:port.
    void pointAtAudioServer(const juce::String& host, int audioPort);
    void setVersionFile(const juce::var& versionFile);

    //==========================================================================
    // Per-path overrides (path as in the request, e.g. logInPath).
    void setReply(const juce::String& path, int status, const juce::String& body);
    void clearReply(const juce::String& path);
    void setDelay(const juce::String& path, int delayMs);
    // The answer's head and the first half of its body go out, the rest never (the
    // connection stays open until stop()).
    void setHeldBody(const juce::String& path);
    // Waits until at least count answers have stopped half-way (setHeldBody).
    bool waitForHeldBodies(size_t count, int timeoutMs = 10000) const;

    //==========================================================================
    std::vector<WebShopRequest> requests() const;
    std::vector<WebShopRequest> requestsTo(const juce::String& path) const;
    // Waits until at least count requests have been recorded.
    bool waitForRequests(size_t count, int timeoutMs = 10000) const;
    void clearRequests();

private:
    struct Reply
    {
        int status = 200;
        juce::String body;
    };

    void acceptLoop();
    void serve(std::unique_ptr<juce::StreamingSocket> socket);
    bool readRequest(juce::StreamingSocket& socket, WebShopRequest& request);
    Reply answer(const WebShopRequest& request);
    bool waitOrStop(int ms);
    static std::string replyBytes(const Reply& reply);

    const juce::String user, password;

    std::unique_ptr<juce::StreamingSocket> listener;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptThread;

    std::mutex threadsLock;
    std::vector<std::thread> connectionThreads;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::map<juce::String, std::pair<juce::String, juce::var>> accounts; // e-mail -> (password, reply)
    juce::var serverList;
    juce::var versionFile;
    std::map<juce::String, Reply> overrides;
    std::map<juce::String, int> delays;
    std::set<juce::String> heldBodies;
    size_t heldBodiesSent = 0;
    std::vector<WebShopRequest> recorded;
};
} // namespace pwtest
