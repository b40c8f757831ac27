// Web-shop client: configuration rules, reply decisions, and the requests as a
// real HTTP peer on loopback sees them.
#include "FakeWebShop.h"
#include "TestEnv.h"
#include "UnansweredListener.h"
#include "UserSettings.h"
#include "WebShopClient.h"
#include "WebShopConfig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <utility>

namespace
{
WebReply reply(int status, const juce::String& text)
{
    return { status, text };
}

juce::var parse(const juce::String& json)
{
    auto v = juce::JSON::parse(json);
    EXPECT_FALSE(v.isVoid()) << json;
    return v;
}

juce::String dump(const juce::StringArray& lines)
{
    return lines.joinIntoString(" | ");
}

WebShopConfig configFor(const pwtest::FakeWebShop& shop)
{
    auto result = WebShopConfig::validate({ shop.baseUrl(), shop.serviceUser(), shop.servicePassword() });
    EXPECT_TRUE(result.config.has_value()) << result.detail;
    return *result.config;
}
} // namespace

//==============================================================================
// Configuration

TEST(WebShopConfigTest, AcceptsHttpsAnywhereAndHttpOnlyTowardsLoopback)
{
    struct Case
    {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        { "https://shop.example.com/", true },
        { "HTTPS://shop.example.com:8443/store/", true },
        { "http://127.0.0.1:8080/", true },
        { "http://127.255.3.4/", true },
        { "http://localhost:1234/", true },
        { "http://[::1]:4000/", true },
        { "http://shop.example.com/", false },
        { "http://128.0.0.1/", false },
        { "http://127.0.0.1.example.com/", false },
        { "http://127.0.0.256/", false },
        { "http://192.168.1.10/", false },
        { "http://[::2]/", false },
        { "https://user:pw@shop.example.com/", false },
        { "http://x@127.0.0.1/", false },
        { "ftp://shop.example.com/", false },
        { "shop.example.com/", false },
        { "https:///", false },
        { "https://shop.example.com:80x/", false },
    };

    for (const auto& c : cases)
    {
        const auto result = WebShopConfig::validate({ c.url, "svc", "Ab12 Cd34 Ef56 Gh78 Ij90 Kl12" });
        EXPECT_EQ(result.config.has_value(), c.accepted) << c.url << ": " << result.detail;
        if (!c.accepted)
        {
            EXPECT_TRUE(result.error.startsWith("Cannot connect to website, ")) << c.url;
            EXPECT_FALSE(result.detail.contains("Ab12")) << c.url;
        }
    }

    const auto plainRemote = WebShopConfig::validate({ "http://shop.example.com/", "svc", "pw" });
    EXPECT_EQ(plainRemote.error, WebShopConfig::insecureUrlText);
}

