// The Sender against real sockets on loopback: a raw peer that reads (or refuses to
// read) frames byte by byte, and a framed server that parses what arrives.
#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "Sender.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Msg = ClientAudio::msg_base;
using MessagePtr = Sender::MessagePtr;

using pwtest::LogCapture;
using RawPeer = pwtest::LoopbackPeer;

bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(2);
    }
    return true;
}

// ----------------------------------------------------------------------------
// The client end of the link, as the session holds it.
class TestLink : public FramedConnection
{
public:
    TestLink() : FramedConnection(false) {}
    ~TestLink() override { disconnect(); }

    std::atomic<int> lostCount { 0 };
    juce::WaitableEvent lost { true };

protected:
    void connectionMade() override {}
    void connectionLost() override
    {
        ++lostCount;
        lost.signal();
    }
    void messageReceived(const juce::MemoryBlock&) override {}
};

// ----------------------------------------------------------------------------
MessagePtr make(Msg::id_e id)
{
    auto m = std::make_shared<Msg>();
    m->set_id(id);
    return m;
}

MessagePtr makeControl(int index)
{
    auto m = make(Msg::SET_CONTROL);
    auto* c = m->mutable_set_control();
    c->set_equip_id(17);
    c->set_index(index);
    c->set_value((float) index * 0.25f);
    return m;
}

MessagePtr makeAudio(int channel, size_t numBytes, char fill = 'a')
{
    auto m = make(Msg::AUDIO);
    auto* a = m->mutable_audio();
    a->set_channel(channel);
    a->set_data(std::string(numBytes, fill));
    return m;
}

MessagePtr makeFileData(int transferId)
{
    auto m = make(Msg::AUDIO_FILE_DATA);
    auto* d = m->mutable_audio_file_data();
    d->set_transfer_id(transferId);
    d->set_data("wv");
    return m;
}

// Big enough that the socket buffers of both ends cannot take it: a peer that does
// not read keeps the writer stuck inside this one write.
constexpr size_t stallBytes = 30u * 1024u * 1024u;

// ----------------------------------------------------------------------------
class SenderTest : public ::testing::Test
{
protected:
    // Connects the link to the raw peer and starts the Sender the way the session
    // does when the link comes up.
    void connectAndStart(RawPeer& peer)
    {
        ASSERT_TRUE(link.connectToSocket("127.0.0.1", peer.port, 5000));
        ASSERT_TRUE(peer.accept());
        sender->clearQueue();
        sender->setConnected(true);
        ASSERT_TRUE(sender->startThread());
    }

    // Queues one message that the writer cannot finish while the peer does not
    // read, and waits until the writer is inside that write (its bytes arrive).
    void stallWriter(RawPeer& peer, size_t numBytes = stallBytes)
    {
        ASSERT_TRUE(sender->send(makeAudio(0, numBytes, 's')));
        ASSERT_TRUE(waitUntil([&] { return sender->queuedCount() == 0 && peer.bytesWaiting() > 65536; }));
    }

    // The session's teardown on connection loss.
    void tearDownLink()
    {
        sender->setConnected(false);
        sender->stop();
        ASSERT_TRUE(sender->waitForThreadToExit(20000));
    }

    LogCapture log;
    TestLink link;
    std::unique_ptr<Sender> sender = std::make_unique<Sender>(link);
};

// ----------------------------------------------------------------------------
TEST_F(SenderTest, RefusesWithoutConnectionOrThreadAndNeverThrows)
{
    // Before any connection: dropped with the log line, nothing thrown.
    EXPECT_FALSE(sender->send(makeControl(1)));
    EXPECT_EQ(1, log.count(" Sender: dropping message (not connected), id=7"));

    // Flagged connected but the thread not started: dropped without a line.
    sender->setConnected(true);
    EXPECT_FALSE(sender->send(makeControl(2)));
    EXPECT_EQ(0, sender->queuedCount());

    // Writing at once with no socket fails, is logged and swallowed.
    EXPECT_FALSE(sender->sendImmediately(make(Msg::PING_REQ)));
    EXPECT_EQ(1, log.count(":0 send, Exception: send, message send failed"));

    EXPECT_FALSE(sender->send(nullptr));
    EXPECT_FALSE(sender->sendImmediately(nullptr));

    // Stopping a thread that never ran is immediate and silent.
    const auto linesBefore = log.lines().size();
    EXPECT_TRUE(sender->stop());
    EXPECT_EQ(linesBefore, log.lines().size());
}

