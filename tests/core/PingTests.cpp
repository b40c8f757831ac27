// The round-trip filter and the reply burst; PING_REQ goes out past the send queue.
#include "LogCapture.h"
#include "FakeAudioServer.h"
#include "FramedConnection.h"
#include "Ping.h"
#include "Sender.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace
{
using pwtest::LogCapture;

TEST(PingFilter, FirstSampleReseedsOnlyWhenFarFromTheSeed)
{
    struct Case
    {
        int seed, offset, measured;
        int expectRtd;
        bool expectReseeded;
    };
    const Case cases[] = {
        { 100, 0, 180, 180, true },     // ten times 180
        { 100, 0, 140, 104, false },    // (9 x 100 + 140) / 10
        { 100, 0, 150, 105, false },    // exactly 50 away is not far
        { 100, 0, 49, 49, true },       // far below
        { 100, 20, 160, 104, false },   // the offset comes off first: 140
        { 0, 30, 10, 0, false },        // below the offset: 0
    };
    for (const auto& c : cases)
    {
        Ping ping(nullptr);
        ping.resetHistory(c.seed);
        ping.setOffset(c.offset);
        EXPECT_TRUE(ping.isArmed());
        EXPECT_EQ(c.expectRtd, ping.addSample(c.measured)) << c.measured;
        EXPECT_EQ(c.expectRtd, ping.getFilteredRtd());
        EXPECT_EQ(c.expectReseeded, ping.wasReseeded()) << c.measured;
        EXPECT_FALSE(ping.isArmed());
    }
}

TEST(PingFilter, LaterSamplesAverageTheLastTenAndNeverReseed)
{
    Ping ping(nullptr);
    ping.resetHistory(100);
    EXPECT_EQ(280, ping.addSample(280));   // reseeds: history all 280
    EXPECT_TRUE(ping.wasReseeded());

    EXPECT_EQ(262, ping.addSample(100));   // (9 x 280 + 100) / 10
    EXPECT_FALSE(ping.wasReseeded());      // cleared by the next call
    for (int i = 0; i < 9; ++i)
        ping.addSample(100);
    EXPECT_EQ(100, ping.getFilteredRtd()); // the 280s have left the ring

    ping.addSample(105);
    EXPECT_EQ(100, ping.getFilteredRtd()); // 1005 / 10, remainder dropped

    ping.resetHistory(60);
    EXPECT_EQ(60, ping.getFilteredRtd());
    EXPECT_FALSE(ping.isArmed());          // a reseed does not re-arm
    EXPECT_EQ(60 + (400 - 60) / 10, ping.addSample(400));
}

TEST(PingBurst, TenRepliesGiveNineRoundTripsThenNothingChanges)
{
    LogCapture log;
    Ping ping(nullptr);
    EXPECT_EQ(0.0f, ping.logAverage());

    const auto start = ping.getSendTime();
    for (int reply = 1; reply <= 10; ++reply)
    {
        const bool last = ping.handleReply(ping.getSendTime() + (juce::uint32) (10 * reply));
        EXPECT_EQ(reply == 10, last) << reply;
        EXPECT_EQ(reply, ping.getReplyCount());
    }
    ASSERT_EQ(9u, ping.getRoundTrips().size());
    EXPECT_EQ(20, ping.getRoundTrips().front());   // the first reply only starts the timing
    EXPECT_EQ(100, ping.getRoundTrips().back());
    EXPECT_GE(ping.getSendTime(), start);

    EXPECT_FALSE(ping.handleReply(ping.getSendTime() + 5000));
    EXPECT_EQ(10, ping.getReplyCount());
    EXPECT_EQ(9u, ping.getRoundTrips().size());
    EXPECT_FLOAT_EQ(60.0f, ping.logAverage());
    EXPECT_TRUE(log.contains(" ping, avg rsp time: 60"));
}

class TestLink : public FramedConnection
{
public:
    TestLink() : FramedConnection(false) {}
    ~TestLink() override { disconnect(); }

protected:
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived(const juce::MemoryBlock&) override {}
};

TEST(PingBurst, RequestsBypassTheSendQueue)
{
    LogCapture log;
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start(0));
    TestLink link;
    ASSERT_TRUE(link.connectToSocket("127.0.0.1", server.port(), 5000));
    ASSERT_TRUE(server.waitForConnections(1, 10000));

    // The Sender's thread is not running: only an immediate write can reach the server.
    auto sender = std::make_shared<Sender>(link);
    sender->setConnected(true);

    Ping ping(sender);
    ASSERT_TRUE(server.waitFor(ClientAudio::msg_base::PING_REQ, 1, 10000));
    ping.handleReply(juce::Time::getMillisecondCounter());
    ASSERT_TRUE(server.waitFor(ClientAudio::msg_base::PING_REQ, 2, 10000));

    const auto requests = server.received(ClientAudio::msg_base::PING_REQ);
    ASSERT_EQ(2u, requests.size());
    for (const auto& r : requests)
        EXPECT_EQ(r.payloadHex(), "08 0E"); // the id alone
    EXPECT_EQ(0, sender->queuedCount());
    sender->setConnected(false);
}
}