TEST(WebShopConfigTest, AddsTheTrailingSlashAndBuildsTheBasicCredential)
{
    const auto result = WebShopConfig::validate({ "https://shop.example.com/store", "Aladdin", "open sesame" });
    ASSERT_TRUE(result.config.has_value());
    EXPECT_EQ(result.config->baseUrl, "https://shop.example.com/store/");
    // RFC 7617's example credential.
    EXPECT_EQ(result.config->basicCredential(), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(result.config->authorizationHeader(), "Authorization:Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(result.config->urlFor("wp-json/vmc/v1/user").toString(false),
              "https://shop.example.com/store/wp-json/vmc/v1/user");
}

TEST(WebShopConfigTest, MissingValuesGiveAStatusTextAndNameOnlyWhatIsMissing)
{
    struct Case
    {
        WebShopConfig candidate;
        const char* missing;
    };
    const Case cases[] = {
        { { "", "svc", "secret-pass" }, "url" },
        { { "https://shop.example.com/", "", "secret-pass" }, "user" },
        { { "https://shop.example.com/", "svc", "" }, "password" },
        { { "", "", "" }, "url, user, password" },
    };
    for (const auto& c : cases)
    {
        const auto result = WebShopConfig::validate(c.candidate);
        EXPECT_FALSE(result.config.has_value());
        EXPECT_EQ(result.error, WebShopConfig::notConfiguredText);
        EXPECT_TRUE(result.detail.endsWith(c.missing)) << result.detail;
        EXPECT_FALSE(result.detail.contains("secret-pass"));
    }

    // A colon in the account name would change what the credential says.
    EXPECT_FALSE(WebShopConfig::validate({ "https://shop.example.com/", "svc:admin", "pw" }).config.has_value());
}

TEST(WebShopConfigTest, ReadsTheServiceFileAndLetsEachEnvironmentVariableOverrideIt)
{
    const auto dir = pwtest::scratchDir("webshop-config");
    const auto file = dir.getChildFile("service.xml");
    juce::XmlElement xml("service");
    xml.setAttribute("shopUrl", "https://file.example.com/");
    xml.setAttribute("shopUser", "file-user");
    xml.setAttribute("shopPassword", "file-pass");
    ASSERT_TRUE(xml.writeTo(file));

    std::map<juce::String, juce::String> env;
    const WebShopConfig::EnvLookup lookup = [&env](const juce::String& name)
    {
        auto it = env.find(name);
        return it == env.end() ? juce::String() : it->second;
    };

    auto fromFile = WebShopConfig::load(file, lookup);
    ASSERT_TRUE(fromFile.config.has_value()) << fromFile.detail;
    EXPECT_EQ(fromFile.config->baseUrl, "https://file.example.com/");
    EXPECT_EQ(fromFile.config->serviceUser, "file-user");
    EXPECT_EQ(fromFile.config->servicePassword, "file-pass");

    env[WebShopConfig::urlVariable] = "http://127.0.0.1:9/";
    env[WebShopConfig::passwordVariable] = "env-pass";
    auto overridden = WebShopConfig::load(file, lookup);
    ASSERT_TRUE(overridden.config.has_value()) << overridden.detail;
    EXPECT_EQ(overridden.config->baseUrl, "http://127.0.0.1:9/");
    EXPECT_EQ(overridden.config->serviceUser, "file-user");
    EXPECT_EQ(overridden.config->servicePassword, "env-pass");

    // The loopback rule holds for a value from the environment too.
    env[WebShopConfig::urlVariable] = "http://shop.example.com/";
    EXPECT_EQ(WebShopConfig::load(file, lookup).error, WebShopConfig::insecureUrlText);

    // No file and no environment: a clear status, no crash.
    env.clear();
    const auto none = WebShopConfig::load(dir.getChildFile("absent.xml"), lookup);
    EXPECT_FALSE(none.config.has_value());
    EXPECT_EQ(none.error, WebShopConfig::notConfiguredText);

    // A damaged file counts as empty.
    ASSERT_TRUE(file.replaceWithText("<service shopUrl=\"https://x/\""));
    EXPECT_EQ(WebShopConfig::load(file, lookup).error, WebShopConfig::notConfiguredText);
}

TEST(WebShopConfigTest, ServiceFileLivesInTheCommonDataFolder)
{
    const auto common = juce::SystemStats::getEnvironmentVariable("PATCHWELL_COMMON_DIR", {});
    ASSERT_TRUE(common.isNotEmpty());
    EXPECT_EQ(WebShopConfig::defaultServiceFile(),
              juce::File(common).getChildFile("Application Support/Velmora/Patchwell/service.xml"));
}

//==============================================================================
// Log-in decisions

TEST(WebShopLogInTest, RefusalsAndFailuresGiveTheirStatusTexts)
{
    struct Case
    {
        WebReply reply;
        const char* failure; // nullptr: accepted
    };
    const Case cases[] = {
        { reply(0, ""), WebShop::timeoutText },
        { reply(403, R"({"code":"incorrect_password","message":"x"})"), WebShop::unauthorizedText },
        // incorrect_password is told before 404
        { reply(403, R"({"code":"incorrect_password","data":{"status":404}})"), WebShop::unauthorizedText },
        { reply(404, "<html>404 Not Found</html>"), WebShop::accessFailedText },
        { reply(401, R"({"code":"rest_forbidden"})"), WebShop::accessFailedText },
        { reply(200, R"({"code":"captcha_failed"})"), WebShop::captchaText },
        { reply(500, "Internal error"), WebShop::unknownErrorText },
        // the key must be quoted: a bare word auth is no answer
        { reply(200, R"({"authorized":"yes"})"), WebShop::unknownErrorText },
        { reply(200, R"({"auth": "yes", "credits": )"), WebShop::invalidResponseText },
        { reply(200, R"(["auth"])"), WebShop::invalidResponseText },
        { reply(200, R"({"auth":"no","subscriber":"yes"})"), WebShop::authFailureText },
        { reply(200, R"({"auth":true})"), WebShop::authFailureText },
        { reply(200, R"({"auth":"yes"})"), nullptr },
    };

    for (const auto& c : cases)
    {
        AccountRecord record;
        const auto out = WebShop::evaluateLogInReply(c.reply, record);
        if (c.failure == nullptr)
        {
            EXPECT_TRUE(out.accepted) << c.reply.text;
            EXPECT_TRUE(out.failure.isEmpty());
        }
        else
        {
            EXPECT_FALSE(out.accepted) << c.reply.text;
            EXPECT_EQ(out.failure, c.failure) << c.reply.text;
        }
    }
}

TEST(WebShopLogInTest, FillsTheAccountRecordFromAnAcceptedReply)
{
    const auto text = R"({
        "auth": "yes", "subscriber": "yes", "recently_registered": "no", "recent_order": "no",
        "has_credits": "yes", "banned": "no",
        "ip_addr": "198.51.100.7", "register_date": "2023-05-06", "credits": 17.25,
        "subscriptions": [
            { "name": "Studio", "prod_id": 100, "var_id": 7,
              "options": ["Subscription Level: Pro", "Number Of Devices: 2 - Dual Mono"] },
            { "name": "Basic", "prod_id": "101", "var_id": 8, "options": ["Subscription Level: Essential"] },
            { "name": "Empty" }
        ],
        "time_bank": [ { "prod_id": 501, "time": 3600 }, { "prod_id": 502, "time": 90 } ]
    })";

    AccountRecord record;
    const auto out = WebShop::evaluateLogInReply(reply(200, text), record);
    ASSERT_TRUE(out.accepted) << out.failure;
    EXPECT_EQ(dump(out.logLines), "user settings, received valid user auth data");

    EXPECT_TRUE(record.auth);
    EXPECT_TRUE(record.subscriber);
    EXPECT_TRUE(record.hasCredits);
    EXPECT_FALSE(record.banned);
    EXPECT_TRUE(record.activeAccount);
    EXPECT_FALSE(record.elite);
    EXPECT_EQ(record.ipAddress, "198.51.100.7");
    EXPECT_EQ(record.registerDate, "2023-05-06");
    EXPECT_EQ(record.lastOrderDate, ""); // missing key
    EXPECT_DOUBLE_EQ(record.credits, 17.25);

    ASSERT_EQ(record.subscriptions.size(), 3u);
    const auto& studio = record.subscriptions[0];
    EXPECT_EQ(studio.name, "Studio");
    EXPECT_EQ(studio.productId, 100);
    EXPECT_EQ(studio.variationId, 7);
    EXPECT_EQ(studio.options.size(), 2);
    EXPECT_EQ(studio.level, "Pro");
    EXPECT_EQ(studio.numDevices, 2);
    EXPECT_TRUE(studio.dualMono);
    EXPECT_EQ(record.subscriptions[1].productId, 101);
    EXPECT_EQ(record.subscriptions[1].level, "Essential");
    EXPECT_EQ(record.subscriptions[2].options.size(), 0);
    EXPECT_EQ(record.subscriptions[2].level, "");

    ASSERT_EQ(record.timeBank.size(), 2u);
    EXPECT_EQ(record.timeBank[0].productId, 501);
    EXPECT_EQ(record.timeBank[0].time, 3600);
    EXPECT_EQ(record.timeBank[1].productId, 502);
    EXPECT_EQ(record.timeBank[1].time, 90);
}

TEST(WebShopLogInTest, ActiveAccountNeedsAuthAndOneOfTheFourFlags)
{
    struct Case
    {
        const char* flags;
        bool active;
    };
    const Case cases[] = {
        { R"("subscriber":"no","recently_registered":"no","recent_order":"no","has_credits":"no")", false },
        { R"("subscriber":"yes")", true },
        { R"("recently_registered":"yes")", true },
        { R"("recent_order":"yes")", true },
        { R"("has_credits":"yes")", true },
        { R"("has_credits":"Yes","subscriber":true)", false },
    };
    for (const auto& c : cases)
    {
        AccountRecord record;
        const auto out = WebShop::evaluateLogInReply(reply(200, juce::String("{\"auth\":\"yes\",") + c.flags + "}"), record);
        EXPECT_TRUE(out.accepted) << c.flags;
        EXPECT_EQ(record.activeAccount, c.active) << c.flags;
    }
}

TEST(WebShopLogInTest, SubscriptionOptionsAndTheEliteRule)
{
    struct Case
    {
        juce::StringArray options;
        int productId;
        const char* level;
        int devices;
        bool dualMono;
        bool elite;
    };
    const Case cases[] = {
        { { "Number Of Devices: 2 - Dual Mono" }, 1, "", 2, true, false },
        { { "Number Of Devices: 4" }, 1, "", 4, false, false },
        { { "Number Of Devices: Dual Mono" }, 1, "", 0, true, false },
        { { "Dual Mono" }, 1, "", 0, false, false },
        { { "Subscription Level:Elite" }, 1, "", 0, false, false },
        { { "Subscription Level: Elite" }, 1, "Elite", 0, false, true },
        { { "Subscription Level: Elite: Plus" }, 1, "Elite: Plus", 0, false, false },
        { { "Subscription Level: Pro" }, 62047, "Pro", 0, false, true },
        { { "Subscription Level: Pro" }, 62050, "Pro", 0, false, true },
        { { "Subscription Level: Pro" }, 62052, "Pro", 0, false, true },
        { { "Subscription Level: Pro" }, 62046, "Pro", 0, false, false },
        { { "Subscription Level: Pro" }, 62053, "Pro", 0, false, false },
    };
    for (const auto& c : cases)
    {
        Subscription sub;
        sub.options = c.options;
        sub.productId = c.productId;
        WebShop::readSubscriptionOptions(sub);
        const auto what = c.options.joinIntoString(";") + " / " + juce::String(c.productId);
        EXPECT_EQ(sub.level, c.level) << what;
        EXPECT_EQ(sub.numDevices, c.devices) << what;
        EXPECT_EQ(sub.dualMono, c.dualMono) << what;
        EXPECT_EQ(WebShop::isEliteSubscription(sub), c.elite) << what;
    }

    // Any elite subscription makes the account elite.
    AccountRecord record;
    ASSERT_TRUE(WebShop::evaluateLogInReply(
                    reply(200, R"({"auth":"yes","subscriptions":[
                        {"prod_id":5,"options":["Subscription Level: Pro"]},
                        {"prod_id":62050,"options":["Subscription Level: Pro"]}]})"),
                    record)
                    .accepted);
    EXPECT_TRUE(record.elite);
}

