// The web shop's replies: the first byte picks the call (log-in, account creation,
// server list, version file) and the HTTP status, the rest is the body as the
// transport reads it. Each reply goes through the same evaluation the session's jobs
// use; an accepted server list is stored in the settings and read back.
#include "FuzzSupport.h"

#include "MessageUtils.h"
#include "UserSettings.h"
#include "WebShopClient.h"

namespace
{
// Packs the head byte the target takes apart: the call in bits 0 and 1, the index into its status
// table in bits 2 and 3. Call 0 with status index 1 gives 4, which is read back as a log-in
// answered with 401.
std::string withCall(int call, int status, const std::string& body)
{
    return std::string(1, (char) (call | (status << 2))) + body;
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    const std::string account = R"({"auth":"yes","subscriber":"yes","recently_registered":"no","recent_order":"no",)"
                                R"("has_credits":"yes","banned":"no","ip_addr":"192.0.2.10","register_date":"2024-02-01",)"
                                R"("last_order_date":"2026-11-30","credits":42.5,"subscriptions":[{"name":"Pro plan",)"
                                R"("prod_id":500,"var_id":1,"options":["Subscription Level: Pro","Number Of Devices: 4 Dual Mono"]}],)"
                                R"("time_bank":[{"chain":"Mastering","seconds":3600,"partner":"Fernhall"}],"route":2})";
    return {
        { "log-in", withCall(0, 0, account) },
        { "log-in-refused", withCall(0, 1, R"({"code":"incorrect_password","message":"no"})") },
        { "log-in-not-json", withCall(0, 0, R"(<html>"auth" captcha</html>)") },
        { "account-created", withCall(1, 0, R"({"response":"created"})") },
        { "account-exists", withCall(1, 0, R"({"response":"exists"})") },
        { "servers", withCall(2, 0, R"([{"name":"Velmora","address":"127.0.0.1","port":47001,)"
                                    R"("aws_address":"127.0.0.1","aws_port":47002},{"name":"Fernhall","address":"host:1"}])") },
        { "version", withCall(3, 0, R"({"version":"8.3.13","version_number":525069,"critical":false,"notes":["a","b"],)"
                                    R"("downloads":{"win":{"url":"https://downloads.example.invalid/Patchwell.exe"}}})") },
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Made once and never deleted, so a server list stored by one input is still there when the
    // next one runs.
    static auto* settings = new UserSettings(pwfuzz::scratch().getChildFile("web-shop-user.xml"));
    if (size == 0)
        return 0;

    // Four entries for a two-bit index, so no head byte can point outside the table. The upper
    // four bits of the byte play no part.
    static constexpr int statuses[] = { 200, 401, 500, 0 };
    WebReply reply;
    reply.status = statuses[(data[0] >> 2) & 3];
    // The return for an empty input above keeps size - 1 from wrapping round. An input of one byte
    // gives an empty body.
    reply.text = textFromWire(data + 1, size - 1); // as the transport makes it

    switch (data[0] & 3)
    {
        case 0:
        {
            AccountRecord record;
            const auto outcome = WebShop::evaluateLogInReply(reply, record);
            // An accepted log-in may leave the failure text empty; a refused one may not.
            pwfuzz::check(outcome.accepted || outcome.failure.isNotEmpty(), "a refused log-in says why");
            WebShop::summariseLogInReply(reply);
            break;
        }
        case 1:
            WebShop::evaluateAccountCreationReply(reply);
            break;
        case 2:
        {
            const auto outcome = WebShop::evaluateServerListReply(reply);
            if (outcome.ok)
            {
                settings->setServerList(outcome.servers);
                UserSettings::ServerInfo info;
                // The index rises until getServerInfo turns one down, so every stored entry up to
                // there is read back and the loop depends on that refusal to end.
                for (int i = 0; settings->getServerInfo(i, info); ++i) {}
            }
            break;
        }
        default:
        {
            const auto outcome = WebShop::evaluateUpdateReply(reply, "https://shop.example.invalid/");
            // A reply with another kind of link may be refused or have its link replaced, but it
            // may not come out as ok with that link. The comparison is case-sensitive.
            if (outcome.ok)
                pwfuzz::check(outcome.info.downloadUrl.startsWith("https://"), "update links are https");
            break;
        }
    }
    return 0;
}
