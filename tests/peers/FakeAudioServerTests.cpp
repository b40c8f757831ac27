// The fake audio server as a plain client sees it: a blocking socket that writes frames
// and reads the server's bytes back, with no product code in between.
#include "Codec.h"
#include "FakeAudioServer.h"
#include "FakeAudioServerMeters.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

using ClientAudio::msg_base;
using pwtest::FakeAudioServer;
using pwtest::FakeTape;

namespace
{
// The upper bound of a wait, in milliseconds. The reads and waits return as soon as what they wait
// for has come, so a generous value costs time only when something fails.
constexpr int timeoutMs = 10000;

// Speaks the frame format over one blocking TCP socket: eight header bytes, the magic and then the
// payload length, both little-endian, followed by a serialized envelope. It buffers nothing
// between calls, so after a complete frame the stream stands at the next header and a test may mix
// next() with readRaw(). It owns the descriptor and closes it on destruction, so tests keep it on
// the stack or in a unique_ptr.
class PlainClient
{
public:
    explicit PlainClient(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t) port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only noted here, since a constructor cannot use the fatal
        // assertions; tests that care check the flag.
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        // Without this option the kernel may hold small frames back to merge them, which would
        // blur the order and the times the pacing test measures.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }

    ~PlainClient() { ::close(fd); }

    bool send(const msg_base& m)
    {
        const auto bytes = m.SerializeAsString();
        const auto frame = pwtest::makeFrame(bytes.data(), bytes.size());
        return sendRaw(frame.data(), frame.size());
    }

    bool sendRaw(const void* data, size_t size)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it
        // SIGPIPE would end the whole test process. The socket blocks, so a short count means that
        // the write was cut off.
        return ::send(fd, data, size, MSG_NOSIGNAL) == (ssize_t) size;
    }

    // Exactly n bytes, or fewer when the server closes or the time runs out.
    std::vector<juce::uint8> readRaw(size_t n, int waitMs = timeoutMs)
    {
        std::vector<juce::uint8> out;
        // One deadline covers the whole read, and poll gets what is left of it, so bytes that
        // trickle in cannot stretch the wait.
        const auto end = juce::Time::getMillisecondCounterHiRes() + waitMs;
        while (out.size() < n)
        {
            const int left = (int) (end - juce::Time::getMillisecondCounterHiRes());
            pollfd p { fd, POLLIN, 0 };
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            juce::uint8 buf[65536];
            // Asks for no more than is still wanted. Bytes past n belong to the next frame and
            // would be lost, since nothing here keeps them.
            const auto got = ::recv(fd, buf, juce::jmin(sizeof(buf), n - out.size()), 0);
            if (got <= 0)
            {
                // Zero from recv is an orderly close and a negative result an error such as a
                // reset; waitForEnd() takes both as the end of the connection.
                sawEnd = true;
                break;
            }
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // The next frame's envelope; id -1 when none arrives in time.
    msg_base next(int waitMs = timeoutMs)
    {
        // The id -1 marks the early returns below: no full header in time, a foreign magic or a
        // negative length. Header and payload are each given waitMs, so a call can last up to
        // twice that.
        msg_base m;
        m.set_id((msg_base::id_e) -1);
        const auto header = readRaw(8, waitMs);
        if (header.size() < 8)
            return m;
        const juce::uint32 magic = juce::ByteOrder::littleEndianInt(header.data());
        const auto length = (juce::int32) juce::ByteOrder::littleEndianInt(header.data() + 4);
        if (magic != pwtest::peerFrameMagic || length < 0)
            return m;
        const auto payload = readRaw((size_t) length, waitMs);
        m.ParseFromArray(payload.data(), (int) payload.size());
        return m;
    }

    // Skips periodic reports until a message of this id arrives.
    msg_base nextOf(int id, int waitMs = timeoutMs)
    {
        // The deadline is shared by the messages skipped on the way. Periodic reports would
        // otherwise restart the wait each time and a missing answer would not be noticed.
        const auto end = juce::Time::getMillisecondCounterHiRes() + waitMs;
        for (;;)
        {
            const int left = (int) (end - juce::Time::getMillisecondCounterHiRes());
            // Once the time is up the wait is zero, next() returns -1 without reading, and the
            // loop ends there.
            auto m = next(juce::jmax(0, left));
            if (m.id() == id || m.id() == -1)
                return m;
        }
    }

    // True when the server has closed the connection (end of stream) within the time.
    bool waitForEnd(int waitMs = timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + waitMs;
        // A close shows itself only to a read, so the pending bytes are read and thrown away in
        // slices of 50 ms until recv reports the end. Nothing useful can be read from the client
        // afterwards.
        while (! sawEnd && juce::Time::getMillisecondCounterHiRes() < end)
            readRaw(1 << 20, 50);
        return sawEnd;
    }

    int fd = -1;
    bool connected = false;
    // Set by readRaw() and not cleared again.
    bool sawEnd = false;
};

// An envelope with its id and no body. PING_REQ goes out like this; the other helpers fill in the
// part that belongs to the id.
msg_base envelope(msg_base::id_e id)
{
    msg_base m;
    m.set_id(id);
    return m;
}

// The address is the account: the server keeps racks by it, and the account test passes a
// different one per client. The grant test reads the protocol version back from the server's
// record, so the number appears there too.
msg_base connReq(const std::string& email = "user@example.com")
{
    auto m = envelope(msg_base::CONN_REQ);
    m.mutable_conn_req()->set_email(email);
    m.mutable_conn_req()->set_plugin_version(525069);
    m.mutable_conn_req()->set_protocol_version(913);
    return m;
}

msg_base audioCmd(ClientAudio::msg_audio_cmd::cmd_e cmd)
{
    auto m = envelope(msg_base::AUDIO_CMD);
    m.mutable_audio_cmd()->set_cmd(cmd);
    m.mutable_audio_cmd()->set_delay_ms(1200.0);
    return m;
}

msg_base audio(int channel, const std::string& data)
{
    auto m = envelope(msg_base::AUDIO);
    m.mutable_audio()->set_channel(channel);
    m.mutable_audio()->set_data(data);
    return m;
}

// The unit before the measured position is taken as position - 1, which gives -1 for the first
// position. The id comes back in the answers and ties them to their request.
msg_base balanceCmd(int position, int id, ClientAudio::msg_balance_cmd::cmd_e cmd)
{
    auto m = envelope(msg_base::BALANCE_CMD);
    auto* b = m.mutable_balance_cmd();
    b->set_position(position);
    b->set_pre_position(position - 1);
    b->set_cmd(cmd);
    b->set_balance_id(id);
    return m;
}

// A PING_REQ whose PING_RSP shows that everything the server queued before it has
// been read: nothing was sent in between.
void expectNothingBeforePing(PlainClient& client)
{
    // The ping is also a barrier: the server answers after it has handled what the client sent
    // earlier on this connection, so tests use it before they look at the server's state. It works
    // only while periodic reports are off, as one of them could come first. A failed ASSERT here
    // leaves this helper, not the test that called it.
    ASSERT_TRUE(client.send(envelope(msg_base::PING_REQ)));
    const auto m = client.next();
    EXPECT_EQ(m.id(), msg_base::PING_RSP) << "unexpected message " << m.id() << " before the ping answer";
}

// Googletest builds a new fixture for each test, so each one starts with a fresh server:
// connections count from 1, and no records, handlers or lane state carry over.
class FakeAudioServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both periodic reports are switched off before the server starts, so that next() sees
        // just the answers to what a test sends. Tests about the reports set a period themselves
        // and read with nextOf().
        server.setStatusPeriodMs(0);
        server.setQueuePeriodMs(0);
        ASSERT_TRUE(server.start());
        ASSERT_GT(server.port(), 0);
    }

    // Connects and completes the handshake.
    std::unique_ptr<PlainClient> grantedClient()
    {
        auto c = std::make_unique<PlainClient>(server.port());
        EXPECT_TRUE(c->connected);
        c->send(connReq());
        // Reading the answer here leaves the stream clean for the test's first next(). The checks
        // are EXPECTs because the fatal ASSERTs need a function that returns void.
        EXPECT_TRUE(c->next().conn_rsp().granted());
        return c;
    }

    // A member, so it is destroyed after the test body's locals: clients and meter sweeps are gone
    // before the server they use.
    FakeAudioServer server;
};
}

//==============================================================================
TEST_F(FakeAudioServerTest, GrantCarriesUnitsChainsAndNameAndIsRecorded)
{
    server.setStatusPeriodMs(60000); // the grant is followed by one status at once
    PlainClient client(server.port());
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.send(connReq("someone@example.com")));

    // The answer is read before anything else, which proves the order: CONN_RSP first and then the
    // status report.
    const auto rsp = client.next();
    ASSERT_EQ(rsp.id(), msg_base::CONN_RSP);
    ASSERT_TRUE(rsp.has_conn_rsp());
    EXPECT_TRUE(rsp.conn_rsp().granted());
    EXPECT_EQ(rsp.conn_rsp().server_name(), FakeAudioServer::demoServerName().toStdString());

    const auto units = FakeAudioServer::demoUnits();
    ASSERT_EQ(rsp.conn_rsp().equip_size(), (int) units.size());
    // Ids collected in a set collapse when two are equal, so the size check further down finds a
    // duplicate.
    std::set<int> ids;
    for (int i = 0; i < rsp.conn_rsp().equip_size(); ++i)
    {
        EXPECT_EQ(rsp.conn_rsp().equip(i).short_name(), units[(size_t) i].short_name());
        ids.insert(rsp.conn_rsp().equip(i).equip_id());
    }
    EXPECT_EQ(ids.size(), units.size()) << "equipment ids must be unique";
    ASSERT_EQ(rsp.conn_rsp().chains_size(), 1);
    EXPECT_EQ(rsp.conn_rsp().chains(0).rows_size(), 2);

    const auto status = client.next();
    ASSERT_EQ(status.id(), msg_base::STATUS_RSP);
    EXPECT_EQ(status.status_rsp().equip_status_size(), (int) units.size());
    EXPECT_FLOAT_EQ(status.status_rsp().credits(), 100.0f);

    ASSERT_TRUE(server.waitFor(msg_base::CONN_REQ, 1, timeoutMs));
    const auto rec = server.received(msg_base::CONN_REQ).front();
    EXPECT_EQ(rec.connection, 1);
    EXPECT_TRUE(rec.parsed);
    EXPECT_GT(rec.receivedMs, 0.0);
    EXPECT_EQ(rec.message->conn_req().email(), "someone@example.com");
    EXPECT_EQ(rec.message->conn_req().protocol_version(), 913);
    EXPECT_TRUE(server.latestConnection()->isGranted());
}