TEST(WebShopLogInTest, AFailedLogInKeepsWhatItHadWrittenAndTheRest)
{
    AccountRecord record;
    ASSERT_TRUE(WebShop::evaluateLogInReply(
                    reply(200, R"({"auth":"yes","subscriber":"yes","credits":5,
                                   "subscriptions":[{"name":"A","options":["Subscription Level: Elite"]}],
                                   "time_bank":[{"prod_id":1,"time":2}]})"),
                    record)
                    .accepted);

    // A refusal before the reply was read changes nothing.
    EXPECT_FALSE(WebShop::evaluateLogInReply(reply(0, ""), record).accepted);
    EXPECT_TRUE(record.auth);

    // auth "no": the flags are rewritten, the rest is kept until the next success.
    const auto out = WebShop::evaluateLogInReply(reply(200, R"({"auth":"no"})"), record);
    EXPECT_EQ(out.failure, WebShop::authFailureText);
    EXPECT_FALSE(record.auth);
    EXPECT_FALSE(record.subscriber);
    EXPECT_FALSE(record.activeAccount);
    EXPECT_EQ(record.subscriptions.size(), 1u);
    EXPECT_EQ(record.timeBank.size(), 1u);
    EXPECT_DOUBLE_EQ(record.credits, 5.0);
    EXPECT_TRUE(record.elite);

    // The next success replaces the lists and recomputes elite.
    ASSERT_TRUE(WebShop::evaluateLogInReply(reply(200, R"({"auth":"yes"})"), record).accepted);
    EXPECT_TRUE(record.subscriptions.empty());
    EXPECT_TRUE(record.timeBank.empty());
    EXPECT_FALSE(record.elite);
    EXPECT_DOUBLE_EQ(record.credits, 0.0);
}

TEST(WebShopLogInTest, LogTextsCarryNoPersonalDataOrSecrets)
{
    const juce::String reply = R"({"auth":"yes","banned":"yes","email":"jane.doe@example.org","ip_addr":"203.0.113.9"})";
    const auto summary = WebShop::summariseLogInReply({ 200, reply });
    EXPECT_TRUE(summary.startsWith("user, primary site return string ")) << summary;
    EXPECT_TRUE(summary.contains("auth yes")) << summary;
    EXPECT_TRUE(summary.contains("banned yes")) << summary;
    EXPECT_TRUE(summary.contains(juce::String(reply.length()) + " bytes")) << summary;
    EXPECT_FALSE(summary.contains("jane")) << summary;
    EXPECT_FALSE(summary.contains("203.0.113.9")) << summary;

    const auto html = WebShop::summariseLogInReply({ 404, "<html>jane.doe@example.org</html>" });
    EXPECT_FALSE(html.contains("jane")) << html;
}

//==============================================================================
// Account creation, server list, version file

TEST(WebShopRepliesTest, AccountCreationAnswers)
{
    using R = WebShop::AccountCreationOutcome::Result;
    struct Case
    {
        WebReply reply;
        R result;
        const char* message; // "" = unchanged
    };
    const Case cases[] = {
        { reply(0, ""), R::noConnection, "" },
        { reply(200, "<html>oops"), R::invalidReply, WebShop::accountFailedText },
        { reply(200, R"({"response":"exists"})"), R::exists, WebShop::accountExistsText },
        { reply(200, R"({"response":"created"})"), R::created, WebShop::accountCreatedText },
        { reply(200, R"({"response":"failed"})"), R::failed, WebShop::accountFailedText },
        { reply(200, R"({"response":"pending"})"), R::other, "" },
        { reply(200, R"({})"), R::other, "" },
    };
    for (const auto& c : cases)
    {
        const auto out = WebShop::evaluateAccountCreationReply(c.reply);
        EXPECT_EQ(out.result, c.result) << c.reply.text;
        EXPECT_EQ(out.accountMessage, c.message) << c.reply.text;
    }
    EXPECT_EQ(dump(WebShop::evaluateAccountCreationReply(reply(0, "")).logLines),
              "user settings, unable to connect to website for user data");
    EXPECT_EQ(juce::String(WebShop::accountCreatedText), "Account successfully created.  Password email sent.");
}

TEST(WebShopRepliesTest, ServerListIsHandedOnOnlyWhenItIsAListOfServers)
{
    struct Case
    {
        WebReply reply;
        bool ok;
        const char* log;
    };
    const Case cases[] = {
        { reply(0, ""), false, "session, server list, connection timeout" },
        { reply(200, "<html>"), false, "Server String from Website: <html> | session, server list, json parsing error" },
        { reply(200, R"({"name":"Velmora"})"), false, "session, server list, not a list of servers" },
        { reply(200, "[]"), false, "session, server list, no server in the list" },
        { reply(200, "[1, \"x\"]"), false, "session, server list, no server in the list" },
        { reply(200, R"([{"name":"A","address":"10.0.0.1","port":47300,"aws_address":"10.0.0.2","aws_port":47301}, 5])"), true, "" },
    };
    for (const auto& c : cases)
    {
        const auto out = WebShop::evaluateServerListReply(c.reply);
        EXPECT_EQ(out.ok, c.ok) << c.reply.text;
        EXPECT_EQ(dump(out.logLines), c.log) << c.reply.text;
    }

    const auto out = WebShop::evaluateServerListReply(cases[5].reply);
    ASSERT_TRUE(out.servers.isArray());
    ASSERT_EQ(out.servers.size(), 1); // the stray number is dropped
    EXPECT_EQ(out.servers[0]["address"].toString(), "10.0.0.1");
    EXPECT_EQ((int) out.servers[0]["aws_port"], 47301);
}

