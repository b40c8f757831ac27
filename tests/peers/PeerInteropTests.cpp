// The peers against the product's own framed connection: both sides of each link
// must agree on the bytes.
#include "FakeAudioServer.h"
#include "FakeCompanion.h"
#include "FramedConnection.h"
#include "MessageUtils.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
constexpr int timeoutMs = 10000;

// Collects what a product-side connection receives.
class RecordingConnection : public FramedConnection
{
public:
    explicit RecordingConnection(bool onMessageThread) : FramedConnection(onMessageThread) {}
    ~RecordingConnection() override { disconnect(); }

    std::function<void(RecordingConnection&)> onMade;

    std::vector<juce::MemoryBlock> payloads() const
    {
        std::lock_guard<std::mutex> l(lock);
        return received;
    }
    size_t numPayloads() const { return payloads().size(); }

    std::atomic<int> made { 0 }, lost { 0 };
    std::atomic<bool> madeOnMessageThread { false };

protected:
    void connectionMade() override
    {
        madeOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++made;
        if (onMade)
            onMade(*this);
    }
    void connectionLost() override { ++lost; }
    void messageReceived(const juce::MemoryBlock& payload) override
    {
        std::lock_guard<std::mutex> l(lock);
        received.push_back(payload);
    }

private:
    mutable std::mutex lock;
    std::vector<juce::MemoryBlock> received;
};

MessagePtr parsed(const juce::MemoryBlock& block)
{
    return parseMessage(block);
}
}

TEST(PeerInterop, ProductFramingTalksToTheFakeServer)
{
    pwtest::FakeAudioServer server;
    server.setStatusPeriodMs(0);
    ASSERT_TRUE(server.start());

    RecordingConnection client(false);
    ASSERT_TRUE(client.connectToSocket("127.0.0.1", server.port(), timeoutMs));

    auto req = makeMessage(ClientAudio::msg_base::CONN_REQ);
    req->mutable_conn_req()->set_email("me@example.com");
    ASSERT_TRUE(client.sendMessage(serialiseMessage(*req)));
    ASSERT_TRUE(pwtest::waitUntil([&] { return client.numPayloads() >= 1; }, timeoutMs));
    const auto grant = parsed(client.payloads()[0]);
    EXPECT_EQ(grant->id(), ClientAudio::msg_base::CONN_RSP);
    EXPECT_TRUE(grant->conn_rsp().granted());
    EXPECT_EQ(server.received(ClientAudio::msg_base::CONN_REQ).front().message->conn_req().email(), "me@example.com");

    // A stream round trip: ARM, audio, GO, echo.
    auto arm = makeMessage(ClientAudio::msg_base::AUDIO_CMD);
    arm->mutable_audio_cmd()->set_cmd(ClientAudio::msg_audio_cmd::ARM);
    auto go = makeMessage(ClientAudio::msg_base::AUDIO_CMD);
    go->mutable_audio_cmd()->set_cmd(ClientAudio::msg_audio_cmd::GO);
    auto data = makeMessage(ClientAudio::msg_base::AUDIO);
    data->mutable_audio()->set_channel(3);
    data->mutable_audio()->set_data(std::string(70000, '\x5a')); // more than one socket read
    ASSERT_TRUE(client.sendMessage(serialiseMessage(*arm)));
    ASSERT_TRUE(client.sendMessage(serialiseMessage(*data)));
    ASSERT_TRUE(client.sendMessage(serialiseMessage(*go)));
    ASSERT_TRUE(pwtest::waitUntil([&] { return client.numPayloads() >= 2; }, timeoutMs));
    const auto echo = parsed(client.payloads()[1]);
    EXPECT_EQ(echo->id(), ClientAudio::msg_base::AUDIO);
    EXPECT_EQ(echo->audio().channel(), 3);
    EXPECT_EQ(echo->audio().data(), data->audio().data());

    // The server dropping the link is a loss the client hears about once.
    ASSERT_TRUE(server.dropConnection());
    EXPECT_TRUE(pwtest::waitUntil([&] { return client.lost.load() == 1; }, timeoutMs));
    EXPECT_FALSE(client.isConnected());
}