TEST_F(FakeAudioServerTest, EveryConnReqGetsExactlyOneAnswer)
{
    // Both requests go out on one connection before any answer is read. Two answers and then the
    // ping reply show that none is swallowed and none is doubled.
    PlainClient client(server.port());
    ASSERT_TRUE(client.send(connReq()));
    ASSERT_TRUE(client.send(connReq()));
    EXPECT_EQ(client.next().id(), msg_base::CONN_RSP);
    EXPECT_EQ(client.next().id(), msg_base::CONN_RSP);
    expectNothingBeforePing(client);
}

TEST_F(FakeAudioServerTest, RefusalCarriesReasonAndNoStatus)
{
    // Reports are on at a short period on purpose: if a refused client were sent them, one could
    // turn up before the ping answer.
    server.setStatusPeriodMs(10);
    for (const char* reason : { "invalid plugin version", "invalid channel count", "banned", "blocked", "some other reason" })
    {
        SCOPED_TRACE(reason);
        server.setRefusal(reason);
        // Each reason gets its own connection, and latestConnection() then means the one just
        // refused.
        PlainClient client(server.port());
        ASSERT_TRUE(client.send(connReq()));
        const auto rsp = client.next();
        ASSERT_EQ(rsp.id(), msg_base::CONN_RSP);
        EXPECT_FALSE(rsp.conn_rsp().granted());
        EXPECT_EQ(rsp.conn_rsp().info(), reason);
        EXPECT_EQ(rsp.conn_rsp().equip_size(), 0);
        EXPECT_FALSE(server.latestConnection()->isGranted());
        expectNothingBeforePing(client);
    }

    server.setRefusal({});
    // The refusal is lifted on the running server, and the next client to connect is granted.
    PlainClient client(server.port());
    ASSERT_TRUE(client.send(connReq()));
    EXPECT_TRUE(client.next().conn_rsp().granted());
}

TEST_F(FakeAudioServerTest, CustomGrantAndRackFile)
{
    ClientAudio::equip_info unit;
    unit.set_model("SSL_4000");
    unit.set_equip_id(42);
    // The grant is replaced while the server already runs; it applies to the CONN_REQ that arrives
    // next.
    server.setGrant({ unit }, {}, "Lowmark Mastering");
    {
        PlainClient client(server.port());
        client.send(connReq());
        const auto rsp = client.next().conn_rsp();
        ASSERT_EQ(rsp.equip_size(), 1);
        EXPECT_EQ(rsp.equip(0).equip_id(), 42);
        EXPECT_EQ(rsp.chains_size(), 0);
        EXPECT_EQ(rsp.server_name(), "Lowmark Mastering");
    }

    // The random part keeps repeated or parallel runs out of each other's directories.
    const auto dir = pwtest::scratchDir("rackfile-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    struct Case
    {
        const char* name;
        const char* json;
        bool ok;
        const char* errorPart;
    };
    // The valid file has to come first. The four bad files after it, and the missing one below,
    // then show that a failed load leaves the earlier grant untouched, which the client at the end
    // of the test confirms.
    const Case cases[] = {
        { "valid", R"({"server_name":"Fernhall","units":[{"model":"EQ_X","equip_id":7,"num_channels":1,"channel_layout":1,"enabled":false},
                      {"model":"COMP_Y","equip_id":9}],"chains":[{"chain_id":3,"name":"C","rows":[{"left":7,"right":9}]}]})", true, "" },
        { "not json", "units: none", false, "JSON" },
        { "no units", R"({"server_name":"x"})", false, "units" },
        { "unit without id", R"({"units":[{"model":"A"}]})", false, "equip_id" },
        { "duplicate id", R"({"units":[{"model":"A","equip_id":1},{"model":"B","equip_id":1}]})", false, "twice" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto file = dir.getChildFile(juce::String(c.name).replace(" ", "_") + ".json");
        file.replaceWithText(c.json);
        juce::String error;
        EXPECT_EQ(server.loadRackFile(file, error), c.ok);
        EXPECT_TRUE(error.contains(c.errorPart)) << error;
    }

    juce::String error;
    EXPECT_FALSE(server.loadRackFile(dir.getChildFile("missing.json"), error));

    // The last good file stays in force.
    PlainClient client(server.port());
    client.send(connReq());
    const auto rsp = client.next().conn_rsp();
    EXPECT_EQ(rsp.server_name(), "Fernhall");
    ASSERT_EQ(rsp.equip_size(), 2);
    EXPECT_EQ(rsp.equip(0).equip_id(), 7);
    EXPECT_EQ(rsp.equip(0).num_channels(), 1);
    EXPECT_FALSE(rsp.equip(0).enabled());
    EXPECT_EQ(rsp.equip(1).model(), "COMP_Y");
    ASSERT_EQ(rsp.chains_size(), 1);
    EXPECT_EQ(rsp.chains(0).rows(0).right(), 9);
}

TEST_F(FakeAudioServerTest, SetCodecAndPingAreAnswered)
{
    auto client = grantedClient();

    // The values differ from each other, so a field answered from the wrong place would show.
    auto codec = envelope(msg_base::SET_CODEC);
    codec.mutable_set_codec()->set_codec_type(1);
    codec.mutable_set_codec()->set_bit_depth(24);
    codec.mutable_set_codec()->set_bitrate(128000);
    codec.mutable_set_codec()->set_sample_rate(48000.0);
    ASSERT_TRUE(client->send(codec));
    const auto answer = client->next();
    ASSERT_EQ(answer.id(), msg_base::SET_CODEC);
    EXPECT_EQ(answer.set_codec().codec_type(), 1);
    EXPECT_EQ(answer.set_codec().bit_depth(), 24);
    EXPECT_EQ(answer.set_codec().bitrate(), 128000);
    EXPECT_DOUBLE_EQ(answer.set_codec().sample_rate(), 48000.0);

    // PING_REQ is sent as the id alone: the bytes 08 0E.
    const juce::uint8 ping[] = { 0x2C, 0x9E, 0xB4, 0xF2, 0x02, 0x00, 0x00, 0x00, 0x08, 0x0E };
    // The three pings are written without waiting for answers, so several frames can reach the
    // server in one read and it has to split them itself.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client->sendRaw(ping, sizeof(ping)));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client->next().id(), msg_base::PING_RSP);
    expectNothingBeforePing(*client);
    // Three raw pings and the one sent by expectNothingBeforePing.
    EXPECT_EQ(server.count(msg_base::PING_REQ), 4);
}

TEST_F(FakeAudioServerTest, AudioIsHeldFromArmUntilGoThenEchoedInOrder)
{
    auto client = grantedClient();

    // This client sends no SET_CODEC, so the server has no codec noted for the connection and
    // startPacing() returns early. The echo is then a plain burst and the payloads can be
    // arbitrary bytes instead of real packets.
    ASSERT_TRUE(client->send(audioCmd(ClientAudio::msg_audio_cmd::ARM)));
    // The channels alternate, which tests the order across channels as well as within one. The
    // last payload needs its explicit length of 3: it starts with a zero byte, and a string built
    // without the length would be empty.
    const std::vector<std::pair<int, std::string>> held = { { 0, "a0" }, { 1, "b0" }, { 0, "a1" }, { 1, std::string("\0\x01\xff", 3) } };
    for (const auto& [ch, data] : held)
        ASSERT_TRUE(client->send(audio(ch, data)));
    expectNothingBeforePing(*client);

    ASSERT_TRUE(client->send(audioCmd(ClientAudio::msg_audio_cmd::GO)));
    // Sequence, channel and bytes must match what was held, including the zero byte and 0xff.
    for (const auto& [ch, data] : held)
    {
        const auto m = client->next();
        ASSERT_EQ(m.id(), msg_base::AUDIO);
        EXPECT_EQ(m.audio().channel(), ch);
        EXPECT_EQ(m.audio().data(), data);
    }
    EXPECT_TRUE(server.latestConnection()->isStreaming());

    // While streaming each payload comes straight back.
    ASSERT_TRUE(client->send(audio(5, "live")));
    auto live = client->next();
    EXPECT_EQ(live.audio().channel(), 5);
    EXPECT_EQ(live.audio().data(), "live");

    // A new ARM holds again and drops nothing it has not echoed.
    ASSERT_TRUE(client->send(audioCmd(ClientAudio::msg_audio_cmd::ARM)));
    ASSERT_TRUE(client->send(audio(0, "again")));
    expectNothingBeforePing(*client);
    ASSERT_TRUE(client->send(audioCmd(ClientAudio::msg_audio_cmd::GO)));
    EXPECT_EQ(client->next().audio().data(), "again");

    server.setEchoAudio(false);
    // The connection is still streaming after the second GO, so the silence here comes from the
    // echo switch and not from ARM.
    ASSERT_TRUE(client->send(audio(0, "quiet")));
    expectNothingBeforePing(*client);
}