TEST(WebShopRepliesTest, VersionFileAnswers)
{
    const juce::String base = "https://shop.example.com/";
    const auto file = [](const juce::String& number, const juce::String& url)
    {
        return juce::String(R"({"version":"8.3.14","version_number":)") + number
             + R"(,"critical":true,"notes":["Faster","Fixes"],"downloads":{"win":{"url":)" + url + "}}}";
    };

    struct Case
    {
        WebReply reply;
        bool ok;
        const char* log;
        const char* url;
    };
    const Case cases[] = {
        { reply(0, ""), false, "update check, no manifest, status 0", "" },
        { reply(404, "nope"), false, "update check, no manifest, status 404", "" },
        { reply(200, "not json"), false, "update check, json parsing error", "" },
        { reply(200, "[1,2]"), false, "update check, json parsing error", "" },
        { reply(200, file("0", "\"https://dl.example.com/p.exe\"")), false,
          "update check, win download https://dl.example.com/p.exe | update check, no version_number", "" },
        { reply(200, file("525069", "\"https://dl.example.com/p.exe\"")), true,
          "update check, win download https://dl.example.com/p.exe | update check, latest 8.3.14", "https://dl.example.com/p.exe" },
        { reply(200, file("525070", "\"https://dl.example.com/p.exe\"")), true,
          "update check, win download https://dl.example.com/p.exe | update check, latest 8.3.14 (newer)", "https://dl.example.com/p.exe" },
        { reply(200, file("525070", "\"http://dl.example.com/p.exe\"")), true,
          "update check, win download http://dl.example.com/p.exe | update check, latest 8.3.14 (newer)", "https://shop.example.com/downloads/" },
        { reply(200, file("525070", "\"\"")), true,
          "update check, win download missing | update check, latest 8.3.14 (newer)", "https://shop.example.com/downloads/" },
        { reply(200, R"({"version":"9.0.0","version_number":589824})"), true,
          "update check, win download missing | update check, latest 9.0.0 (newer)", "https://shop.example.com/downloads/" },
    };
    for (const auto& c : cases)
    {
        const auto out = WebShop::evaluateUpdateReply(c.reply, base);
        EXPECT_EQ(out.ok, c.ok) << c.reply.text;
        EXPECT_EQ(dump(out.logLines), c.log) << c.reply.text;
        if (c.ok)
            EXPECT_EQ(out.info.downloadUrl, c.url) << c.reply.text;
    }

    const auto full = WebShop::evaluateUpdateReply(cases[6].reply, base);
    EXPECT_EQ(full.info.version, "8.3.14");
    EXPECT_EQ(full.info.versionNumber, 525070);
    EXPECT_TRUE(full.info.critical);
    EXPECT_EQ(full.info.notes, juce::StringArray({ "Faster", "Fixes" }));
}

TEST(WebShopRepliesTest, UpdateAvailableRequiredAndSkipped)
{
    struct Case
    {
        int number;
        bool critical;
        const char* skip;
        bool newer;
        bool skipped;
    };
    const Case cases[] = {
        { 0, false, "", false, false },
        { 525069, false, "", false, false },
        { 525070, false, "", true, false },
        { 525070, false, "8.3.14", true, true },
        { 525070, false, "8.3.15", true, false },
        { 525070, true, "8.3.14", true, false }, // a required update cannot be skipped
    };
    for (const auto& c : cases)
    {
        UpdateInfo info;
        info.version = "8.3.14";
        info.versionNumber = c.number;
        info.critical = c.critical;
        EXPECT_EQ(info.isNewerThan(525069), c.newer) << c.number;
        EXPECT_EQ(info.isSkipped(c.skip), c.skipped) << c.number << " " << c.skip;
    }
}

TEST(WebShopRepliesTest, UpdateChecksAreThrottledUnlessForced)
{
    UpdateCheckThrottle throttle;
    const juce::int64 t0 = 1'700'000'000'000;
    EXPECT_TRUE(throttle.shouldPost(t0, false));
    EXPECT_FALSE(throttle.shouldPost(t0 + 1000, false));
    EXPECT_TRUE(throttle.shouldPost(t0 + 1000, true));
    // The forced post restarted the interval.
    EXPECT_FALSE(throttle.shouldPost(t0 + 1000 + 21'599'999, false));
    EXPECT_TRUE(throttle.shouldPost(t0 + 1000 + 21'600'000, false));
}

//==============================================================================
// Requests against a real HTTP peer on loopback

class WebShopWireTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shop.start());
        shop.addAccount("jane.doe@example.org", secretPassword, pwtest::FakeWebShop::accountReply());
    }

    // password: as typed; the log-in sends the stored form, as the editor keeps it.
    WebShop::LogInOutcome logIn(const WebShopClient& client, const juce::String& email, const juce::String& typed)
    {
        const auto password = pwtest::FakeWebShop::loginForm(typed);
        WebShop::LogInHooks hooks;
        hooks.log = [this](const juce::String& t) { logText.add(t); };
        hooks.setStatus = [this](const juce::String& t) { statuses.add(t); };
        hooks.withAccount = [this](const std::function<void(AccountRecord&)>& fn) { fn(record); };
        return WebShop::runLogIn(&client, {}, email, password, hooks);
    }

    void expectNothingSecretLogged() const
    {
        const auto all = logText.joinIntoString("\n");
        for (const auto& secret : { juce::String("jane.doe"), juce::String(secretPassword),
                                    pwtest::FakeWebShop::loginForm(secretPassword), shop.servicePassword(),
                                    configFor(shop).basicCredential(), juce::String("192.0.2.10") })
            EXPECT_FALSE(all.contains(secret)) << "log holds " << secret << ":\n" << all;
    }

    // Its stored form holds '/', '+' and '=', which the form encoding must carry.
    const juce::String secretPassword = juce::String::fromUTF8("p>?~s&s=w+rd %20 \xc3\xbc");
    pwtest::FakeWebShop shop;
    AccountRecord record;
    juce::StringArray logText, statuses;
};

TEST_F(WebShopWireTest, LogInPostsTheCredentialAndTheFormFields)
{
    WebShopClient client(configFor(shop));
    const auto out = logIn(client, "jane.doe@example.org", secretPassword);
    ASSERT_TRUE(out.accepted) << out.failure;

    const auto seen = shop.requestsTo(pwtest::FakeWebShop::logInPath);
    ASSERT_EQ(seen.size(), 1u);
    const auto& r = seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "Basic " + juce::Base64::toBase64(shop.serviceUser() + ":" + shop.servicePassword()));
    EXPECT_TRUE(r.header("Content-Type").startsWith("application/x-www-form-urlencoded"));
    EXPECT_EQ(r.field("email"), "jane.doe@example.org");
    EXPECT_EQ(r.field("password"), "cD4/fnMmcz13K3JkICUyMCDDvA=="); // survives the form encoding
    EXPECT_EQ(r.field("version"), "08030d");
    EXPECT_EQ(r.fields.size(), 3);

    EXPECT_EQ(statuses, juce::StringArray({ WebShop::authorizingText, WebShop::connectingText }));
    EXPECT_TRUE(record.auth);
    EXPECT_TRUE(record.activeAccount);
    EXPECT_EQ(record.ipAddress, "192.0.2.10");
    EXPECT_DOUBLE_EQ(record.credits, 42.5);
    EXPECT_EQ(logText[0], "user settings, connecting to primary site for auth");
    expectNothingSecretLogged();
}