TEST_F(SenderTest, FramesOnTheWireAreExact)
{
    RawPeer peer;
    connectAndStart(peer);

    struct Case
    {
        const char* what;
        MessagePtr message;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases {
        { "id alone", make(Msg::PING_REQ), { 0x2C, 0x9E, 0xB4, 0xF2, 0x02, 0x00, 0x00, 0x00, 0x08, 0x0E } },
        // A CONN_REQ with no member serialises to nothing: an empty frame.
        { "empty envelope", make(Msg::CONN_REQ), { 0x2C, 0x9E, 0xB4, 0xF2, 0x00, 0x00, 0x00, 0x00 } },
        // The buffer grows back from empty.
        { "after empty", make(Msg::STOP_PLAYBACK), { 0x2C, 0x9E, 0xB4, 0xF2, 0x02, 0x00, 0x00, 0x00, 0x08, 0x3E } },
        { "member set but empty", [] { auto m = make(Msg::CONN_REQ); m->mutable_conn_req(); return m; }(),
          { 0x2C, 0x9E, 0xB4, 0xF2, 0x02, 0x00, 0x00, 0x00, 0x12, 0x00 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sender->send(c.message));
        std::vector<unsigned char> got(c.bytes.size());
        ASSERT_TRUE(peer.readExactly(got.data(), (int) got.size()));
        EXPECT_EQ(c.bytes, got);
    }

    // The same through the immediate path.
    std::vector<unsigned char> got(10);
    ASSERT_TRUE(sender->sendImmediately(make(Msg::PING_REQ)));
    ASSERT_TRUE(peer.readExactly(got.data(), 10));
    EXPECT_EQ(cases[0].bytes, got);

    tearDownLink();
}

TEST_F(SenderTest, DeliversManyMessagesInOrderAndIntact)
{
    RawPeer peer;
    connectAndStart(peer);

    // Mixed sizes, so the reused buffer shrinks and grows between writes.
    constexpr int total = 3000;
    std::vector<MessagePtr> sent;
    for (int i = 0; i < total; ++i)
    {
        MessagePtr m;
        switch (i % 4)
        {
            case 0: m = makeControl(i); break;
            case 1: m = makeAudio(i % 16, (size_t) (i * 37) % 5000, (char) ('a' + i % 26)); break;
            case 2: m = make(Msg::PING_REQ); break;
            default: m = makeFileData(i); break;
        }
        sent.push_back(m);
        ASSERT_TRUE(sender->send(m));
    }

    const auto got = peer.readMessages(total);
    ASSERT_EQ((size_t) total, got.size());
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(sent[(size_t) i]->SerializeAsString(), got[(size_t) i].SerializeAsString()) << "message " << i;

    EXPECT_EQ(1, log.count(":0 send thread, start"));
    tearDownLink();
    EXPECT_EQ(1, log.count(":0 send thread, stop"));
}

TEST_F(SenderTest, ImmediateWritesNeverInterleaveWithQueuedOnes)
{
    RawPeer peer;
    connectAndStart(peer);

    // The writer is stuck in a large frame; an immediate write has to wait for it.
    ASSERT_TRUE(sender->send(makeAudio(3, 16u * 1024u * 1024u, 'q')));
    ASSERT_TRUE(waitUntil([&] { return sender->queuedCount() == 0 && peer.bytesWaiting() > 65536; }));

    std::atomic<bool> pingDone { false };
    std::atomic<bool> pingResult { false };
    std::thread pinger([&] {
        pingResult = sender->sendImmediately(make(Msg::PING_REQ));
        pingDone = true;
    });
    juce::Thread::sleep(100);
    EXPECT_FALSE(pingDone); // still waiting for the write lock

    // Meanwhile more queued traffic and more immediate writes from other threads.
    std::thread producer([&] {
        for (int i = 0; i < 500; ++i)
            sender->send(makeControl(i));
    });
    std::vector<std::thread> immediates;
    for (int t = 0; t < 4; ++t)
        immediates.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                sender->sendImmediately(makeAudio(9, 3000, 'i'));
        });

    // Every frame arrives whole: 1 big, 1 ping, 500 controls, 200 immediates.
    const auto got = peer.readMessages(702);
    producer.join();
    for (auto& t : immediates)
        t.join();
    pinger.join();

    ASSERT_EQ(702u, got.size());
    EXPECT_TRUE(pingDone && pingResult);
    EXPECT_EQ(Msg::AUDIO, got[0].id());
    EXPECT_EQ(16u * 1024u * 1024u, got[0].audio().data().size());
    EXPECT_EQ(std::string(16u * 1024u * 1024u, 'q'), got[0].audio().data());

    int controls = 0, pings = 0, audio = 0, lastIndex = -1;
    for (size_t i = 1; i < got.size(); ++i)
    {
        switch (got[i].id())
        {
            case Msg::SET_CONTROL:
                EXPECT_EQ(lastIndex + 1, got[i].set_control().index()); // queued ones keep their order
                lastIndex = got[i].set_control().index();
                ++controls;
                break;
            case Msg::PING_REQ: ++pings; break;
            case Msg::AUDIO:
                EXPECT_EQ(std::string(3000, 'i'), got[i].audio().data());
                ++audio;
                break;
            default: ADD_FAILURE() << "unexpected id " << got[i].id();
        }
    }
    EXPECT_EQ(500, controls);
    EXPECT_EQ(1, pings);
    EXPECT_EQ(200, audio);

    tearDownLink();
}