// The echo comes back as the server's hardware plays it: from GO the audio held since ARM
// first, then what follows, each unit once its last sample has played (never ahead of
// its time, never in a burst), on every channel in the client's order. A first unit
// that comes late brings the units that came due meanwhile with it.
TEST_F(FakeAudioServerTest, TheEchoComesBackAtTheStreamsPaceFromGo)
{
    // Pacing is expected to be the server's default; the test does not turn it on.
    ASSERT_TRUE(server.isPacedReturn());
    // Both rounds use the same server, each with a new connection. The second delays the first
    // unit by 150 ms.
    for (const int lateMs : { 0, 150 })
    {
        SCOPED_TRACE(lateMs);
        server.setFirstReturnLateMs(lateMs);
        auto granted = grantedClient();
        auto& client = *granted;
        auto codec = envelope(msg_base::SET_CODEC);
        codec.mutable_set_codec()->set_codec_type(Codec::flac);
        codec.mutable_set_codec()->set_bit_depth(24);
        codec.mutable_set_codec()->set_bitrate(512001);
        codec.mutable_set_codec()->set_sample_rate(48000.0);
        ASSERT_TRUE(client.send(codec));
        ASSERT_EQ(client.next().id(), msg_base::SET_CODEC);

        // 540-sample FLAC frames on two channels: 20 held from ARM, 20 sent after GO.
        std::vector<std::vector<std::string>> frames(2);
        for (int ch = 0; ch < 2; ++ch)
        {
            Codec encoding(48000.0, Codec::flac, 24, 512001);
            PacketList packets;
            // One sample more than 40 frames need, that is 21601. The check below asks for at
            // least 40 finished packets, and packets past the 40th are not used.
            std::vector<float> signal(540 * 40 + 1);
            // The second channel has twice the frequency of the first, so frames that came back on
            // the wrong channel would not compare equal.
            for (size_t i = 0; i < signal.size(); ++i)
                signal[i] = (float) (0.25 * std::sin(0.01 * (double) i * (ch + 1)));
            encoding.encoder->encode(signal.data(), (int) signal.size(), packets);
            ASSERT_GE(packets.size(), 40u);
            for (size_t k = 0; k < 40; ++k)
                frames[(size_t) ch].emplace_back(packets[k]->begin(), packets[k]->end());
        }
        ASSERT_TRUE(client.send(audioCmd(ClientAudio::msg_audio_cmd::ARM)));
        for (int k = 0; k < 20; ++k)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_TRUE(client.send(audio(ch, frames[(size_t) ch][(size_t) k])));
        // After 20 units per channel, 225 ms of sound, nothing may have come back: the server
        // holds it until GO.
        expectNothingBeforePing(client);

        // The clock is read before GO is sent, so the server's own start can only be later. The
        // measured times can come out too long but not too short, which keeps the lower bound
        // below free of false alarms.
        const auto go = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE(client.send(audioCmd(ClientAudio::msg_audio_cmd::GO)));
        // These units arrive almost at once, far ahead of their playing time, so the server has to
        // queue them behind the held ones.
        for (int k = 20; k < 40; ++k)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_TRUE(client.send(audio(ch, frames[(size_t) ch][(size_t) k])));

        // Counts per channel. The count before the increment is the index of the unit expected
        // next; the order between the two channels is left open.
        std::vector<int> received(2, 0);
        while (received[0] < 40 || received[1] < 40)
        {
            const auto m = client.next();
            const auto at = juce::Time::getMillisecondCounterHiRes() - go;
            ASSERT_EQ(m.id(), msg_base::AUDIO);
            const int ch = m.audio().channel();
            ASSERT_TRUE(ch == 0 || ch == 1) << ch;
            const int k = received[(size_t) ch]++;
            ASSERT_LT(k, 40);
            EXPECT_EQ(m.audio().data(), frames[(size_t) ch][(size_t) k]) << "channel " << ch << ", unit " << k;
            // Unit k has played once (k + 1) x 540 samples have; none comes before the late first.
            const double due = juce::jmax((k + 1) * 540.0 / 48.0, lateMs > 0 ? 540.0 / 48.0 + lateMs : 0.0);
            // A unit lasts 540 / 48 = 11.25 ms, so unit 0 is due at 11.25 ms and unit 19 at 225
            // ms. With 150 ms of delay nothing comes before 161.25 ms: units 0 to 13, due by 157.5
            // ms, arrive together then, and unit 14 follows at 168.75 ms. Only being early fails,
            // so a slow machine does no harm.
            EXPECT_GE(at, due) << "channel " << ch << ", unit " << k;
        }
        // ARM ends the pacing, and the ping shows that no 41st unit was left in a queue.
        ASSERT_TRUE(client.send(audioCmd(ClientAudio::msg_audio_cmd::ARM)));
        expectNothingBeforePing(client);
    }
}