TEST_F(WebShopWireTest, LogInOutcomesThroughTheShop)
{
    shop.addAccount("banned@example.org", "pw", pwtest::FakeWebShop::accountReply(true, true));
    shop.addAccount("lapsed@example.org", "pw", pwtest::FakeWebShop::accountReply(false));

    struct Case
    {
        const char* email;
        juce::String password;
        const char* failure; // nullptr: accepted
        bool banned;
        bool active;
    };
    const Case cases[] = {
        { "jane.doe@example.org", "wrong", WebShop::unauthorizedText, false, false },
        { "nobody@example.org", "pw", WebShop::unauthorizedText, false, false },
        { "banned@example.org", "pw", nullptr, true, true },
        { "lapsed@example.org", "pw", nullptr, false, false },
    };
    for (const auto& c : cases)
    {
        record = {};
        WebShopClient client(configFor(shop));
        const auto out = logIn(client, c.email, c.password);
        if (c.failure == nullptr)
        {
            EXPECT_TRUE(out.accepted) << c.email << ": " << out.failure;
            EXPECT_EQ(record.banned, c.banned) << c.email;
            EXPECT_EQ(record.activeAccount, c.active) << c.email;
        }
        else
        {
            EXPECT_EQ(out.failure, c.failure) << c.email;
        }
    }

    // Canned replies of the shop.
    shop.setReply(pwtest::FakeWebShop::logInPath, 200, pwtest::FakeWebShop::malformedLogInBody());
    EXPECT_EQ(logIn(WebShopClient(configFor(shop)), "jane.doe@example.org", secretPassword).failure,
              WebShop::invalidResponseText);
    shop.clearReply(pwtest::FakeWebShop::logInPath);

    // A wrong service credential is refused by the shop's REST layer.
    auto wrongService = configFor(shop);
    wrongService.servicePassword = "Zz99 Zz99 Zz99 Zz99 Zz99 Zz99";
    EXPECT_EQ(logIn(WebShopClient(wrongService), "jane.doe@example.org", secretPassword).failure,
              WebShop::accessFailedText);

    expectNothingSecretLogged();
}

TEST_F(WebShopWireTest, InvalidEmailOrMissingConfigurationSendsNothing)
{
    WebShopClient client(configFor(shop));
    EXPECT_EQ(logIn(client, "jane.doe.example.org", secretPassword).failure, WebShop::invalidEmailText);

    WebShop::LogInHooks hooks;
    const auto unconfigured = WebShop::runLogIn(nullptr, WebShopConfig::notConfiguredText, "jane@example.org", "pw", hooks);
    EXPECT_FALSE(unconfigured.accepted);
    EXPECT_EQ(unconfigured.failure, WebShopConfig::notConfiguredText);

    EXPECT_TRUE(shop.requests().empty());
    EXPECT_TRUE(statuses.isEmpty());
}

// A request of a client whose canceller was cancelled (its session is going) does not
// reach the shop and ends as one the shop never answered; the same client's requests
// went through before. (The cancel of a request in flight: SessionTeardown tests.)
TEST_F(WebShopWireTest, RequestsAfterTheCancelNeverConnect)
{
    const auto canceller = std::make_shared<WebShopCanceller>();
    WebShopClient client(configFor(shop), WebShopClient::defaultTimeoutMs, canceller);
    EXPECT_TRUE(logIn(client, "jane.doe@example.org", secretPassword).accepted);
    ASSERT_EQ(shop.requests().size(), 1u);

    canceller->cancelAll();
    EXPECT_EQ(logIn(client, "jane.doe@example.org", secretPassword).failure, WebShop::timeoutText);
    const auto servers = client.fetchServerList();
    EXPECT_FALSE(servers.hasStatus());
    EXPECT_TRUE(servers.failure.isEmpty());
    EXPECT_EQ(shop.requests().size(), 1u);
}

// A cancel ends a request in flight within moments wherever it waits, as one the shop
// never answered: while its connect waits (the shop's accept queue is full, so the
// kernel drops its SYNs), while the shop holds the answer, and while the shop holds the
// rest of a body it began. Its time-outs are ten seconds; the request is given 100 ms
// after the cancel to end (a cancel found by a wait that runs out took 200 ms to a
// second), then the wait is lifted (the listener or the shop closed).
TEST_F(WebShopWireTest, CancelEndsARequestWhereverItWaits)
{
    pwtest::UnansweredListener unanswered;
    ASSERT_TRUE(unanswered.start());
    auto toUnanswered = configFor(shop);
    toUnanswered.baseUrl = "http://127.0.0.1:" + juce::String(unanswered.port()) + "/";
    shop.setDelay(pwtest::FakeWebShop::logInPath, 600000);
    shop.setHeldBody(pwtest::FakeWebShop::serversPath);
    const auto password = pwtest::FakeWebShop::loginForm(secretPassword);

    struct Case
    {
        const char* name;
        WebShopConfig config;
        std::function<WebReply(const WebShopClient&)> request;
        std::function<bool()> waiting; // the request waits where the case wants it
        std::function<void()> lift;
    };
    const Case cases[] = {
        { "connecting", toUnanswered, [](const WebShopClient& c) { return c.fetchServerList(); },
          [&] { return unanswered.dialWaiting(); }, [&] { unanswered.stop(); } },
        { "answer held", configFor(shop),
          [&](const WebShopClient& c) { return c.logIn("jane.doe@example.org", password); },
          [&] { return shop.requestsTo(pwtest::FakeWebShop::logInPath).size() == 1u; }, [&] { shop.stop(); } },
        { "body held", configFor(shop), [](const WebShopClient& c) { return c.fetchServerList(); },
          [&] { return shop.waitForHeldBodies(1, 0); }, [&] { shop.stop(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto canceller = std::make_shared<WebShopCanceller>();
        const WebShopClient client(c.config, WebShopClient::defaultTimeoutMs, canceller);
        auto request = std::async(std::launch::async, [&] { return c.request(client); });
        ASSERT_TRUE(pwtest::runLoopUntil(c.waiting, 10000));

        const auto t0 = std::chrono::steady_clock::now();
        canceller->cancelAll();
        const bool ended = request.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
        if (!ended)
            c.lift();
        const auto reply = request.get();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(ended) << "the request ended " << juce::roundToInt(ms) << " ms after the cancel" << (ended ? "" : ", its wait lifted");
        EXPECT_FALSE(reply.hasStatus());
        EXPECT_TRUE(reply.text.isEmpty());
        EXPECT_TRUE(reply.failure.isEmpty()) << reply.failure;
    }
}

TEST_F(WebShopWireTest, SlowOrAbsentShopCountsAsNoConnection)
{
    shop.setDelay(pwtest::FakeWebShop::logInPath, 6000);
    WebShopClient impatient(configFor(shop), 1000);
    EXPECT_EQ(logIn(impatient, "jane.doe@example.org", secretPassword).failure, WebShop::timeoutText);

    // Nothing listens on the port any more.
    const auto config = configFor(shop);
    shop.stop();
    WebShopClient client(config, 2000);
    EXPECT_FALSE(client.fetchServerList().hasStatus());
    EXPECT_EQ(logIn(client, "jane.doe@example.org", secretPassword).failure, WebShop::timeoutText);
    expectNothingSecretLogged();
}

TEST_F(WebShopWireTest, AccountCreationServerListAndVersionFileRequests)
{
    WebShopClient client(configFor(shop));
    const auto expectedAuth = "Basic " + configFor(shop).basicCredential();

    const auto created = WebShop::evaluateAccountCreationReply(client.createAccount("new.user@example.org"));
    EXPECT_EQ(created.result, WebShop::AccountCreationOutcome::Result::created);
    EXPECT_TRUE(shop.hasAccount("new.user@example.org"));
    const auto again = WebShop::evaluateAccountCreationReply(client.createAccount("new.user@example.org"));
    EXPECT_EQ(again.result, WebShop::AccountCreationOutcome::Result::exists);

    const auto add = shop.requestsTo(pwtest::FakeWebShop::addPath);
    ASSERT_EQ(add.size(), 2u);
    EXPECT_EQ(add[0].method, "POST");
    EXPECT_EQ(add[0].header("Authorization"), expectedAuth);
    EXPECT_EQ(add[0].field("email"), "new.user@example.org");
    EXPECT_EQ(add[0].field("version"), "08030d");
    EXPECT_FALSE(add[0].hasField("password"));

    shop.pointAtAudioServer("127.0.0.1", 47399);
    const auto servers = WebShop::evaluateServerListReply(client.fetchServerList());
    ASSERT_TRUE(servers.ok) << dump(servers.logLines);
    ASSERT_EQ(servers.servers.size(), 1);
    EXPECT_EQ(servers.servers[0]["name"].toString(), "Velmora");
    EXPECT_EQ(servers.servers[0]["address"].toString(), "127.0.0.1");
    EXPECT_EQ((int) servers.servers[0]["port"], 47399);
    EXPECT_EQ(servers.servers[0]["aws_address"].toString(), "127.0.0.1");
    EXPECT_EQ((int) servers.servers[0]["aws_port"], 47399);

    const auto list = shop.requestsTo(pwtest::FakeWebShop::serversPath);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].method, "POST");
    EXPECT_EQ(list[0].header("Authorization"), expectedAuth);
    EXPECT_EQ(list[0].fields.size(), 0);

    shop.setVersionFile(parse(R"({"version":"8.4.0","version_number":525312,"critical":false,
                                  "notes":["New"],"downloads":{"win":{"url":"https://dl.example.com/8.4.0.exe"}}})"));
    const auto update = WebShop::evaluateUpdateReply(client.fetchUpdateInfo(), client.config().baseUrl);
    ASSERT_TRUE(update.ok) << dump(update.logLines);
    EXPECT_EQ(update.info.version, "8.4.0");
    EXPECT_EQ(update.info.downloadUrl, "https://dl.example.com/8.4.0.exe");

    const auto version = shop.requestsTo(pwtest::FakeWebShop::versionPath);
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].method, "GET");
    EXPECT_FALSE(version[0].headers.containsKey("Authorization"));

    // A version file that is not there.
    shop.setReply(pwtest::FakeWebShop::versionPath, 404, "missing");
    const auto missing = WebShop::evaluateUpdateReply(client.fetchUpdateInfo(), client.config().baseUrl);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(dump(missing.logLines), "update check, no manifest, status 404");
}

