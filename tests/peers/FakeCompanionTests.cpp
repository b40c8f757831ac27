// Both fakes of the local source link talking to each other.
#include "FakeCompanion.h"

#include <gtest/gtest.h>

using SourceAudio::msg_base;
using pwtest::FakeCompanionClient;
using pwtest::FakeCompanionListener;

namespace
{
// Every wait given this limit is expected to succeed, so its length only shows when something
// fails.
constexpr int timeoutMs = 10000;

// GoogleTest builds a new fixture for each test, so every test has its own listener on a free port
// and connection ids start again at 1.
class FakeCompanionTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp skips the test body, so no test runs against a listener that did
    // not start.
    void SetUp() override { ASSERT_TRUE(listener.start()); }

    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. The
    // client is returned even when a step failed.
    std::unique_ptr<FakeCompanionClient> registered(const juce::String& name, int channels = 2, int expectedResponses = 1)
    {
        auto c = std::make_unique<FakeCompanionClient>();
        EXPECT_TRUE(c->connect(listener.port()));
        EXPECT_TRUE(c->sendRegister(name, channels, 48000.0));
        EXPECT_TRUE(c->waitForRegistration(expectedResponses, timeoutMs));
        return c;
    }

    FakeCompanionListener listener;
};
}

TEST_F(FakeCompanionTest, RegistrationGivesUniqueNamesAndIds)
{
    // Each call waits for its reply before the next client connects, so ids 1, 2 and 3 follow the
    // order of these calls.
    auto first = registered("Source");
    auto second = registered("Source");
    auto third = registered("Source");
    EXPECT_EQ(first->registeredName(), "Source");
    EXPECT_EQ(second->registeredName(), "Source (2)");
    EXPECT_EQ(third->registeredName(), "Source (3)");
    EXPECT_EQ(first->sourceId(), 1);
    EXPECT_EQ(third->sourceId(), 3);

    // A name becomes free again when its connection is gone.
    first->disconnect();
    // The listener notices the loss on its own time. Registering before it has cleared the name
    // could still find "Source" taken.
    ASSERT_TRUE(pwtest::waitUntil([&] { return listener.registeredName(1).isEmpty(); }, timeoutMs));
    // The name is reused but the id is not: connection 1 is gone, and the new one still gets 4.
    auto fourth = registered("Source");
    EXPECT_EQ(fourth->registeredName(), "Source");
    EXPECT_EQ(fourth->sourceId(), 4);

    // Re-registering keeps the connection's id and frees the old name.
    ASSERT_TRUE(second->sendRegister("Bass", 1, 44100.0));
    // The count covers the client's whole life: reply 1 came inside registered(), so the answer to
    // "Bass" is number 2.
    ASSERT_TRUE(second->waitForRegistration(2, timeoutMs));
    EXPECT_EQ(second->registeredName(), "Bass");
    EXPECT_EQ(second->sourceId(), 2);
    EXPECT_EQ(listener.registeredName(2), "Bass");

    // Four first registrations plus the one for "Bass" make five, and the newest came over
    // connection 2.
    const auto reqs = listener.log().withId(msg_base::REG_REQ);
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs.back().connection, 2);
    EXPECT_EQ(reqs.back().message->register_req().num_channels(), 1);
    EXPECT_DOUBLE_EQ(reqs.back().message->register_req().sample_rate(), 44100.0);
}

TEST_F(FakeCompanionTest, RegisterRequestOnTheWireHasNoIdField)
{
    // A protobuf tag is the field number times 8 plus the wire type, so 0x12 (2 * 8 + 2) is field
    // 2 with a length. The message starts right there, with no id tag ahead of it.
    const auto bytes = pwtest::makeRegisterRequest("S", 2, 48000.0).SerializeAsString();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ((juce::uint8) bytes[0], 0x12);
}