// The stream's batches (sendNowOrQueue) are written on the caller's thread when the
// queue is empty: a message queued just before a batch, which the "Sender" thread may
// already have taken out, still goes out first.
TEST_F(SenderTest, StreamBatchesKeepTheirPlaceBehindQueuedMessages)
{
    RawPeer peer;
    connectAndStart(peer);

    constexpr int rounds = 1500;
    std::thread reader;
    std::vector<Msg> got;
    reader = std::thread([&] { got = peer.readMessages(rounds * 3); });
    for (int i = 0; i < rounds; ++i)
    {
        ASSERT_TRUE(sender->send(makeControl(i)));
        std::vector<MessagePtr> batch { makeAudio(0, 700, (char) ('a' + i % 26)), makeAudio(1, 700, (char) ('a' + i % 26)) };
        EXPECT_TRUE(sender->sendNowOrQueue(batch));
        EXPECT_TRUE(batch.empty());
    }
    reader.join();

    ASSERT_EQ((size_t) rounds * 3, got.size());
    for (int i = 0; i < rounds; ++i)
    {
        const auto& control = got[(size_t) i * 3];
        ASSERT_EQ(Msg::SET_CONTROL, control.id()) << "round " << i;
        ASSERT_EQ(i, control.set_control().index());
        for (int c = 0; c < 2; ++c)
        {
            const auto& audio = got[(size_t) i * 3 + 1 + (size_t) c];
            ASSERT_EQ(Msg::AUDIO, audio.id()) << "round " << i;
            EXPECT_EQ(c, audio.audio().channel());
            EXPECT_EQ(std::string(700, (char) ('a' + i % 26)), audio.audio().data());
        }
    }
    tearDownLink();
}

// A batch never waits for a stalled write: it is queued behind it and follows it out.
// Without a link it is dropped as send drops.
TEST_F(SenderTest, StreamBatchesNeverWaitForAStalledWrite)
{
    std::vector<MessagePtr> early { makeAudio(0, 10) };
    EXPECT_FALSE(sender->sendNowOrQueue(early));
    EXPECT_TRUE(early.empty());
    EXPECT_EQ(1, log.count(" Sender: dropping message (not connected), id=9"));

    RawPeer peer;
    connectAndStart(peer);
    stallWriter(peer, 16u * 1024u * 1024u);

    std::atomic<bool> returned { false };
    std::thread stream([&] {
        std::vector<MessagePtr> batch { makeAudio(0, 100, 'x'), makeAudio(1, 100, 'y') };
        EXPECT_TRUE(sender->sendNowOrQueue(batch));
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }, 5000)) << "the batch waited for the stalled write";
    stream.join();
    EXPECT_EQ(2, sender->queuedCount());

    const auto got = peer.readMessages(3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(16u * 1024u * 1024u, got[0].audio().data().size());
    EXPECT_EQ(std::string(100, 'x'), got[1].audio().data());
    EXPECT_EQ(std::string(100, 'y'), got[2].audio().data());
    tearDownLink();
}