// A client that streams no live channel (the standalone program, or a plug-in whose lanes
// play only files) sends no audio, yet the rack's output runs on the server's clock:
// from GO on the server streams it (silence, as this fake plays no files), in the
// client's codec, on both output channels, until the next ARM. While a live lane streams,
// or before the client said what its lanes play, only the echo comes back.
TEST_F(FakeAudioServerTest, AClientWithNoLiveLaneHearsTheServersOutputClock)
{
    // The three states startPlayout() tells apart: no channels known, channels known but none of
    // type DAW, and at least one of type DAW. Only the middle one makes the server stream by
    // itself.
    enum Lanes { noConfig, noLiveLane, liveLane };
    struct Case
    {
        const char* what;
        Lanes lanes;
        int codecType;
        bool streamed;
    };
    const Case cases[] = { // the lane state is the server's: the case without one goes first
        { "no CHANNEL_CONFIG yet", noConfig, Codec::opus, false },
        { "no live lane, Opus", noLiveLane, Codec::opus, true },
        { "no live lane, FLAC", noLiveLane, Codec::flac, true },
        { "the DAW input on lanes 1 and 2", liveLane, Codec::opus, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto granted = grantedClient();
        auto& client = *granted;
        if (c.lanes != noConfig)
        {
            // All 16 lanes are described. In the live case the first two carry the DAW input on
            // stream channels 0 and 1, and one such lane would already be enough to stop the
            // server's own output.
            auto config = envelope(msg_base::CHANNEL_CONFIG);
            for (int i = 0; i < 16; ++i)
            {
                auto* source = config.mutable_channel_config()->add_channels();
                const bool live = c.lanes == liveLane && i < 2;
                source->set_type(live ? ClientAudio::msg_channel_source::DAW : ClientAudio::msg_channel_source::NONE);
                source->set_stream_channel(live ? i : 0);
            }
            ASSERT_TRUE(client.send(config));
            expectNothingBeforePing(client);
            // A configuration the server objects to would make the result below meaningless, so
            // its complaints are checked first and printed on failure.
            ASSERT_TRUE(server.lanes().problems().isEmpty()) << server.lanes().problems().joinIntoString("\n");
        }
        // The codec has to be known before GO: startPlayout() builds one encoder per output
        // channel from the last SET_CODEC at that moment, and the decoder below uses the same
        // settings.
        auto codec = envelope(msg_base::SET_CODEC);
        codec.mutable_set_codec()->set_codec_type(c.codecType);
        codec.mutable_set_codec()->set_bit_depth(24);
        codec.mutable_set_codec()->set_bitrate(128000);
        codec.mutable_set_codec()->set_sample_rate(48000.0);
        ASSERT_TRUE(client.send(codec));
        ASSERT_EQ(client.next().id(), msg_base::SET_CODEC);
        ASSERT_TRUE(client.send(audioCmd(ClientAudio::msg_audio_cmd::ARM)));
        expectNothingBeforePing(client);

        ASSERT_TRUE(client.send(audioCmd(ClientAudio::msg_audio_cmd::GO)));
        const auto start = juce::Time::getMillisecondCounterHiRes();
        if (! c.streamed)
        {
            // Silence on the wire cannot be waited for, so the server gets 100 ms to send
            // something wrong before the ping looks for it.
            juce::Thread::sleep(100);
            expectNothingBeforePing(client);
            continue;
        }

        // One decoder takes the packets of both channels in turn. That is enough here, since both
        // carry silence and only the sample count and the peak level are examined.
        Codec decoding(48000.0, c.codecType, 24, 128000);
        std::vector<juce::int64> samples(2, 0);
        float loudest = 0.0f; // Opus is lossy: its silence is near zero, not zero
        // The loop runs until the slower channel has its 9600 samples, so a channel that stays
        // mute ends in a failed id check once next() times out.
        while (samples[0] < 9600 || samples[1] < 9600) // 200 ms on each channel
        {
            const auto m = client.next();
            ASSERT_EQ(m.id(), msg_base::AUDIO);
            ASSERT_TRUE(m.audio().channel() == 0 || m.audio().channel() == 1) << m.audio().channel();
            std::vector<float> decoded;
            decoding.decoder->decode(m.audio().data().data(), (int) m.audio().data().size(), decoded);
            ASSERT_FALSE(decoded.empty());
            samples[(size_t) m.audio().channel()] += (juce::int64) decoded.size();
            for (auto v : decoded)
                loudest = juce::jmax(loudest, std::abs(v));
        }
        EXPECT_LT(loudest, 1.0e-3f);
        // Never ahead of the clock by more than one encoded unit (the FIFO of the codec).
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        // At 48 samples per millisecond, 250 ms allow 12000 samples plus the margin of 5760,
        // together 17760. The margin also covers the moment between sending GO and reading the
        // start time.
        EXPECT_LE(juce::jmax(samples[0], samples[1]), (juce::int64) (elapsed * 48.0) + 5760);

        // ARM stops it: after what was under way, nothing more comes.
        ASSERT_TRUE(client.send(audioCmd(ClientAudio::msg_audio_cmd::ARM)));
        juce::Thread::sleep(100);
        ASSERT_TRUE(client.send(envelope(msg_base::PING_REQ)));
        // Audio that left the server before it handled ARM may still be in the stream; nextOf()
        // skips it up to the ping answer. After that the strict check applies.
        ASSERT_EQ(client.nextOf(msg_base::PING_RSP).id(), msg_base::PING_RSP);
        juce::Thread::sleep(100);
        expectNothingBeforePing(client);
    }
}

// One price per unit: the per-unit status reads 60 / (hourly_rate + 4 quarter_rate)
// minutes per credit, and the rack costs the sum of its units' prices, as a chain of the
// same units is priced and as a reservation of an hour is.
TEST_F(FakeAudioServerTest, StatusPricesAgreeWithTheGrantedRates)
{
    // The rack is set before the client connects, because the prices are computed from the units
    // in the grant.
    server.setGrant(FakeAudioServer::fullRack(), FakeAudioServer::fullRackChains(), "Priced");
    server.setStatusPeriodMs(20);
    auto client = grantedClient();

    auto s = client->nextOf(msg_base::STATUS_RSP);
    ASSERT_EQ(s.id(), msg_base::STATUS_RSP);
    EXPECT_FLOAT_EQ(s.status_rsp().cost_per_hour(), 0.0f) << "nothing in the rack";
    // Credits per hour by unit id. With the full rack's rates each is 1.0 + 4 x 0.125 = 1.5, which
    // makes 40 minutes per credit.
    std::map<int, double> price;
    for (const auto& u : FakeAudioServer::fullRack())
        price[u.equip_id()] = u.hourly_rate() + 4.0 * u.quarter_rate();
    for (const auto& e : s.status_rsp().equip_status())
    {
        // Indexing the map with an id that was not granted creates a price of 0, so this check
        // catches unknown units and also protects the division below.
        ASSERT_GT(price[e.equip_id()], 0.0);
        EXPECT_DOUBLE_EQ(e.minutes_per_credit(), 60.0 / price[e.equip_id()]) << e.equip_id();
    }

    msg_base configure;
    configure.set_id(msg_base::CONFIGURE);
    double expected = 0.0;
    for (int id = 1; id <= 8; ++id)
    {
        auto* row = configure.mutable_configure()->add_rows();
        row->set_left(id);
        row->set_right(id);
        expected += price[id];
    }
    // The row with id 200 adds nothing to the expected sum, so the cost must stay that of the
    // eight units.
    auto* output = configure.mutable_configure()->add_rows();
    output->set_left(200);
    output->set_right(200);
    ASSERT_TRUE(client->send(configure));
    bool priced = false;
    // Reports queued before the server handled CONFIGURE still carry the old cost, so the test
    // reads on until the new one appears, for at most 500 reports.
    for (int i = 0; i < 500 && ! priced; ++i)
    {
        s = client->nextOf(msg_base::STATUS_RSP);
        ASSERT_EQ(s.id(), msg_base::STATUS_RSP);
        priced = std::abs(s.status_rsp().cost_per_hour() - (float) expected) < 1e-4f;
    }
    EXPECT_TRUE(priced) << "last cost " << s.status_rsp().cost_per_hour() << ", wanted " << expected;
    // Checks the test's own sum: 8 x 1.5 = 12. If the rack's rates change, this line says so even
    // though the comparison above would still agree.
    EXPECT_NEAR(expected, 12.0, 1e-9) << "eight units at 1.50 cr/hr";
}

TEST_F(FakeAudioServerTest, PeriodicStatusAndQueueReports)
{
    // A fixed report replaces the computed one. Its storage use of 1000 lies above the limit of
    // 500, and the values are expected to pass through unchanged.
    FakeAudioServer::StatusReport report;
    report.credits = 12.5f;
    report.costPerHour = 3.0f;
    report.hasStorage = true;
    report.storageUsed = 1000;
    report.storageLimit = 500;
    report.storageEnforced = true;
    ClientAudio::equip_status unit;
    unit.set_equip_id(1);
    unit.set_status(ClientAudio::equip_status::RESERVED);
    report.units = { unit };
    server.setStatusReport(report);
    server.setStatusPeriodMs(20);
    server.setQueueLevels({ 100.0, 80.0 });
    server.setQueuePeriodMs(20);

    auto client = grantedClient();
    // Three in a row with the same content show that the report repeats and is not sent just once
    // after the grant.
    for (int i = 0; i < 3; ++i)
    {
        const auto s = client->nextOf(msg_base::STATUS_RSP);
        ASSERT_EQ(s.id(), msg_base::STATUS_RSP);
        EXPECT_FLOAT_EQ(s.status_rsp().credits(), 12.5f);
        EXPECT_FLOAT_EQ(s.status_rsp().cost_per_hour(), 3.0f);
        EXPECT_TRUE(s.status_rsp().storage_enforced());
        EXPECT_EQ(s.status_rsp().storage_used(), 1000);
        ASSERT_EQ(s.status_rsp().equip_status_size(), 1);
        EXPECT_EQ(s.status_rsp().equip_status(0).status(), ClientAudio::equip_status::RESERVED);
    }

    // Queue reports start with the stream and follow MODIFY_QUEUE_SIZE.
    client->send(audioCmd(ClientAudio::msg_audio_cmd::ARM));
    client->send(audioCmd(ClientAudio::msg_audio_cmd::GO));
    auto q = client->nextOf(msg_base::QUEUE_SIZE);
    ASSERT_EQ(q.queue_size().queue_ms_size(), 2);
    EXPECT_DOUBLE_EQ(q.queue_size().queue_ms(0), 100.0);
    EXPECT_FALSE(q.queue_size().underflow());

    auto modify = envelope(msg_base::MODIFY_QUEUE_SIZE);
    modify.mutable_modify_queue_size()->set_channel(1);
    // Channel 1 stands at 80 ms, so a change of -30 must give 50 while channel 0 keeps its 100.
    modify.mutable_modify_queue_size()->set_delta_ms(-30.0);
    client->send(modify);
    ASSERT_TRUE(server.waitFor(msg_base::MODIFY_QUEUE_SIZE, 1, timeoutMs));
    // Reports already on their way may still carry the old level.
    auto reportUntil = [&](const std::function<bool(const ClientAudio::msg_queue_size&)>& pred)
    {
        // Reads reports until one satisfies the predicate. It gives up when the deadline has
        // passed or when nextOf() returns without a report, so a server that stops reporting ends
        // the wait too.
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            const auto r = client->nextOf(msg_base::QUEUE_SIZE);
            if (r.id() != msg_base::QUEUE_SIZE)
                return false;
            if (pred(r.queue_size()))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(reportUntil([](const ClientAudio::msg_queue_size& r)
                            { return r.queue_ms_size() == 2 && r.queue_ms(0) == 100.0 && r.queue_ms(1) == 50.0; }));

    // The new levels replace the old list whole, so the report shrinks from two channels to one,
    // and the second argument sets the underflow flag.
    server.setQueueLevels({ 10.0 }, true);
    EXPECT_TRUE(server.sendQueueSizeNow());
    EXPECT_TRUE(reportUntil([](const ClientAudio::msg_queue_size& r)
                            { return r.underflow() && r.queue_ms_size() == 1 && r.queue_ms(0) == 10.0; }));
}

TEST_F(FakeAudioServerTest, BalanceCommandsAreAnsweredWithTheirId)
{
    using Ind = ClientAudio::msg_audio_link_ind;
    // A START is answered twice, at once with MEASURING and after resultDelayMs with the result.
    // The test changes this one object and hands it to the server again before each new START.
    FakeAudioServer::BalanceBehaviour b;
    b.resultDelayMs = 10;
    b.left = 0.9f;
    b.right = 1.1f;
    server.setBalanceBehaviour(b);
    auto client = grantedClient();

    client->send(balanceCmd(2, 17, ClientAudio::msg_balance_cmd::START));
    auto measuring = client->next();
    ASSERT_EQ(measuring.id(), msg_base::AUDIO_LINK_IND);
    EXPECT_EQ(measuring.audio_link_ind().position(), 2);
    EXPECT_EQ(measuring.audio_link_ind().balance_id(), 17);
    EXPECT_EQ(measuring.audio_link_ind().balance_state(), Ind::BALANCE_MEASURING);
    EXPECT_TRUE(measuring.audio_link_ind().balance_available());
    const auto done = client->next().audio_link_ind();
    EXPECT_EQ(done.balance_state(), Ind::BALANCE_DONE);
    EXPECT_EQ(done.balance_id(), 17);
    EXPECT_FLOAT_EQ(done.balance_left(), 0.9f);
    EXPECT_FLOAT_EQ(done.balance_right(), 1.1f);

    // A cancel ends the request: CANCELLED with the same id, and no result after it.
    b.resultDelayMs = 150;
    // The delay of 150 ms leaves time for the cancel to reach the server while the measurement
    // still runs.
    server.setBalanceBehaviour(b);
    client->send(balanceCmd(1, 18, ClientAudio::msg_balance_cmd::START));
    EXPECT_EQ(client->next().audio_link_ind().balance_state(), Ind::BALANCE_MEASURING);
    client->send(balanceCmd(1, 18, ClientAudio::msg_balance_cmd::CANCEL));
    const auto cancelled = client->next().audio_link_ind();
    EXPECT_EQ(cancelled.balance_state(), Ind::BALANCE_CANCELLED);
    EXPECT_EQ(cancelled.balance_id(), 18);
    juce::Thread::sleep(300); // past the cancelled result's due time; nothing may follow
    expectNothingBeforePing(*client);

    b.resultDelayMs = 0;
    b.resultState = Ind::BALANCE_NO_AUDIO;
    server.setBalanceBehaviour(b);
    client->send(balanceCmd(0, 19, ClientAudio::msg_balance_cmd::START));
    // Skips the MEASURING answer; the result is the one after it.
    client->next();
    const auto noAudio = client->next().audio_link_ind();
    EXPECT_EQ(noAudio.balance_state(), Ind::BALANCE_NO_AUDIO);
    // b.left is still 0.9 from the first part, so a zero here shows that the gains are reported
    // for a finished measurement and not for this state.
    EXPECT_EQ(noAudio.balance_left(), 0.0f);

    b.answer = false;
    server.setBalanceBehaviour(b);
    client->send(balanceCmd(0, 20, ClientAudio::msg_balance_cmd::START));
    // With answers off, START brings no MEASURING either.
    expectNothingBeforePing(*client);
}

TEST_F(FakeAudioServerTest, ReadingsAndArbitraryEnvelopesOnRequest)
{
    auto client = grantedClient();

    // The send calls on the server return whether the message could go out; with a granted client
    // connected they must be true.
    ASSERT_TRUE(server.sendIndicator(1, 0, 1.99, "Ratio 4:1"));
    auto ind = client->next();
    ASSERT_EQ(ind.id(), msg_base::INDICATOR);
    EXPECT_EQ(ind.indicator().equip_id(), 1);
    EXPECT_DOUBLE_EQ(ind.indicator().value(), 1.99);
    EXPECT_EQ(ind.indicator().display(), "Ratio 4:1");

    ClientAudio::msg_audio_link_ind link;
    link.set_position(3);
    link.set_level_left(0.5f);
    ASSERT_TRUE(server.sendAudioLinkInd(link));
    auto l = client->next();
    EXPECT_EQ(l.audio_link_ind().position(), 3);
    EXPECT_FLOAT_EQ(l.audio_link_ind().level_left(), 0.5f);

    auto notice = envelope(msg_base::ERROR_MESSAGE);
    notice.mutable_error_message()->set_error_message("maintenance at noon");
    // Any envelope can be sent this way, which lets a test raise messages the server has no
    // function of its own for.
    ASSERT_TRUE(server.send(notice));
    EXPECT_EQ(client->next().error_message().error_message(), "maintenance at noon");

    ASSERT_TRUE(server.sendStatusNow());
    EXPECT_EQ(client->next().id(), msg_base::STATUS_RSP);
}

TEST_F(FakeAudioServerTest, HandlersReplaceOrExtendTheDefaultReply)
{
    auto client = grantedClient();

    // A handler takes the place of the built-in reply: the client sees the error and no SET_CODEC
    // answer. The envelope is sent without a body, since the handler does not look at it.
    server.setHandler(msg_base::SET_CODEC, [](FakeAudioServer::Connection& c, const pwtest::ReceivedMessage&)
                      {
                          auto m = envelope(msg_base::ERROR_MESSAGE);
                          m.mutable_error_message()->set_error_message("codec refused");
                          c.send(m);
                      });
    client->send(envelope(msg_base::SET_CODEC));
    EXPECT_EQ(client->next().error_message().error_message(), "codec refused");

    // A handler that adds to the built-in reply, here answering late.
    server.setHandler(msg_base::PING_REQ, [this](FakeAudioServer::Connection& c, const pwtest::ReceivedMessage& m)
                      {
                          auto extra = envelope(msg_base::IDLE_STATUS);
                          extra.mutable_idle_status()->set_idle_secs(5);
                          // The extra message is handed over first but with a delay of 20 ms, so
                          // the default reply, sent at once, still arrives before it.
                          c.sendLater(extra, 20);
                          server.replyByDefault(c, m);
                      });
    client->send(envelope(msg_base::PING_REQ));
    EXPECT_EQ(client->next().id(), msg_base::PING_RSP);
    EXPECT_EQ(client->next().idle_status().idle_secs(), 5);

    // Removing the handlers brings the built-in replies back, as the next SET_CODEC shows.
    server.setHandler(msg_base::PING_REQ, {});
    server.setHandler(msg_base::SET_CODEC, {});
    client->send(envelope(msg_base::SET_CODEC));
    EXPECT_EQ(client->next().id(), msg_base::SET_CODEC);

    // The handler hangs up instead of answering. A second client is needed, because the first one
    // finished its handshake long ago.
    server.setHandler(msg_base::CONN_REQ, [](FakeAudioServer::Connection& c, const pwtest::ReceivedMessage&) { c.close(); });
    PlainClient dropped(server.port());
    dropped.send(connReq());
    EXPECT_TRUE(dropped.waitForEnd());
}

//==============================================================================
// The units check what reaches them as real ones would: refusals are logged and counted,
// good messages pass silently.
namespace
{
// A unit with just the fields the checks look at: the model selects the kind of device, the short
// name its parameter list, and the meter count how many readings a sweep sends.
ClientAudio::equip_info unitOf(const char* model, const char* shortName, int id, int meters)
{
    ClientAudio::equip_info u;
    u.set_model(model);
    u.set_short_name(shortName);
    u.set_equip_id(id);
    u.set_num_meters(meters);
    return u;
}

// The indices go out as given, repeated or negative ones too, because those are what the unit has
// to refuse. The value is 0.5 throughout, which describeControls prints as "=0.5".
msg_base controls(int equipId, std::initializer_list<int> indices)
{
    auto m = envelope(msg_base::CONTROLS);
    m.mutable_controls()->set_equip_id(equipId);
    for (int i : indices)
    {
        auto* c = m.mutable_controls()->add_controls();
        c->set_equip_id(equipId);
        c->set_index(i);
        c->set_value(0.5f);
    }
    return m;
}

msg_base midi(int equipId, std::vector<juce::uint8> bytes)
{
    auto m = envelope(msg_base::MIDI_CMD);
    m.mutable_midi_cmd()->set_equip_id(equipId);
    // Built from a pair of iterators, so zero bytes inside the message are kept.
    m.mutable_midi_cmd()->set_data(std::string(bytes.begin(), bytes.end()));
    return m;
}

msg_base setControl(int equipId, int index, float value)
{
    auto m = envelope(msg_base::SET_CONTROL);
    m.mutable_set_control()->set_equip_id(equipId);
    m.mutable_set_control()->set_index(index);
    m.mutable_set_control()->set_value(value);
    return m;
}

// A BRIC_M7 settings message with its check value.
std::vector<juce::uint8> bricSettings()
{
    std::vector<juce::uint8> b(77, 0);
    const juce::uint8 head[] = { 0xf0, 0x00, 0x62, 0x63, 0x70, 0x08, 0x02, 0x00, 0x07, 0x09 };
    std::copy(std::begin(head), std::end(head), b.begin());
    b[76] = 0xf7;
    // The check value is computed once the head and the closing F7 are in place; the four bytes
    // that will hold it are still zero.
    const auto crc = pwtest::bricCheckValue(b.data(), b.size());
    // The 16 bits are spread over bytes 72 to 75, four bits each and the highest first: 0x1234
    // would give 01 02 03 04. So no byte reaches 0x80, which the unit would refuse as a data byte.
    for (int n = 0; n < 4; ++n)
        b[72 + (size_t) n] = (juce::uint8) ((crc >> (12 - 4 * n)) & 0x0f);
    return b;
}

// Polls every 5 ms and tests the condition first, so a condition that already holds costs no
// sleep. The predicate runs on the test's thread and must take any lock it needs itself.
bool waitUntil(const std::function<bool()>& pred, int ms = 20000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep(5);
    }
    return true;
}

// The ids these types have in the full rack. The expected refusals below spell them out as text,
// so a change here has to be made there too.
constexpr int bric = 41, tc = 65, tape = 84, comp = 15, limiter = 89;
} // namespace

TEST_F(FakeAudioServerTest, UnitsRefuseBadControlsAndDeviceMessages)
{
    server.setGrant({ unitOf("BRIC_M7", "BRIC_M7_1", bric, 8), unitOf("TC_M5000", "TC_M5000_1", tc, 2),
                      unitOf("UA_1176", "UA_1176_1", comp, 1) },
                    {}, "Units");
    // Shared with the server's log callback, which stays set until the fixture's tear-down.
    struct Log
    {
        std::mutex lock;
        juce::StringArray lines;
    };
    const auto held = std::make_shared<Log>();
    auto& logLock = held->lock;
    auto& log = held->lines;
    server.setControlLog([held](const juce::String& line) {
        // The callback is called from the server's side while the test reads the same lines, so
        // both take the lock.
        std::lock_guard<std::mutex> guard(held->lock);
        held->lines.add(line);
    });
    auto client = grantedClient();

    // Valid indices run from 0 to one below this count, so the count itself is the first index the
    // unit must refuse.
    const int controlsOf1176 = pwtest::controlsOfInstance("UA_1176_1");
    ASSERT_GT(controlsOf1176, 3);
    auto noF7 = bricSettings();
    noF7.back() = 0x00;
    // Each broken message is a good one with one byte changed. This change also spoils the check
    // value, yet the expected refusal names the data byte, so the unit must look at the bytes
    // before the check value.
    auto highByte = bricSettings();
    highByte[20] = 0x80;
    auto badCrc = bricSettings();
    // Flipping the lowest bit of the last check byte keeps it below 0x80, so the check value is
    // the one thing left to complain about.
    badCrc[75] ^= 1;
    auto shortProgram = bricSettings();
    // The length is judged by this byte, and the expected refusal shows that it is judged before
    // the check value.
    shortProgram[6] = 0x01; // a program header on 77 bytes

    struct Case
    {
        const char* name;
        msg_base message;
        const char* refusal; // empty: accepted
    };
    const Case cases[] = {
        { "good CONTROLS", controls(comp, { 0, 1, 2 }), "" },
        { "unknown unit", controls(99, { 0 }), "CONTROLS equip 99: unknown unit" },
        { "index beyond the list", controls(comp, { 0, controlsOf1176 }),
          "CONTROLS equip 15: index " },
        { "repeated index", controls(comp, { 2, 1, 2 }), "CONTROLS equip 15: index 2 repeated" },
        { "negative index", controls(comp, { -1 }), "CONTROLS equip 15: index -1 beyond" },
        { "good sysex", midi(bric, bricSettings()), "" },
        { "no F7", midi(bric, noF7), "MIDI_CMD equip 41: a system-exclusive message ends with F7" },
        { "data byte 0x80", midi(bric, highByte), "MIDI_CMD equip 41: data byte 20 is 0x80" },
        { "wrong length", midi(bric, shortProgram), "MIDI_CMD equip 41: a program message is 157 bytes, not 77" },
        { "wrong CRC", midi(bric, badCrc), "MIDI_CMD equip 41: check value" },
        { "good parameter message", midi(tc, { 0x33, 0x01, 0x01, 0x00, 0x20, 0x03, 0x00, 0x40 }), "" },
        // 2000 as a plain 16-bit word: 07 D0, a status byte inside the message.
        { "parameter byte 0xD0", midi(tc, { 0x33, 0x01, 0x01, 0x00, 0x20, 0x09, 0x07, 0xD0 }),
          "MIDI_CMD equip 65: data byte 7 is 0xD0" },
        { "MIDI to a unit without", midi(comp, bricSettings()), "MIDI_CMD equip 15: the unit takes no MIDI" },
        { "MIDI to no unit", midi(7, bricSettings()), "MIDI_CMD equip 7: unknown unit" },
    };
    // The log holds one line per message and one more per refusal, so these two counters give the
    // place of the next line.
    int messages = 0, refused = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(client->send(c.message));
        ++messages;
        // In the second case one message has gone before and nothing was refused: messages is 2,
        // refused is 0, and the wait is for 3 lines. The message is then log[1] and its refusal
        // log[2]. Waiting for the refusal line as well keeps the checks below from running too
        // early.
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> guard(logLock);
            return log.size() >= messages + refused + (juce::String(c.refusal).isEmpty() ? 0 : 1);
        }));
        // Each message is logged as it came; a refusal follows it.
        std::lock_guard<std::mutex> guard(logLock);
        const auto line = pwtest::describeControls(c.message);
        EXPECT_EQ(log[messages + refused - 1], line);
        if (juce::String(c.refusal).isNotEmpty())
        {
            ++refused;
            EXPECT_TRUE(log[messages + refused - 1].startsWith("refused " + juce::String(c.refusal))) << log[messages + refused - 1];
            EXPECT_TRUE(server.unitRefusals()[refused - 1].startsWith(c.refusal));
        }
        // Checked after good messages too, where the count must stay as it was.
        EXPECT_EQ(server.refusedCount(), refused);
    }
    // Refusals are not reported to the client; they exist only in the server's log and its
    // counters.
    expectNothingBeforePing(*client);
    // Two of the nine are good. The refused ones count as well, because a message is recorded
    // before a unit judges it.
    EXPECT_EQ(server.count(msg_base::MIDI_CMD), 9);

    // MIDI_CMD is printed in hex as it came.
    const auto good = pwtest::describeControls(midi(tc, { 0x33, 0x01, 0x01, 0x02, 0x20, 0x05 }));
    EXPECT_EQ(good, "MIDI_CMD equip 65 bytes 6: 33 01 01 02 20 05");
}