TEST(PeerInterop, MessageThreadCompanionRegistersWithTheFakeListener)
{
    pwtest::FakeCompanionListener listener;
    ASSERT_TRUE(listener.start());

    // Like the companion plug-in: callbacks on the message thread, REG_REQ sent from
    // connectionMade. The waits below run on the message thread and keep it pumping.
    RecordingConnection companion(true);
    companion.onMade = [](RecordingConnection& c)
    {
        auto req = makeSourceMessage(SourceAudio::msg_base::REG_REQ);
        req->mutable_register_req()->set_name("Kick");
        req->mutable_register_req()->set_num_channels(1);
        req->mutable_register_req()->set_sample_rate(48000.0);
        c.sendMessage(serialiseMessage(*req));
    };
    ASSERT_TRUE(companion.connectToSocket("127.0.0.1", listener.port(), timeoutMs));
    ASSERT_TRUE(listener.log().waitFor(SourceAudio::msg_base::REG_REQ, 1, timeoutMs));
    EXPECT_TRUE(companion.madeOnMessageThread.load());
    EXPECT_EQ(listener.registeredName(1), "Kick");

    ASSERT_TRUE(pwtest::waitUntil([&] { return companion.numPayloads() >= 1; }, timeoutMs));
    const auto rsp = parseSourceMessage(companion.payloads()[0]);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->id(), SourceAudio::msg_base::REG_RSP);
    EXPECT_EQ(rsp->register_rsp().name(), "Kick");
    EXPECT_EQ(rsp->register_rsp().source_id(), 1);
    companion.disconnect();
}

namespace
{
// A product-side listener that answers every REG_REQ with the name it asked for.
class EchoingSourceServer : public FramedConnectionServer
{
public:
    ~EchoingSourceServer() override
    {
        stop();
        std::lock_guard<std::mutex> l(lock);
        for (auto& c : connections)
            c->disconnect();
    }

    class Conn : public RecordingConnection
    {
    public:
        Conn() : RecordingConnection(false) {}

    protected:
        void messageReceived(const juce::MemoryBlock& payload) override
        {
            RecordingConnection::messageReceived(payload);
            auto m = parseSourceMessage(payload);
            if (m == nullptr || m->id() != SourceAudio::msg_base::REG_REQ)
                return;
            auto rsp = makeSourceMessage(SourceAudio::msg_base::REG_RSP);
            rsp->mutable_register_rsp()->set_name(m->register_req().name());
            rsp->mutable_register_rsp()->set_source_id(7);
            sendMessage(serialiseMessage(*rsp));
        }
    };

    size_t firstPayloadCount() const
    {
        std::lock_guard<std::mutex> l(lock);
        return connections.empty() ? 0 : connections[0]->numPayloads();
    }

    std::vector<juce::MemoryBlock> firstPayloads() const
    {
        std::lock_guard<std::mutex> l(lock);
        return connections.empty() ? std::vector<juce::MemoryBlock>() : connections[0]->payloads();
    }

protected:
    FramedConnection* createConnectionObject() override
    {
        std::lock_guard<std::mutex> l(lock);
        connections.push_back(std::make_unique<Conn>());
        return connections.back().get();
    }

private:
    mutable std::mutex lock;
    std::vector<std::unique_ptr<Conn>> connections;
};
}

TEST(PeerInterop, FakeCompanionTalksToTheProductListener)
{
    EchoingSourceServer server;
    ASSERT_TRUE(server.beginWaitingForSocket(0, "127.0.0.1"));
    ASSERT_GT(server.getBoundPort(), 0);

    pwtest::FakeCompanionClient client;
    ASSERT_TRUE(client.connect(server.getBoundPort()));
    ASSERT_TRUE(client.sendRegister("Snare", 2, 44100.0));
    ASSERT_TRUE(client.waitForRegistration(1, timeoutMs));
    EXPECT_EQ(client.registeredName(), "Snare");
    EXPECT_EQ(client.sourceId(), 7);

    const float samples[] = { 0.25f, -0.5f };
    ASSERT_TRUE(client.sendAudio(1, samples, 2, 1000));
    ASSERT_TRUE(pwtest::waitUntil([&] { return server.firstPayloadCount() >= 2; }, timeoutMs));
    const auto audio = parseSourceMessage(server.firstPayloads()[1]);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->audio().chan(), 1);
    ASSERT_EQ(audio->audio().samples_size(), 2);
    EXPECT_FLOAT_EQ(audio->audio().samples(1), -0.5f);
    EXPECT_EQ(audio->audio().daw_sample_number(), 1000);
}