// A batch the full socket takes only part of: the call returns with the rest kept,
// the "Sender" thread finishes it first, and the batches and messages handed over
// after it go behind it. Checked while the peer reads nothing at all: no call waits
// for it, and once it reads every frame arrives whole, in order, once.
TEST_F(SenderTest, ABatchTheSocketTakesInPartNeverWaitsAndStaysWhole)
{
    // Small buffers at both ends: full after a few batches.
    RawPeer peer(4096);
    connectAndStart(peer);
    const int small = 16384;
    ASSERT_EQ(0, ::setsockopt(link.getRawSocketHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));

    // Each batch: two AUDIO messages whose data names the batch, each larger than one of
    // the kernel's send segments, so that a write can end inside it; every tenth batch
    // that had to queue is followed by a queued control naming it too.
    constexpr size_t messageBytes = 40000;
    const auto dataFor = [](int batch) {
        const auto text = std::to_string(batch) + ":";
        return text + std::string(messageBytes - text.size(), (char) ('a' + batch % 26));
    };
    const auto audioFor = [&](int batch, int channel) {
        auto m = makeAudio(channel, 0);
        m->mutable_audio()->set_data(dataFor(batch));
        return m;
    };
    // Batches go on until this many messages wait in the queue behind the rest that
    // the "Sender" thread cannot finish while the peer reads nothing.
    constexpr int queuedGoal = 80;
    constexpr int batchLimit = 200000;
    std::atomic<int> batches { 0 }, controls { 0 };
    std::atomic<bool> returned { false }, giveUp { false };
    std::thread stream([&] {
        for (int b = 0; b < batchLimit && sender->queuedCount() < queuedGoal && ! giveUp.load(); ++b)
        {
            std::vector<MessagePtr> batch { audioFor(b, 0), audioFor(b, 1) };
            bool here = false;
            if (! sender->sendNowOrQueue(batch, &here))
                ADD_FAILURE() << "batch " << b << " refused";
            batches = b + 1;
            if (! here && b % 10 == 0)
            {
                sender->send(makeControl(b));
                ++controls;
            }
        }
        returned = true;
    });
    // The peer has not read a byte; every call has returned all the same.
    if (! waitUntil([&] { return returned.load(); }, 10000))
    {
        giveUp = true;
        peer.close(); // fails the waiting write
        stream.join();
        FAIL() << "a call waited for the peer after " << batches.load() << " batches";
    }
    stream.join();
    EXPECT_GT(sender->queuedCount(), 0);

    const int total = 2 * batches.load() + controls.load();
    const auto got = peer.readMessages(total);
    ASSERT_EQ((size_t) total, got.size());
    int nextBatch = 0;
    for (size_t i = 0; i < got.size();)
    {
        if (got[i].id() == Msg::SET_CONTROL)
        {
            ASSERT_EQ(nextBatch - 1, got[i].set_control().index()) << "message " << i;
            ++i;
            continue;
        }
        ASSERT_LT(i + 1, got.size());
        for (int c = 0; c < 2; ++c)
        {
            const auto& m = got[i + (size_t) c];
            ASSERT_EQ(Msg::AUDIO, m.id()) << "message " << i + (size_t) c;
            EXPECT_EQ(c, m.audio().channel()) << "message " << i + (size_t) c;
            ASSERT_EQ(dataFor(nextBatch), m.audio().data()) << "message " << i + (size_t) c;
        }
        i += 2;
        ++nextBatch;
    }
    EXPECT_EQ(batches.load(), nextBatch);
    tearDownLink();
}

TEST_F(SenderTest, QueueAcceptsUpToItsLimitThenRefuses)
{
    RawPeer peer;
    connectAndStart(peer);
    stallWriter(peer);

    const auto small = makeControl(5);
    for (int i = 0; i < Sender::queueLimit; ++i)
        ASSERT_TRUE(sender->send(small)) << "message " << i;
    EXPECT_EQ(Sender::queueLimit, sender->queuedCount());

    // With exactly the limit queued one more still goes in; the next is refused.
    EXPECT_TRUE(sender->send(small));
    EXPECT_EQ(Sender::queueLimit + 1, sender->queuedCount());
    EXPECT_EQ(0, log.count(":0 send, queue full"));

    EXPECT_FALSE(sender->send(small));
    EXPECT_EQ(Sender::queueLimit + 1, sender->queuedCount());
    EXPECT_EQ(1, log.count(":0 send, queue full"));

    // Stopping with the writer stuck: reported, the socket is shut down, the thread
    // ends anyway.
    sender->setConnected(false);
    EXPECT_FALSE(sender->stop());
    EXPECT_EQ(1, log.count(":0 thread Sender did not exit - try disconnect"));
    EXPECT_TRUE(sender->waitForThreadToExit(20000));
    EXPECT_TRUE(link.lost.wait(20000));
}