TEST_F(FakeAudioServerTest, UnitsReportTheirTypesMetersAndTheTapeRuns)
{
    server.setGrant({ unitOf("TELE_M15", "TELE_M15_1", tape, pwtest::metersOfType("TELE_M15")),
                      unitOf("BM_LIM2", "BM_LIM2_1", limiter, pwtest::metersOfType("BM_LIM2")) },
                    {}, "Meters");
    auto client = grantedClient();
    EXPECT_TRUE(server.tapeReadings(limiter).empty()) << "only the tape machine has a tape";
    ASSERT_EQ(server.tapeReadings(tape).size(), 4u);
    EXPECT_EQ(server.tapeReadings(tape)[3], 0.0) << "stopped at first";

    // Declared after the client, so its thread is joined before the client's socket closes.
    pwtest::MeterSweep sweep(server, 10);
    ClientAudio::msg_configure rack;
    for (int id : { tape, limiter })
    {
        auto* row = rack.add_rows();
        row->set_left(id);
        row->set_right(id);
    }
    // The rack is handed to the sweep directly, without a CONFIGURE on the wire, as the sweep
    // needs nothing more than the unit ids.
    sweep.configured(rack);

    // Rec/Play: the state the readings report becomes running and the position moves on.
    ASSERT_TRUE(client->send(setControl(tape, 1, 1.0f)));
    // Collects which meter indices have been seen for each unit, to compare with the full sets
    // after the loop.
    std::map<int, std::set<int>> indices;
    double firstRunning = -1.0, laterPosition = -1.0;
    double position = 0.0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 30000;
    // Ends once the limiter's last meter has reported and the tape position has moved on while
    // running; otherwise after 30 seconds, and the checks below then tell which part failed.
    while (juce::Time::getMillisecondCounterHiRes() < end
           && ! (indices[limiter].count(9) != 0 && laterPosition > firstRunning && firstRunning >= 0.0))
    {
        const auto m = client->nextOf(msg_base::INDICATOR, 1000);
        if (m.id() != msg_base::INDICATOR)
            continue;
        const auto& ind = m.indicator();
        indices[ind.equip_id()].insert(ind.index());
        if (ind.equip_id() != tape)
            continue;
        // The sweep sends a unit's readings from index 0 upwards, so when the running state at
        // index 3 arrives, this is the position from the same round.
        if (ind.index() == 0)
            position = ind.value();
        if (ind.index() == 3 && ind.value() == 1.0)
        {
            // The first running report fixes the starting position; a later one counts only if its
            // position is larger, so a tape that claims to run but stands still does not pass.
            if (firstRunning < 0.0)
                firstRunning = position;
            else if (position > firstRunning)
                laterPosition = position;
        }
        if (ind.index() == 1)
            EXPECT_EQ(ind.value(), FakeTape::defaultTapeEnd);
    }
    EXPECT_GE(firstRunning, 0.0) << "the tape runs";
    EXPECT_GT(laterPosition, firstRunning) << "and its position moves on";
    // Comparing whole sets finds a meter too many as well as one too few.
    EXPECT_EQ(indices[limiter], (std::set<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 })) << "BM_LIM2 reads 10 meters";
    EXPECT_EQ(indices[tape], (std::set<int> { 0, 1, 2, 3 }));

    // Stop: the readings report it stopped.
    ASSERT_TRUE(client->send(setControl(tape, 2, 1.0f)));
    // The command is handled on the server's side at some later moment, so its state is polled
    // instead of read once.
    EXPECT_TRUE(waitUntil([&] { return server.tapeReadings(tape)[3] == 0.0; }));
    EXPECT_EQ(server.refusedCount(), 0);
}