TEST_F(WebShopWireTest, JobsWriteTheirResultsIntoTheUserSettings)
{
    const auto dir = pwtest::scratchDir("webshop-settings");
    UserSettings settings(dir.getChildFile("user.xml"));
    WebShopClient client(configFor(shop));
    juce::StringArray messages, broadcasts;
    const auto log = [this](const juce::String& t) { logText.add(t); };

    // An inactive account gives up the alternate route; an active one keeps it.
    shop.addAccount("lapsed@example.org", "pw", pwtest::FakeWebShop::accountReply(false));
    struct RouteCase
    {
        const char* email;
        const char* password;
        int routeAfter;
    };
    const RouteCase routes[] = {
        { "lapsed@example.org", "pw", 1 },
        { "jane.doe@example.org", "", 2 }, // password set below
        { "lapsed@example.org", "wrong", 2 }, // refused: nothing changes
    };
    for (const auto& c : routes)
    {
        settings.setValue("route", 2);
        settings.setValue("email", c.email);
        settings.setValue("password", pwtest::FakeWebShop::loginForm(juce::String(c.password).isEmpty()
                                                                         ? secretPassword
                                                                         : juce::String(c.password)));
        WebShop::LogInHooks hooks;
        hooks.log = log;
        WebShop::runLogIn(&client, {}, settings, hooks);
        EXPECT_EQ(settings.getIntValue("route"), c.routeAfter) << c.email << " " << c.password;
    }

    // Account creation: the new e-mail is stored and the old password dropped.
    WebShop::AccountCreationHooks hooks;
    hooks.log = log;
    hooks.setAccountMessage = [&messages](const juce::String& t) { messages.add(t); };
    hooks.broadcast = [&broadcasts](const juce::String& t) { broadcasts.add(t); };
    WebShop::runCreateAccount(&client, "fresh@example.org", settings, hooks);
    EXPECT_EQ(messages, juce::StringArray({ WebShop::creatingAccountText, WebShop::accountCreatedText }));
    EXPECT_EQ(broadcasts, juce::StringArray({ "account created" }));
    EXPECT_EQ(settings.getValue("email"), "fresh@example.org");
    EXPECT_EQ(settings.getValue("password"), "");

    // An existing account changes no setting.
    settings.setValue("password", "kept");
    messages.clear();
    WebShop::runCreateAccount(&client, "jane.doe@example.org", settings, hooks);
    EXPECT_EQ(messages, juce::StringArray({ WebShop::creatingAccountText, WebShop::accountExistsText }));
    EXPECT_EQ(settings.getValue("email"), "fresh@example.org");
    EXPECT_EQ(settings.getValue("password"), "kept");

    // The server list points the settings at the shop's audio server.
    shop.pointAtAudioServer("127.0.0.1", 47311);
    ASSERT_TRUE(WebShop::runServerListFetch(&client, settings, log));
    auto list = settings.getServerList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Velmora");
    EXPECT_EQ(list[0].ipAddr, "127.0.0.1");
    EXPECT_EQ(list[0].port, 47311);
    EXPECT_EQ(list[0].awsAddr, "127.0.0.1");
    EXPECT_EQ(list[0].awsPort, 47311);

    // A reply that is no list keeps the stored one.
    shop.setReply(pwtest::FakeWebShop::serversPath, 200, R"({"error":"maintenance"})");
    EXPECT_FALSE(WebShop::runServerListFetch(&client, settings, log));
    list = settings.getServerList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].port, 47311);

    // Without a shop every job fails quietly into the log.
    messages.clear();
    broadcasts.clear();
    const auto offline = WebShop::runCreateAccount(nullptr, "other@example.org", settings, hooks);
    EXPECT_EQ(offline.result, WebShop::AccountCreationOutcome::Result::noConnection);
    EXPECT_EQ(messages, juce::StringArray({ WebShop::creatingAccountText }));
    EXPECT_TRUE(broadcasts.isEmpty());
    EXPECT_EQ(settings.getValue("email"), "fresh@example.org");
    EXPECT_FALSE(WebShop::runServerListFetch(nullptr, settings, log));
    EXPECT_EQ(settings.getServerList().size(), 1u);
    EXPECT_FALSE(WebShop::runUpdateCheck(nullptr, log).ok);
    EXPECT_TRUE(logText.contains("update check, no manifest, status 0"));

    expectNothingSecretLogged();
}