TEST_F(FakeCompanionTest, AudioIsKeptOnlyForRegisteredChannels)
{
    FakeCompanionClient client;
    ASSERT_TRUE(client.connect(listener.port()));

    const float early[] = { 9.0f, 9.0f };
    ASSERT_TRUE(client.sendAudio(0, early, 2, 0)); // before any REG_REQ: dropped
    ASSERT_TRUE(client.sendRegister("Drums", 2, 48000.0));
    ASSERT_TRUE(client.waitForRegistration(1, timeoutMs));

    const float a[] = { 0.1f, -0.2f, 0.3f };
    const float b[] = { 0.4f };
    const float other[] = { 0.5f, 0.6f };
    ASSERT_TRUE(client.sendAudio(0, a, 3, 16380));
    ASSERT_TRUE(client.sendAudio(2, other, 2, 16380)); // chan == num_channels: dropped
    ASSERT_TRUE(client.sendAudio(-1, other, 2, 16380)); // negative: dropped
    ASSERT_TRUE(client.sendAudio(1, other, 2, 16380));
    // Continues channel 0 without a gap: the batch at 16380 held 3 samples, so this one starts at
    // 16383.
    ASSERT_TRUE(client.sendAudio(0, b, 1, 16383));

    // The log also counts batches whose samples are dropped: the early one and the five sent after
    // registering make six.
    ASSERT_TRUE(listener.log().waitFor(msg_base::AUDIO, 6, timeoutMs));
    EXPECT_EQ(listener.samples(1, 0), (std::vector<float> { 0.1f, -0.2f, 0.3f, 0.4f }));
    EXPECT_EQ(listener.samples(1, 1), (std::vector<float> { 0.5f, 0.6f }));
    EXPECT_TRUE(listener.samples(1, 2).empty());

    const auto audio = listener.log().withId(msg_base::AUDIO);
    // Index 0 is the early batch with sample number 0, so index 1 is the first one sent after
    // registering.
    EXPECT_EQ(audio[1].message->audio().daw_sample_number(), 16380);
    EXPECT_EQ(audio.back().message->audio().daw_sample_number(), 16383);
}

TEST_F(FakeCompanionTest, SilentListenerAndDroppedLinks)
{
    listener.setAnswerRegistration(false);
    FakeCompanionClient client;
    ASSERT_TRUE(client.connect(listener.port()));
    ASSERT_TRUE(client.sendRegister("Vox", 1, 48000.0));
    // No reply will come to wait for, so the listener's log has to tell when the request has
    // arrived.
    ASSERT_TRUE(listener.log().waitFor(msg_base::REG_REQ, 1, timeoutMs));
    EXPECT_EQ(listener.registeredName(1), "Vox");
    EXPECT_EQ(client.log().count(msg_base::REG_RSP), 0);

    // Replies the listener sends by hand reach the client in order.
    auto rsp = [](const char* name)
    {
        msg_base m;
        m.set_id(msg_base::REG_RSP);
        m.mutable_register_rsp()->set_name(name);
        return m;
    };
    ASSERT_TRUE(listener.send(1, rsp("old")));
    ASSERT_TRUE(listener.send(1, rsp("new")));
    // Both replies were sent by hand, as the automatic answer is off. Waiting for the second makes
    // "new" the latest name.
    ASSERT_TRUE(client.waitForRegistration(2, timeoutMs));
    EXPECT_EQ(client.registeredName(), "new");

    ASSERT_TRUE(listener.dropConnection(1));
    EXPECT_TRUE(client.waitForDisconnect(timeoutMs));
    EXPECT_FALSE(client.sendRegister("Vox", 1, 48000.0));
    EXPECT_TRUE(listener.waitForNoOpenConnections(timeoutMs));
    EXPECT_TRUE(listener.registeredName(1).isEmpty());

    // Nothing listens on a stopped listener's port.
    const int oldPort = listener.port();
    listener.stop();
    FakeCompanionClient late;
    // Failure is the expected result here, so the limit is short.
    EXPECT_FALSE(late.connect(oldPort, "127.0.0.1", 500));
}

TEST_F(FakeCompanionTest, UnparsablePayloadIsRecordedAndIgnored)
{
    FakeCompanionClient client;
    ASSERT_TRUE(client.connect(listener.port()));
    const juce::uint8 junk[] = { 0x0A, 0x05, 0x41 }; // a string field cut short
    // Framed like any other message, so only the payload is bad and the registration after it must
    // still get through on the same connection.
    const auto frame = pwtest::makeFrame(junk, sizeof(junk));
    ASSERT_TRUE(client.sendRaw(frame.data(), frame.size()));
    ASSERT_TRUE(client.sendRegister("After", 1, 48000.0));
    ASSERT_TRUE(client.waitForRegistration(1, timeoutMs));
    EXPECT_EQ(client.registeredName(), "After");

    const auto all = listener.log().all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].parsed);
    EXPECT_TRUE(all[1].parsed);
}