//==============================================================================
// Faults, byte for byte as the client's socket receives them.
TEST_F(FakeAudioServerTest, FaultsAsSeenOnTheWire)
{
    auto client = grantedClient();
    ASSERT_TRUE(server.waitForConnections(1, timeoutMs));

    {
        SCOPED_TRACE("unknown id: an envelope of field 1 alone");
        // An id below 128 fits into a single byte, so the payload has two bytes and the frame ten.
        // next() would hide the exact bytes, hence readRaw().
        ASSERT_TRUE(server.sendUnknownId(72));
        EXPECT_EQ(client->readRaw(10), (std::vector<juce::uint8> { 0x2C, 0x9E, 0xB4, 0xF2, 2, 0, 0, 0, 0x08, 72 }));
    }
    {
        SCOPED_TRACE("zero-length frame, then a normal one");
        ASSERT_TRUE(server.sendZeroLengthFrame());
        EXPECT_EQ(client->readRaw(8), (std::vector<juce::uint8> { 0x2C, 0x9E, 0xB4, 0xF2, 0, 0, 0, 0 }));
        // A regular message straight after the empty frame shows that the stream is still aligned.
        ASSERT_TRUE(server.sendStatusNow());
        EXPECT_EQ(client->next().id(), msg_base::STATUS_RSP);
    }
    {
        SCOPED_TRACE("wrong magic around a valid payload");
        ASSERT_TRUE(server.sendWrongMagic());
        // Read by hand, because next() would stop at the foreign magic and leave the payload in
        // the stream for the following block.
        const auto header = client->readRaw(8);
        ASSERT_EQ(header.size(), 8u);
        EXPECT_EQ(juce::ByteOrder::littleEndianInt(header.data()), 0xDEADBEEFu);
        const auto length = juce::ByteOrder::littleEndianInt(header.data() + 4);
        msg_base m;
        const auto payload = client->readRaw(length);
        EXPECT_TRUE(m.ParseFromArray(payload.data(), (int) payload.size()));
        EXPECT_EQ(m.id(), msg_base::PING_RSP);
    }
    {
        SCOPED_TRACE("oversize header with no payload");
        // Only the header is sent, so exactly eight bytes are read. A client that believed the
        // length would wait for a payload that does not come.
        ASSERT_TRUE(server.sendOversizeHeader());
        const auto header = client->readRaw(8);
        ASSERT_EQ(header.size(), 8u);
        EXPECT_EQ(juce::ByteOrder::littleEndianInt(header.data()), pwtest::peerFrameMagic);
        EXPECT_EQ(juce::ByteOrder::littleEndianInt(header.data() + 4), (juce::uint32) pwtest::peerMaxPayloadBytes + 1);
        // As a signed 32-bit number this length is negative, which next() rejects as well; a
        // reader that compares signed values with an upper limit alone would let it through.
        ASSERT_TRUE(server.sendOversizeHeader(0x80000000u));
        const auto negative = client->readRaw(8);
        ASSERT_EQ(negative.size(), 8u);
        EXPECT_EQ(juce::ByteOrder::littleEndianInt(negative.data() + 4), 0x80000000u);
    }
    {
        SCOPED_TRACE("garbage");
        ASSERT_TRUE(server.sendGarbage(1000, 7));
        // Exactly as many bytes as were sent, which leaves the stream aligned for the second
        // batch.
        const auto first = client->readRaw(1000);
        EXPECT_EQ(first.size(), 1000u);
        ASSERT_TRUE(server.sendGarbage(1000, 7));
        EXPECT_EQ(client->readRaw(1000), first) << "the same seed gives the same bytes";
    }
    {
        SCOPED_TRACE("drop");
        // This block has to be last, since it ends the connection the others share. With no client
        // left, a send reports false.
        ASSERT_TRUE(server.dropConnection());
        EXPECT_TRUE(client->waitForEnd());
        EXPECT_TRUE(server.waitForNoOpenConnections(timeoutMs));
        EXPECT_FALSE(server.sendStatusNow());
    }
}