// A reply nested far deeper than any the web shop sends (arrays or objects, from any of
// the calls) is refused as not JSON; the framework's parser would recurse once a level
// and run the job's thread out of stack. Brackets inside strings, of either quote, are
// text, and the replies' own depth still parses.
TEST(WebShopRepliesTest, RepliesNestedTooDeeplyAreRefused)
{
    const auto arrays = juce::String::repeatedString("[", 1000000);
    const auto objects = "{\"auth\":\"yes\",\"a\":" + juce::String::repeatedString("{\"a\":", 300000);
    const auto quoted = "{\"auth\":\"yes\",\"note\":\"" + juce::String::repeatedString("[", 100) + "\",\"other\":'"
                        + juce::String::repeatedString("{", 100) + "\"'}";
    const auto nested = "{\"auth\":\"yes\",\"a\":" + juce::String::repeatedString("[", 60) + juce::String::repeatedString("]", 60) + "}";

    for (const auto& text : { arrays, objects })
    {
        AccountRecord record;
        EXPECT_FALSE(WebShop::evaluateLogInReply(reply(200, text), record).accepted);
        EXPECT_TRUE(WebShop::summariseLogInReply(reply(200, text)).isNotEmpty());
        EXPECT_EQ(WebShop::evaluateAccountCreationReply(reply(200, text)).result,
                  WebShop::AccountCreationOutcome::Result::invalidReply);
        EXPECT_FALSE(WebShop::evaluateServerListReply(reply(200, text)).ok);
        EXPECT_FALSE(WebShop::evaluateUpdateReply(reply(200, text), "https://shop.example.com/").ok);
    }
    for (const auto& text : { quoted, nested })
    {
        AccountRecord record;
        EXPECT_TRUE(WebShop::evaluateLogInReply(reply(200, text), record).failure != WebShop::invalidResponseText) << text;
    }
}

// A peer that answers once with the given head and body, then closes; use runs with a
// client of the shop at its address and gives the result.
namespace
{
template <typename Use>
auto withRawPeer(const std::string& head, const std::string& body, Use use) -> decltype(use(std::declval<const WebShopClient&>()))
{
    juce::StreamingSocket listener;
    if (!listener.createListener(0, "127.0.0.1"))
        return {};
    std::thread peer([&] {
        std::unique_ptr<juce::StreamingSocket> socket(listener.waitForNextConnection());
        if (socket == nullptr)
            return;
        std::string request;
        char c = 0;
        while (request.find("\r\n\r\n") == std::string::npos && socket->read(&c, 1, true) == 1)
            request += c;
        const auto all = head + body;
        for (size_t sent = 0; sent < all.size();)
        {
            const int n = socket->write(all.data() + sent, (int) std::min<size_t>(65536, all.size() - sent));
            if (n <= 0)
                break;
            sent += (size_t) n;
        }
        socket->close();
    });
    const auto config = WebShopConfig::validate({ "http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/",
                                                  "service", "secret" });
    decltype(use(std::declval<const WebShopClient&>())) result {};
    if (config.config.has_value())
        result = use(WebShopClient(*config.config, 5000));
    else
        listener.close(); // the peer's wait ends
    peer.join();
    return result;
}

WebReply replyFromRawPeer(const std::string& head, const std::string& body)
{
    return withRawPeer(head, body, [](const WebShopClient& client) { return client.fetchUpdateInfo(); });
}
} // namespace

// The body is read as it arrives, not reserved from the length the reply announces (a
// length of a terabyte before a few bytes lost the reply to a failed allocation, and a
// smaller one took that much memory); a body cut short of the length it announced is
// no answer, as is one beyond the client's limit, which the job that asked logs.
TEST(WebShopReplyLengthTest, BodyIsBoundedByWhatArrivesAndByTheLimit)
{
    const std::string body = "{\"version\":\"1.0.0\"}";
    const auto overstated = replyFromRawPeer("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\nConnection: close\r\n\r\n", body);
    EXPECT_FALSE(overstated.hasStatus());
    EXPECT_TRUE(overstated.text.isEmpty());
    EXPECT_TRUE(overstated.failure.isEmpty());
    const auto whole = replyFromRawPeer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size())
                                            + "\r\nConnection: close\r\n\r\n", body);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.text, juce::String(body));

    const std::string huge(WebShopClient::maxReplyBytes + 1, ' ');
    const auto head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(huge.size()) + "\r\nConnection: close\r\n\r\n";
    const auto tooLong = replyFromRawPeer(head, huge);
    EXPECT_FALSE(tooLong.hasStatus());
    EXPECT_TRUE(tooLong.text.isEmpty());

    juce::StringArray lines;
    const auto outcome = withRawPeer(head, huge, [&lines](const WebShopClient& client) {
        return WebShop::runUpdateCheck(&client, [&lines](const juce::String& line) { lines.add(line); });
    });
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(lines.joinIntoString("\n"), "web shop, installers/latest/version.json, status 200: reply body over 16777216 "
                                          "bytes, taken as no answer\n"
                                          "update check, no manifest, status 0");
}

//==============================================================================
// Shops that misbehave on the wire.
namespace
{
// An HTTP peer on bindAddress (a free port) that reads each request (head and a body of
// its Content-Length) and hands the connection to behave, on a thread of its own; it
// records the requests. stop() closes the listener and every connection, which ends
// any behave still writing or waiting.
class ScriptedPeer
{
public:
    using Behaviour = std::function<void(int fd, const std::string& request, const std::atomic<bool>& stopping)>;

    ScriptedPeer(Behaviour b, const char* bindAddress = "127.0.0.1") : behave(std::move(b))
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, bindAddress, &a.sin_addr);
        socklen_t len = sizeof(a);
        if (::bind(listenFd, (sockaddr*) &a, sizeof(a)) != 0 || ::listen(listenFd, 8) != 0
            || ::getsockname(listenFd, (sockaddr*) &a, &len) != 0)
            return;
        boundPort = ntohs(a.sin_port);
        acceptor = std::thread([this] { acceptLoop(); });
    }
    ~ScriptedPeer() { stop(); }

    int port() const { return boundPort; }

    void stop()
    {
        if (stopping.exchange(true))
            return;
        ::shutdown(listenFd, SHUT_RDWR);
        {
            const std::lock_guard<std::mutex> l(lock);
            for (int fd : open)
                ::shutdown(fd, SHUT_RDWR);
        }
        if (acceptor.joinable())
            acceptor.join();
        for (auto& t : served)
            t.join();
        ::close(listenFd);
    }

    std::vector<std::string> requests() const
    {
        const std::lock_guard<std::mutex> l(lock);
        return recorded;
    }

    static bool sendAll(int fd, const std::string& bytes)
    {
        for (size_t sent = 0; sent < bytes.size();)
        {
            const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (size_t) n;
        }
        return true;
    }

private:
    void acceptLoop()
    {
        for (;;)
        {
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0 || stopping)
            {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            const std::lock_guard<std::mutex> l(lock);
            open.push_back(fd);
            served.emplace_back([this, fd] {
                std::string request;
                char c = 0;
                while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
                    request += c;
                const auto at = juce::String(request).toLowerCase().indexOf("content-length:");
                if (at >= 0)
                {
                    auto length = juce::String(request).substring(at + 15).getLargeIntValue();
                    while (length-- > 0 && ::recv(fd, &c, 1, 0) == 1)
                        request += c;
                }
                {
                    const std::lock_guard<std::mutex> l2(lock);
                    recorded.push_back(request);
                }
                behave(fd, request, stopping);
                ::shutdown(fd, SHUT_RDWR);
                // Closed by stop(), which may still shut it down.
            });
        }
    }

    Behaviour behave;
    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptor;
    mutable std::mutex lock;
    std::vector<int> open;
    std::vector<std::thread> served;
    std::vector<std::string> recorded;
};

WebShopConfig configForPeer(const juce::String& host, int port)
{
    const auto result = WebShopConfig::validate({ "http://" + host + ":" + juce::String(port) + "/", "shop-service",
                                                  "Ab12 Cd34 Ef56 Gh78 Ij90 Kl12" });
    EXPECT_TRUE(result.config.has_value()) << result.detail;
    return result.config.value_or(WebShopConfig {});
}