TEST_F(SenderTest, WatchdogCutsOffAStalledWrite)
{
    sender = std::make_unique<Sender>(link, 300);
    RawPeer peer;
    connectAndStart(peer);
    stallWriter(peer);

    EXPECT_TRUE(log.waitFor(":0 send, timeout"));
    EXPECT_TRUE(log.waitFor(":0 send, Exception: send, message send failed"));
    EXPECT_TRUE(log.waitFor(":0 send thread, stop"));
    EXPECT_TRUE(sender->waitForThreadToExit(20000));
    EXPECT_TRUE(link.lost.wait(20000)); // the reader saw the socket go

    // The session's loss handling: nothing hangs, later sends are refused quietly.
    sender->setConnected(false);
    EXPECT_TRUE(sender->stop());
    EXPECT_FALSE(sender->send(makeControl(1)));
}

TEST_F(SenderTest, WatchdogStaysQuietWhileWritesFinishInTime)
{
    sender = std::make_unique<Sender>(link, 200);
    RawPeer peer;
    connectAndStart(peer);

    // Writes keep going for several watchdog periods, each one short.
    for (int round = 0; round < 10; ++round)
    {
        ASSERT_TRUE(sender->send(makeControl(round)));
        ASSERT_EQ(1u, peer.readMessages(1).size());
        juce::Thread::sleep(60);
    }
    // And the link then stays idle for longer than a period.
    juce::Thread::sleep(600);
    EXPECT_EQ(0, log.count(":0 send, timeout"));
    EXPECT_TRUE(sender->isThreadRunning());
    tearDownLink();
}

TEST_F(SenderTest, QueueEditsKeepTheOrderOfWhatStays)
{
    RawPeer peer;
    connectAndStart(peer);
    stallWriter(peer);

    const std::vector<MessagePtr> queued {
        makeAudio(0, 10), make(Msg::CONFIGURE), make(Msg::INDICATOR), makeControl(1),
        make(Msg::AUDIO_LINK_IND), makeFileData(1), make(Msg::OFFLINE_AUDIO), makeFileData(2),
        makeControl(2), makeFileData(1),
    };
    for (auto& m : queued)
        ASSERT_TRUE(sender->send(m));
    EXPECT_EQ(3, sender->countFileDataMessages());

    sender->clearAudio();
    EXPECT_EQ(1, log.count(":0 sender, clear audio - items in queue: 10"));
    EXPECT_EQ(6, sender->queuedCount());
    EXPECT_EQ(3, sender->countFileDataMessages());

    // Drop the file data of transfer 1 and queue its cancel ahead, as an upload
    // cancel does; a second cancel queues behind the first.
    EXPECT_EQ(2, sender->dropFileData(1));
    EXPECT_EQ(0, sender->dropFileData(1));
    EXPECT_EQ(1, sender->countFileDataMessages());
    EXPECT_EQ(4, sender->queuedCount());
    auto cancel = make(Msg::AUDIO_FILE_CMD);
    cancel->mutable_audio_file_cmd()->set_transfer_id(1);
    cancel->mutable_audio_file_cmd()->set_cmd(ClientAudio::msg_audio_file_cmd::CANCEL_TRANSFER);
    ASSERT_TRUE(sender->sendAhead(cancel));
    auto second = make(Msg::AUDIO_FILE_CMD);
    second->mutable_audio_file_cmd()->set_transfer_id(5);
    ASSERT_TRUE(sender->sendAhead(second));
    EXPECT_EQ(6, sender->queuedCount());

    // The same edit with a test of the caller's.
    EXPECT_EQ(1, sender->removeQueued([](const Msg& m) { return m.id() == Msg::SET_CONTROL && m.set_control().index() == 2; }));

    // Let the peer read: the stalled frame, the two cancels, then what stayed, in its
    // order.
    const auto got = peer.readMessages(6);
    ASSERT_EQ(6u, got.size());
    EXPECT_EQ(stallBytes, got[0].audio().data().size());
    EXPECT_EQ(1, got[1].audio_file_cmd().transfer_id());
    EXPECT_EQ(ClientAudio::msg_audio_file_cmd::CANCEL_TRANSFER, got[1].audio_file_cmd().cmd());
    EXPECT_EQ(5, got[2].audio_file_cmd().transfer_id());
    const std::vector<int> ids { got[3].id(), got[4].id(), got[5].id() };
    EXPECT_EQ((std::vector<int> { Msg::CONFIGURE, Msg::SET_CONTROL, Msg::AUDIO_FILE_DATA }), ids);
    EXPECT_EQ(1, got[4].set_control().index());
    EXPECT_EQ(2, got[5].audio_file_data().transfer_id());
    EXPECT_EQ(0, sender->queuedCount());

    tearDownLink();

    // A link that is down refuses the ahead entry as it refuses any other.
    EXPECT_FALSE(sender->sendAhead(make(Msg::AUDIO_FILE_CMD)));
}