TEST_F(FakeAudioServerTest, StalledReadingBlocksTheClientUntilResumed)
{
    server.setEchoAudio(false);
    auto client = grantedClient();
    // Reading is stalled only after the handshake, because the server must still read CONN_REQ to
    // grant it.
    server.setStallReading(true);

    // A small send buffer makes the client's writes block sooner.
    int small = 16384;
    ::setsockopt(client->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    ::fcntl(client->fd, F_SETFL, ::fcntl(client->fd, F_GETFL, 0) | O_NONBLOCK);

    // Write whole frames until the socket refuses more; the server must not read them.
    const auto frameBytes = [&]
    {
        // A payload of 16000 bytes makes each frame nearly as large as the requested buffer, so
        // the 4000 rounds below allow some 64 MB before the test decides that writes do not block.
        const auto bytes = audio(0, std::string(16000, 'x')).SerializeAsString();
        return pwtest::makeFrame(bytes.data(), bytes.size());
    }();
    int framesWritten = 0;
    size_t partial = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const auto n = ::send(client->fd, frameBytes.data(), frameBytes.size(), MSG_NOSIGNAL);
        // Both names are checked, as POSIX allows them to be different values for a socket that
        // cannot take more.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        ASSERT_GT(n, 0);
        if ((size_t) n < frameBytes.size())
        {
            // Part of a frame is already on its way. Its remainder has to be the very next thing
            // written, or the server would read the start of a new frame as payload.
            partial = (size_t) n;
            break;
        }
        ++framesWritten;
    }
    ASSERT_LT(framesWritten, 4000) << "the client's writes never blocked";
    // The bytes wait in the socket buffers; a server that still read them would have recorded
    // messages by now.
    EXPECT_EQ(server.count(msg_base::AUDIO), 0);

    // Finish the cut frame blocking, then let the server read everything.
    ::fcntl(client->fd, F_SETFL, ::fcntl(client->fd, F_GETFL, 0) & ~O_NONBLOCK);
    // Reading resumes before the rest of the frame is sent. The socket blocks again, so in the
    // other order sendRaw() would wait for space that nobody makes.
    server.setStallReading(false);
    if (partial > 0)
    {
        ASSERT_TRUE(client->sendRaw(frameBytes.data() + partial, frameBytes.size() - partial));
        ++framesWritten;
    }
    // Each frame that was written must arrive, the completed one included, which shows that the
    // stall delays data and loses none.
    EXPECT_TRUE(server.waitFor(msg_base::AUDIO, framesWritten, 20000));
    expectNothingBeforePing(*client);
}

TEST_F(FakeAudioServerTest, BadInputFromTheClientIsRecorded)
{
    {
        SCOPED_TRACE("payload that does not parse");
        PlainClient client(server.port());
        // The bytes cannot be parsed as a message: each has the continuation bit set, so the first
        // number in it does not end. The frame around them is correct, so this is a bad payload
        // and not a framing error.
        const juce::uint8 junk[] = { 0xFF, 0xFF, 0xFF };
        const auto frame = pwtest::makeFrame(junk, sizeof(junk));
        client.sendRaw(frame.data(), frame.size());
        ASSERT_TRUE(server.waitFor([](const std::vector<pwtest::ReceivedMessage>& r) { return ! r.empty(); }, timeoutMs));
        EXPECT_FALSE(server.received().front().parsed);
        EXPECT_EQ(server.received().front().payloadBytes, 3u);
        EXPECT_EQ(server.received().front().payloadHex(), "FF FF FF"); // kept as it came
    }

    struct Case
    {
        const char* name;
        juce::uint32 magic, length;
        const char* error;
    };
    const Case cases[] = {
        { "wrong magic", 0x12345678u, 2, "wrong magic" },
        { "oversize", pwtest::peerFrameMagic, 0x7FFFFFFFu, "oversize" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlainClient client(server.port());
        // A frame without payload is a bare header, and its four length bytes are then
        // overwritten, lowest first: length 2 becomes 02 00 00 00.
        auto header = pwtest::makeFrame(nullptr, 0, c.magic);
        for (int i = 0; i < 4; ++i)
            header[(size_t) (4 + i)] = (juce::uint8) (c.length >> (8 * i));
        // No payload follows, so the server has to reject the link on the header alone.
        client.sendRaw(header.data(), header.size());
        EXPECT_TRUE(client.waitForEnd()) << "the server closes a link whose framing broke";
        // The list grows over both cases, but each looks for words of its own.
        EXPECT_TRUE(server.framingErrors().joinIntoString("|").contains(c.error));
    }

    // A zero-length frame from the client is skipped, not an error.
    PlainClient client(server.port());
    const auto empty = pwtest::makeFrame(nullptr, 0);
    client.sendRaw(empty.data(), empty.size());
    expectNothingBeforePing(client);
}

TEST_F(FakeAudioServerTest, RecordsTellConnectionsApartInArrivalOrder)
{
    PlainClient a(server.port());
    // Waiting for the first connection before opening the second fixes the numbers: a is 1 and b
    // is 2. Without the wait the server could accept them in an order the test does not know.
    ASSERT_TRUE(server.waitForConnections(1, timeoutMs));
    PlainClient b(server.port());
    ASSERT_TRUE(server.waitForConnections(2, timeoutMs));

    a.send(connReq("a@example.com"));
    // Reading the answer means that a's request is recorded before b's is sent, so the order
    // checked below is certain.
    a.next();
    b.send(connReq("b@example.com"));
    b.next();

    const auto reqs = server.received(msg_base::CONN_REQ);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].connection, 1);
    EXPECT_EQ(reqs[0].message->conn_req().email(), "a@example.com");
    EXPECT_EQ(reqs[1].connection, 2);
    EXPECT_LE(reqs[0].receivedMs, reqs[1].receivedMs);
    EXPECT_EQ(server.openConnections(), 2);

    server.clearReceived();
    // Clearing drops the records and leaves the connections open.
    EXPECT_EQ(server.count(msg_base::CONN_REQ), 0);
}

// Each account gets its own rack back, whichever account configured last; the status
// of a connection prices and marks only its own account's units.
TEST_F(FakeAudioServerTest, RacksAreKeptPerAccount)
{
    server.setRememberRack(true);
    using Rows = std::vector<std::pair<int, int>>;
    auto configure = [](const Rows& rows) {
        auto m = envelope(msg_base::CONFIGURE);
        for (const auto& [l, r] : rows)
        {
            auto* row = m.mutable_configure()->add_rows();
            row->set_left(l);
            row->set_right(r);
        }
        return m;
    };
    auto rowsOf = [](const msg_base& m) {
        Rows rows;
        for (const auto& r : m.configure().rows())
            rows.emplace_back(r.left(), r.right());
        return rows;
    };
    // Like grantedClient(), but for an account of the caller's choice.
    auto granted = [&](const std::string& email) {
        auto c = std::make_unique<PlainClient>(server.port());
        EXPECT_TRUE(c->connected);
        c->send(connReq(email));
        EXPECT_TRUE(c->next().conn_rsp().granted()) << email;
        return c;
    };
    auto usedByMe = [&](PlainClient& c) {
        // Periodic reports are off, so a status is requested from the server for the single client
        // that is open at this point.
        EXPECT_TRUE(server.sendStatusNow());
        const auto s = c.nextOf(msg_base::STATUS_RSP);
        EXPECT_EQ(s.id(), msg_base::STATUS_RSP);
        std::set<int> ids;
        for (const auto& e : s.status_rsp().equip_status())
            if (e.usage() == ClientAudio::equip_status::USED_BY_ME)
                ids.insert(e.equip_id());
        return ids;
    };
    const Rows rackA { { 1, 1 }, { 2, 2 } }, rackB { { 3, 3 } };

    {
        auto a = granted("a@example.com");
        ASSERT_TRUE(a->send(configure(rackA)));
        // Waits until the server has handled CONFIGURE; the status asked for next would otherwise
        // show the rack from before.
        expectNothingBeforePing(*a);
        EXPECT_EQ(usedByMe(*a), (std::set<int> { 1, 2 }));
    }
    // The first client closed its socket at the end of the block. The server must have noticed
    // before the next account connects, so that the two are not served side by side.
    ASSERT_TRUE(server.waitForNoOpenConnections(timeoutMs));

    {
        // Another account starts empty: account a's rack stays a's.
        auto b = granted("b@example.com");
        // An empty CONFIGURE is how a client with nothing in its rack announces itself. The server
        // answers with a CONFIGURE if it remembers a rack for the account, and for b it has none
        // yet.
        ASSERT_TRUE(b->send(configure({})));
        expectNothingBeforePing(*b);
        EXPECT_TRUE(usedByMe(*b).empty());
        ASSERT_TRUE(b->send(configure(rackB)));
        expectNothingBeforePing(*b);
        EXPECT_EQ(usedByMe(*b), (std::set<int> { 3 }));
    }
    ASSERT_TRUE(server.waitForNoOpenConnections(timeoutMs));

    // The first address differs from the earlier one in upper and lower case only and must still
    // get rack A back.
    const std::pair<std::string, Rows> returns[] = { { "A@Example.com", rackA }, { "b@example.com", rackB } };
    for (const auto& [email, rack] : returns)
    {
        SCOPED_TRACE(email);
        auto c = granted(email);
        ASSERT_TRUE(c->send(configure({})));
        const auto back = c->nextOf(msg_base::CONFIGURE);
        ASSERT_EQ(back.id(), msg_base::CONFIGURE);
        // The rows come back with both sides and in the order in which they were configured.
        EXPECT_EQ(rowsOf(back), rack);
        EXPECT_EQ(server.configuredRack(juce::String(email)), rack);
    }
}