// Sends bytes one at a time, everyMs apart, until stopped.
void trickle(int fd, const std::string& bytes, int everyMs, const std::atomic<bool>& stopping)
{
    for (char c : bytes)
    {
        if (stopping || !ScriptedPeer::sendAll(fd, std::string(1, c)))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
}
} // namespace

// The connection time-out bounds every wait of a request on a shop that stops
// answering: one that accepts and never answers, one that sends its head and then
// nothing, one that sends its head and a body that then stops, one that sends its body
// a byte at a time, far slower than 100 bytes a second. Each ends within the time-out
// (2 s) and its slack as no answer; a watcher closes the peer should a request still
// run after 8 s.
TEST(WebShopMisbehavingPeerTest, AStalledOrCrawlingShopIsNoAnswerAfterTheTimeOut)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
    const std::string half = "{\"version\":\"1.0.0\", \"pad\":\"" + std::string(100, 'x');
    struct Case
    {
        const char* name;
        ScriptedPeer::Behaviour behave;
    };
    const auto waitForStop = [](const std::atomic<bool>& stopping) {
        while (!stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const Case cases[] = {
        { "never answers", [&](int, const std::string&, const std::atomic<bool>& s) { waitForStop(s); } },
        { "head, then nothing",
          [&](int fd, const std::string&, const std::atomic<bool>& s) { ScriptedPeer::sendAll(fd, head); waitForStop(s); } },
        { "half the body, then nothing",
          [&](int fd, const std::string&, const std::atomic<bool>& s) { ScriptedPeer::sendAll(fd, head + half); waitForStop(s); } },
        { "a byte every 200 ms", [&](int fd, const std::string&, const std::atomic<bool>& s) {
             ScriptedPeer::sendAll(fd, head);
             trickle(fd, std::string(1000, ' '), 200, s);
         } },
    };
    constexpr int timeoutMs = 2000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.behave);
        ASSERT_GT(peer.port(), 0);
        const WebShopClient client(configForPeer("127.0.0.1", peer.port()), timeoutMs);
        const auto t0 = std::chrono::steady_clock::now();
        auto request = std::async(std::launch::async, [&] { return client.fetchUpdateInfo(); });
        const bool ended = request.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
        if (!ended)
            peer.stop();
        const auto reply = request.get();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(ended) << "the request ran " << juce::roundToInt(ms) << " ms";
        EXPECT_FALSE(reply.hasStatus()) << "status " << reply.status << ", " << reply.text.length() << " characters after "
                                        << juce::roundToInt(ms) << " ms: " << reply.text.substring(0, 40);
    }
}

// A shop's redirect is followed only where the shop's own address could point: a shop
// on loopback that redirects the log-in (307, which repeats the POST and its form) to
// a plain-http address off loopback must not hand that address the account's e-mail
// and password (nor the service credential).
TEST(WebShopMisbehavingPeerTest, ARedirectDoesNotCarryTheLogInToAPlainAddressOffLoopback)
{
    // This machine's own address off loopback: the one a route to the documentation
    // network leaves from (no packet is sent).
    juce::String offLoopback;
    {
        const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        ::inet_pton(AF_INET, "198.51.100.1", &to.sin_addr);
        sockaddr_in from {};
        socklen_t len = sizeof(from);
        char text[INET_ADDRSTRLEN] = {};
        if (::connect(probe, (sockaddr*) &to, sizeof(to)) == 0 && ::getsockname(probe, (sockaddr*) &from, &len) == 0
            && ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text)) != nullptr && juce::String(text) != "127.0.0.1")
            offLoopback = text;
        ::close(probe);
    }
    if (offLoopback.isEmpty() || WebShopConfig::validate({ "http://" + offLoopback + "/", "u", "p" }).config.has_value())
        GTEST_SKIP() << "no address off loopback that the configuration refuses for plain http";

    ScriptedPeer elsewhere([](int fd, const std::string&, const std::atomic<bool>&) {
        ScriptedPeer::sendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    }, "0.0.0.0");
    ASSERT_GT(elsewhere.port(), 0);
    const auto target = "http://" + offLoopback + ":" + juce::String(elsewhere.port()) + "/wp-json/vmc/v1/user";
    ScriptedPeer shop([target](int fd, const std::string&, const std::atomic<bool>&) {
        ScriptedPeer::sendAll(fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.toStdString()
                                      + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    ASSERT_GT(shop.port(), 0);

    const WebShopClient client(configForPeer("127.0.0.1", shop.port()), 5000);
    client.logIn("jane.doe@example.org", pwtest::FakeWebShop::loginForm("secret"));
    ASSERT_EQ(shop.requests().size(), 1u);
    for (const auto& request : elsewhere.requests())
    {
        EXPECT_EQ(request.find("jane.doe"), std::string::npos) << "the e-mail went to " << target << ":\n" << request;
        EXPECT_EQ(request.find(pwtest::FakeWebShop::loginForm("secret").toStdString()), std::string::npos)
            << "the password went to " << target;
    }
    EXPECT_TRUE(elsewhere.requests().empty()) << "the redirect to " << target << " was followed";
}

// A shop whose name the name server never answers (run under
// tests/scripts/with-silent-name-server.sh): a request gives up after its connection
// time-out (1 s here), as it does towards a shop that does not answer, and a cancel
// ends it at once, in the lookup and right after the time-out came. A watcher gives
// each case 30 s (the lookup itself takes 16 s).
TEST(WebShopMisbehavingPeerTest, AShopWhoseNameIsNeverAnsweredIsNoAnswerAfterTheTimeOut)
{
    const char* name = std::getenv("PW_UNANSWERED_NAME");
    const char* queries = std::getenv("PW_NAME_QUERIES");
    if (name == nullptr || queries == nullptr)
        GTEST_SKIP() << "needs tests/scripts/with-silent-name-server.sh";
    const auto config = WebShopConfig::validate({ "https://" + juce::String(name) + "/", "shop-service", "secret" });
    ASSERT_TRUE(config.config.has_value()) << config.detail;

    struct Case
    {
        const char* name;
        int cancelAfterMs; // after the first query; -1: never
        double endsWithinMs; // after the cancel, or after the start
    };
    const Case cases[] = {
        { "cancelled in the lookup", 0, 100.0 },
        { "left to its time-out", -1, 2500.0 },
        { "cancelled after its time-out came", 1500, 100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto canceller = std::make_shared<WebShopCanceller>();
        const WebShopClient client(*config.config, 1000, canceller);
        const auto queriesBefore = juce::File(queries).getSize();
        const auto t0 = std::chrono::steady_clock::now();
        auto request = std::async(std::launch::async, [&] { return client.fetchServerList(); });
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return juce::File(queries).getSize() > queriesBefore; }, 5000));
        auto from = t0;
        if (c.cancelAfterMs >= 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.cancelAfterMs)); // where in the request it comes
            from = std::chrono::steady_clock::now();
            canceller->cancelAll();
        }
        const bool ended = request.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
        ASSERT_TRUE(ended);
        EXPECT_LT(ms, c.endsWithinMs);
        EXPECT_FALSE(request.get().hasStatus());
    }
}