TEST_F(SenderTest, PeerDroppingMidStreamEndsTheThreadCleanly)
{
    RawPeer peer;
    connectAndStart(peer);

    // A producer keeps sending while the peer goes away.
    std::atomic<bool> keepSending { true };
    std::atomic<int> refused { 0 };
    std::thread producer([&] {
        int i = 0;
        while (keepSending)
        {
            if (! sender->send(makeAudio(i % 4, 8000)))
                ++refused;
            ++i;
        }
    });

    ASSERT_EQ(10u, peer.readMessages(10).size());
    peer.close();

    EXPECT_TRUE(log.waitFor(":0 send thread, stop"));
    EXPECT_TRUE(sender->waitForThreadToExit(20000));
    EXPECT_TRUE(link.lost.wait(20000));
    EXPECT_TRUE(waitUntil([&] { return refused > 0; }));
    keepSending = false;
    producer.join();

    EXPECT_EQ(1, log.count(":0 send, Exception: send, message send failed"));
    sender->setConnected(false);
    EXPECT_TRUE(sender->stop());
}

TEST_F(SenderTest, EachConnectionStartsWithAnEmptyQueue)
{
    // Several connections in a row on the same Sender; what one left queued never
    // goes out on the next.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        RawPeer peer;
        link.lost.reset();
        connectAndStart(peer);

        ASSERT_TRUE(sender->send(makeControl(100 + round)));
        auto got = peer.readMessages(1);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(100 + round, got[0].set_control().index());

        // Leave messages behind: the writer is stuck, then the peer goes away.
        stallWriter(peer);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(sender->send(makeControl(i)));
        peer.close();
        ASSERT_TRUE(link.lost.wait(20000));
        sender->setConnected(false);
        sender->stop();
        ASSERT_TRUE(sender->waitForThreadToExit(20000));
        EXPECT_GT(sender->queuedCount(), 0);
    }
    EXPECT_EQ(3, log.count(":0 send thread, start"));
    EXPECT_EQ(3, log.count(":0 send thread, stop"));
}

TEST_F(SenderTest, DestroyingASenderWithAStalledWriteDoesNotHang)
{
    RawPeer peer;
    connectAndStart(peer);
    stallWriter(peer);
    ASSERT_TRUE(sender->send(makeControl(1)));

    sender.reset(); // must return: the stuck write is cut off
    EXPECT_TRUE(link.lost.wait(20000));
}

// ----------------------------------------------------------------------------
TEST(SocketBuffers, DescribesWhatTheSocketReports)
{
    EXPECT_EQ("no socket", describeSocketBuffers(-1).toStdString());

    // Not a socket: both settings fail and nothing reads back.
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    EXPECT_EQ("snd: 0 (set failed), rcv: 0 (set failed), notsent lowat: unsupported", describeSocketBuffers(fds[0]).toStdString());
    ::close(fds[0]);
    ::close(fds[1]);

    // A connected socket: the text carries what the socket reports after the change
    // (the platform may double or cap it), read independently here.
    RawPeer peer;
    TestLink link;
    ASSERT_TRUE(link.connectToSocket("127.0.0.1", peer.port, 5000));
    ASSERT_TRUE(peer.accept());
    const int handle = link.getRawSocketHandle();
    ASSERT_GE(handle, 0);
    const auto text = describeSocketBuffers(handle);

    auto readBack = [&](int option) {
        int v = 0;
        socklen_t len = sizeof(v);
        ::getsockopt(handle, SOL_SOCKET, option, &v, &len);
        return v;
    };
    EXPECT_EQ(("snd: " + juce::String(readBack(SO_SNDBUF)) + ", rcv: " + juce::String(readBack(SO_RCVBUF))
                  + ", notsent lowat: unsupported").toStdString(),
              text.toStdString());
    EXPECT_GE(readBack(SO_SNDBUF), 200000); // enlarged from the default
}
} // namespace