namespace
{
// Starts the program and reads the port from its first line; 0 when none comes.
int startProgram(juce::ChildProcess& process, juce::StringArray args)
{
    // The program's path goes in front, since the list handed to the process starts with the
    // executable. The list is a copy, so the caller's arguments stay as they are.
    args.insert(0, FAKE_AUDIO_SERVER_PATH);
    if (! process.start(args))
        return 0;

    juce::String out;
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! out.containsChar('\n') && process.isRunning() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        char buf[1]; // the pipe read waits for the whole buffer: one byte at a time
        if (process.readProcessOutput(buf, sizeof(buf)) == 1)
            out += juce::String(buf, 1);
    }
    // The line holds the bare number, so "40123" gives 40123. Without any output the result is 0,
    // which the callers reject.
    return out.trim().getIntValue();
}
}

TEST(FakeAudioServerProgram, ServesTheRackItWasGiven)
{
    const auto dir = pwtest::scratchDir("program-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    const auto rack = dir.getChildFile("rack.json");
    rack.replaceWithText(R"({"server_name":"Room B","units":[{"model":"EQ_X","equip_id":11}]})");

    struct Case
    {
        const char* name;
        juce::StringArray args;
        bool granted;
        std::string text; // server name, or the refusal reason
        int units;
    };
    // Port 0 asks for a free port, and the program prints the one it got. The first case expects
    // the 102 units of demoRack, not the smaller set of the fixture's default grant.
    const Case cases[] = {
        { "demo rack", { "--status-ms", "0" }, true, FakeAudioServer::demoServerName().toStdString(), (int) FakeAudioServer::demoRack().size() },
        { "rack file", { "--units", rack.getFullPathName(), "--port", "0" }, true, "Room B", 1 },
        { "refusal", { "--refuse", "banned" }, false, "banned", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::ChildProcess process;
        const int port = startProgram(process, c.args);
        ASSERT_GT(port, 0);

        PlainClient client(port);
        ASSERT_TRUE(client.connected);
        client.send(connReq());
        const auto rsp = client.next().conn_rsp();
        EXPECT_EQ(rsp.granted(), c.granted);
        // A refusal puts its reason into info, a grant its name into server_name; one column of
        // the table serves for both.
        EXPECT_EQ(c.granted ? rsp.server_name() : rsp.info(), c.text);
        EXPECT_EQ(rsp.equip_size(), c.units);
        // The program would go on serving, so it is ended here before the next case starts
        // another.
        process.kill();
    }
}

// The factory presets the program writes for its rack (tools/run-local.sh puts them in
// place): the "DualMono" element of the served server's name offers each two units of
// one model that the grant holds, the demo rack's two UA_1176 with a parameter list each.
TEST(FakeAudioServerProgram, WritesFactoryPresetsThatOfferItsPairs)
{
    const auto dir = pwtest::scratchDir("presets-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    // Three units share the model EQ_X: 11 and 13 make a pair and 14 is left over. EQ_Y occurs
    // once and must not appear in any pair.
    const auto rack = dir.getChildFile("rack.json");
    rack.replaceWithText(R"({"server_name":"Room B","units":[{"model":"EQ_X","equip_id":11},{"model":"EQ_Y","equip_id":12},)"
                         R"({"model":"EQ_X","equip_id":13,"short_name":"EQ_X_2"},{"model":"EQ_X","equip_id":14}]})");

    struct Case
    {
        const char* name;
        juce::StringArray args;
        juce::String server;
        std::vector<std::pair<int, int>> pairs;
    };
    const Case cases[] = {
        { "demo rack", {}, FakeAudioServer::demoServerName(), { { 15, 102 } } },
        { "rack file", { "--units", rack.getFullPathName() }, "Room B", { { 11, 13 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The subdirectory does not exist yet, so the program has to create it before it can write
        // the file.
        const auto presets = dir.getChildFile(juce::String(c.name).replaceCharacter(' ', '-')).getChildFile("presets.xml");
        auto args = c.args;
        args.addArray({ "--factory-presets", presets.getFullPathName(), "--status-ms", "0", "--no-demo-files" });
        juce::ChildProcess process;
        const int port = startProgram(process, args);
        ASSERT_GT(port, 0);
        PlainClient client(port);
        ASSERT_TRUE(client.connected);
        client.send(connReq());
        const auto rsp = client.next().conn_rsp();
        ASSERT_TRUE(rsp.granted());
        // The grant is all that is needed from the process. The file is read after it has ended,
        // so it must have been written by the time a client was served.
        process.kill();

        std::map<int, ClientAudio::equip_info> granted;
        for (const auto& u : rsp.equip())
            granted[u.equip_id()] = u;
        const auto top = juce::parseXML(presets);
        ASSERT_NE(top, nullptr);
        // Looked up by the name from the grant and not the expected one: a client can find its
        // presets only if the two agree.
        auto* server = top->getChildByAttribute("name", rsp.server_name());
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->getStringAttribute("name"), c.server);
        auto* dual = server->getChildByName("DualMono");
        ASSERT_NE(dual, nullptr);
        std::vector<std::pair<int, int>> pairs;
        for (auto* pair : dual->getChildIterator())
        {
            const int left = pair->getIntAttribute("left"), right = pair->getIntAttribute("right");
            pairs.emplace_back(left, right);
            // Each count is 0 or 1, so 2 means that both ids were granted. The check stands before
            // the lookups below, which would silently create empty units for unknown ids.
            ASSERT_EQ(granted.count(left) + granted.count(right), 2u) << left << "/" << right;
            EXPECT_EQ(granted[left].model(), granted[right].model());
            // Different short names give the two halves of a pair separate parameter lists.
            EXPECT_NE(granted[left].short_name(), granted[right].short_name());
        }
        EXPECT_EQ(pairs, c.pairs);
    }

    const auto demo = FakeAudioServer::demoRack();
    ASSERT_EQ(demo.size(), 102u);
    // Units are stored in id order from 1, so index 14 is id 15 and index 101 is id 102, the pair
    // expected above.
    EXPECT_EQ(demo[14].short_name(), "UA_1176_1");
    EXPECT_EQ(demo[101].short_name(), "UA_1176_2");
    EXPECT_EQ(pwtest::controlsOfInstance("UA_1176_1"), 12);
    EXPECT_EQ(pwtest::controlsOfInstance("UA_1176_2"), 12);
}

TEST(FakeAudioServerProgram, RejectsBadArguments)
{
    // One example for each kind of mistake: a path that cannot be written, an option without its
    // value, a value that is not a number, an unknown option and a file that does not exist.
    for (const juce::StringArray& args : { juce::StringArray { "--factory-presets", "/proc/no/such/presets.xml" },
                                           juce::StringArray { "--port" }, juce::StringArray { "--port", "http" },
                                           juce::StringArray { "--colour", "red" }, juce::StringArray { "--units", "/no/such/rack.json" } })
    {
        SCOPED_TRACE(args.joinIntoString(" "));
        juce::ChildProcess process;
        juce::StringArray all(FAKE_AUDIO_SERVER_PATH);
        all.addArray(args);
        ASSERT_TRUE(process.start(all));
        // With good arguments the program keeps serving, so one that wrongly accepted these would
        // fail here on the time limit and not on the exit code.
        ASSERT_TRUE(process.waitForProcessToFinish(timeoutMs));
        EXPECT_NE(process.getExitCode(), 0u);
    }
}

// The program prints what its units hear, MIDI in hex, and each refusal, on standard
// error; its full rack's units offer their types' meters.
TEST(FakeAudioServerProgram, PrintsMidiAndRefusals)
{
    juce::ChildProcess process;
    // Meter and status reports are turned off, so the output stays short and next() sees only the
    // grant.
    const int port = startProgram(process, { "--meters-ms", "0", "--status-ms", "0", "--no-demo-files" });
    ASSERT_GT(port, 0);
    PlainClient client(port);
    ASSERT_TRUE(client.connected);
    client.send(connReq());
    const auto rsp = client.next().conn_rsp();
    ASSERT_TRUE(rsp.granted());
    // The unit's id is taken from the grant, so this test does not depend on its place in the
    // rack. Zero means that it was not found, as ids start at 1.
    int bricId = 0;
    for (const auto& u : rsp.equip())
    {
        EXPECT_EQ(u.num_meters(), pwtest::metersOfType(u.model())) << u.model();
        if (u.model() == "BRIC_M7")
            bricId = u.equip_id();
    }
    ASSERT_GT(bricId, 0);

    auto bad = bricSettings();
    // The byte is changed after the check value was filled in, but the unit reports the data byte
    // first, as in the test of the units themselves.
    bad[30] = 0x90;
    // Begins and ends correctly and is far too short, so the length is what the unit has to name.
    client.send(midi(bricId, { 0xf0, 0x00, 0xf7 }));
    client.send(midi(bricId, bad));
    client.send(controls(999, { 1 }));
    const juce::String id(bricId);
    // Each line must turn up somewhere in the output; neither the order nor other lines in between
    // matter.
    const juce::StringArray wanted { "MIDI_CMD equip " + id + " bytes 3: F0 00 F7",
                                     "refused MIDI_CMD equip " + id + ": a message of 3 bytes",
                                     "refused MIDI_CMD equip " + id + ": data byte 30 is 0x90",
                                     "CONTROLS equip 999: 1=0.5", "refused CONTROLS equip 999: unknown unit" };
    juce::String out;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 30000;
    auto allThere = [&] {
        for (const auto& w : wanted)
            if (! out.contains(w))
                return false;
        return true;
    };
    while (! allThere() && process.isRunning() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        char buf[1];
        // The whole text is searched again after each byte, which is cheap for these few lines and
        // works wherever a read happens to split them.
        if (process.readProcessOutput(buf, sizeof(buf)) == 1)
            out += juce::String(buf, 1);
    }
    // On failure the complete output is printed, so a line that is worded differently can be seen
    // at once.
    EXPECT_TRUE(allThere()) << out;
    process.kill();
}
