// The framed connection over real loopback sockets: frames in both directions,
// the reader's handling of broken framing, the lost-connection callback, and
// many writers at once.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "FramedConnection.h"
#include "MessageUtils.h"
#include "TestEnv.h"
#include "UnansweredListener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::string;

// Set while the program's globals are initialised, before a test runs. Several tests write to a
// link whose other end is gone; with the default action SIGPIPE would end the whole program where
// the write should just fail.
const bool ignoreSigPipe = [] { std::signal (SIGPIPE, SIG_IGN); return true; }();

// Polls on the calling thread, about once a millisecond, so the predicate has to stand being
// called many times. After the time limit it is asked once more: a condition that came true while
// this thread had no core still counts. It runs no message loop, which matters to the tests with
// callbacks on the message thread.
bool waitUntil (const std::function<bool()>& pred, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return pred();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

// Lowest byte first, whatever the machine's own order: 10 becomes 0A 00 00 00.
Bytes le32 (juce::uint32 v)
{
    Bytes b;
    for (int i = 0; i < 4; ++i) b.push_back ((char) ((v >> (8 * i)) & 0xff));
    return b;
}

// The length is taken as given and not compared with any payload, which lets the tests announce
// more bytes than they send, or a length no frame may have.
Bytes header (juce::uint32 length, juce::uint32 magic = FramedConnection::frameMagic) { return le32 (magic) + le32 (length); }
Bytes frame (const Bytes& payload) { return header ((juce::uint32) payload.size()) + payload; }

// The loop variable is unsigned on purpose: as a signed char, a byte such as 9E would be negative
// and index in front of the digit table.
std::string toHex (const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) { if (! s.empty()) s += ' '; s += digits[c >> 4]; s += digits[c & 15]; }
    return s;
}

// What one connection saw; shared so it outlives the connection.
struct Record
{
    // Guards every field below. Callbacks fill the record on the connection's threads while the
    // test's thread reads it, so tests go through the locking accessors for whatever can still
    // change.
    std::mutex lock;
    int made = 0, lost = 0;
    bool allOnMessageThread = true;
    // Starts true and is cleared by a message that comes after a loss. The loss count is never
    // reset, so on an object that connects a second time a message of the second link clears it
    // too.
    bool lostAfterAllMessages = true;
    std::vector<Bytes> messages;

    int madeCount()   { std::lock_guard<std::mutex> l (lock); return made; }
    int lostCount()   { std::lock_guard<std::mutex> l (lock); return lost; }
    size_t numMessages() { std::lock_guard<std::mutex> l (lock); return messages.size(); }
    // Returns a copy, so a test can walk the messages without holding the lock against the reader.
    std::vector<Bytes> copyMessages() { std::lock_guard<std::mutex> l (lock); return messages; }

    // Call with the lock held: it writes a guarded field and takes no lock itself, since the mutex
    // can't be locked twice by one thread. The message manager is looked up without creating it,
    // because creating it here would make the calling thread the message thread.
    void note()
    {
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm == nullptr || ! mm->isThisTheMessageThread())
            allOnMessageThread = false;
    }
};

// Each callback first enters the event in the record and then runs the test's hook, with the
// record's lock released in between. A hook may therefore call disconnect, whose connectionLost
// takes the same lock. The hooks themselves have no lock, so set them before connecting.
class TestConnection : public FramedConnection
{
public:
    explicit TestConnection (bool onMessageThread = false, std::shared_ptr<Record> r = std::make_shared<Record>())
        : FramedConnection (onMessageThread), record (std::move (r)) {}

    // Disconnecting has to happen here and not be left to the base class: once this destructor is
    // done, a virtual call no longer reaches connectionLost below, and the record and hooks are
    // gone.
    ~TestConnection() override { disconnect(); }

    std::shared_ptr<Record> record;
    std::function<void (TestConnection&)> onMade, onLost;
    std::function<void (TestConnection&, const juce::MemoryBlock&)> onMessage;

protected:
    void connectionMade() override
    {
        { std::lock_guard<std::mutex> l (record->lock); ++record->made; record->note(); }
        if (onMade) onMade (*this);
    }

    void connectionLost() override
    {
        { std::lock_guard<std::mutex> l (record->lock); ++record->lost; record->note(); }
        if (onLost) onLost (*this);
    }

    void messageReceived (const juce::MemoryBlock& payload) override
    {
        {
            std::lock_guard<std::mutex> l (record->lock);
            if (record->lost > 0) record->lostAfterAllMessages = false;
            // Built from pointer and size, so zero bytes inside a payload are kept and count in
            // later comparisons.
            record->messages.emplace_back ((const char*) payload.getData(), payload.getSize());
            record->note();
        }
        if (onMessage) onMessage (*this, payload);
    }
};

// Owns the connections it hands to the base class as plain pointers and keeps them until it is
// destroyed itself, lost ones included. An index therefore stays valid for the server's life. Its
// destructor stops the server before the list and its lock go away.
class TestServer : public FramedConnectionServer
{
public:
    ~TestServer() override { stop(); }

    // the index-th accepted connection, once it is made
    TestConnection* waitForConnection (size_t index)
    {
        TestConnection* result = nullptr;
        // The object enters the list before its link is made, so both are waited for. Null means
        // that no such connection was accepted in time; after a time-out the result may also be
        // one whose connectionMade has not run yet.
        waitUntil ([&]
        {
            std::lock_guard<std::mutex> l (lock);
            if (connections.size() > index) result = connections[index].get();
            return result != nullptr && result->record->madeCount() > 0;
        });
        return result;
    }

    std::function<void (TestConnection&, const juce::MemoryBlock&)> onMessage;

protected:
    FramedConnection* createConnectionObject() override
    {
        std::lock_guard<std::mutex> l (lock);
        connections.push_back (std::make_unique<TestConnection>());
        // The hook is copied into the connection here, so a test sets the server's onMessage
        // before the first client dials; a later change reaches only later connections.
        connections.back()->onMessage = onMessage;
        return connections.back().get();
    }

private:
    std::mutex lock;
    std::vector<std::unique_ptr<TestConnection>> connections;
};

// A plain socket on the far end, to write and read raw bytes.
struct RawPeer
{
    juce::StreamingSocket listener;
    std::unique_ptr<juce::StreamingSocket> socket;

    int listen()
    {
        // Port 0 lets the system choose a free port, so tests running side by side don't collide.
        EXPECT_TRUE (listener.createListener (0, "127.0.0.1"));
        return listener.getBoundPort();
    }

    bool accept()
    {
        // Blocks until somebody has dialled, so connect first. The kernel completes the handshake
        // for a listening socket by itself, which is why one thread can connect and then accept.
        socket.reset (listener.waitForNextConnection());
        return socket != nullptr;
    }

    void write (const Bytes& b)
    {
        size_t done = 0;
        while (done < b.size())
        {
            // The socket may take fewer bytes than offered, so the loop goes on from what it took.
            // Pieces are limited to 1 MiB.
            const int n = socket->write (b.data() + done, (int) std::min<size_t> (b.size() - done, 1 << 20));
            ASSERT_GT (n, 0);
            done += (size_t) n;
        }
    }

    Bytes read (size_t n)
    {
        Bytes b (n, '\0');
        // The last argument makes the read wait until all n bytes are there. A result shorter than
        // n means the stream ended or failed first, so comparing it with the expected bytes fails
        // rather than hangs.
        const int got = socket->read (&b[0], (int) n, true);
        b.resize (got > 0 ? (size_t) got : 0);
        return b;
    }

    bool seesEndOfStream()
    {
        // A closed stream becomes readable too, and the read below then returns 0. If a byte
        // arrives instead, the answer is false and that byte is used up, so read all expected data
        // before asking.
        const int ready = socket->waitUntilReady (true, 10000);
        if (ready < 0)
            return true; // reset by the other end: gone as well
        if (ready == 0)
            return false;
        char c;
        return socket->read (&c, 1, false) <= 0;
    }
};

struct Linked
{
    // Declared before the client and so destroyed after it: the client's final disconnect runs
    // while the peer's sockets still exist.
    RawPeer peer;
    TestConnection client;

    bool open()
    {
        const int port = peer.listen();
        // The order matters: accept would wait without limit if the dial had failed, and the &&
        // skips it then. The client's callbacks can run before this returns, so its hooks are set
        // before open.
        return client.connectToSocket ("127.0.0.1", port, 5000) && peer.accept();
    }
};
} // namespace

TEST (Framing, ReaderHandlesEveryFrameShape)
{
    const auto maxBody = Bytes ((size_t) FramedConnection::maxPayloadBytes, 'm');

    struct Case
    {
        const char* what;
        Bytes wire;
        bool peerCloses;
        std::vector<Bytes> expected;
        bool expectLost;
    };

    // The second bad magic is the right one with its bytes reversed: le32 puts F2 B4 9E 2C on the
    // wire where a frame starts with 2C 9E B4 F2. The short header has 5 of its 8 bytes, and the
    // short payload 4 of the 10 announced. A length of 0xFFFFFFFF is -1 when taken as a signed
    // number, so a check against the upper limit alone would let it through there.
    const std::vector<Case> cases {
        { "two frames in a row", frame ("hello") + frame ("world"), false, { "hello", "world" }, false },
        { "length 0 delivers nothing and the next header follows", header (0) + frame ("x"), false, { "x" }, false },
        { "a payload larger than one read piece", frame (Bytes (200000, 'p')), false, { Bytes (200000, 'p') }, false },
        { "a small frame, a large one and a small one in one write", frame ("s") + frame (Bytes (200000, 'q')) + frame ("t"),
          false, { "s", Bytes (200000, 'q'), "t" }, false },
        { "a frame that crosses the end of a read piece", frame (Bytes (65000, 'a')) + frame (Bytes (2000, 'b')) + frame ("c"),
          false, { Bytes (65000, 'a'), Bytes (2000, 'b'), "c" }, false },
        { "the largest accepted payload", frame (maxBody), false, { maxBody }, false },
        { "wrong magic", header (2, 0x12345678u) + "ab", false, {}, true },
        { "a good frame, then a wrong magic", frame ("ok") + header (2, 0x2C9EB4F2u) + "ab", false, { "ok" }, true },
        { "header cut short", Bytes ("\x2C\x9E\xB4\xF2\x02", 5), true, {}, true },
        { "payload cut short", header (10) + "abcd", true, {}, true },
        { "length above the cap", header ((juce::uint32) FramedConnection::maxPayloadBytes + 1), false, {}, true },
        { "negative length", header (0xFFFFFFFFu), false, {}, true },
        { "peer closes after a frame", frame ("a"), true, { "a" }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Linked link;
        ASSERT_TRUE (link.open());
        link.peer.write (c.wire);

        // Closed only after the whole write, so the bytes already sent still reach the reader
        // ahead of the end of the stream. That is how the last row can expect both its message and
        // the loss.
        if (c.peerCloses)
            link.peer.socket->close();

        auto& rec = *link.client.record;

        if (c.expectLost)
        {
            // The loss is the last callback of a link, so once it is counted the list of messages
            // read below is final.
            ASSERT_TRUE (waitUntil ([&] { return rec.lostCount() == 1; }));
            EXPECT_FALSE (link.client.isConnected());
            EXPECT_EQ (link.client.getRawSocketHandle(), -1);

            // Where the peer closed its own socket there is nothing left to ask.
            if (! c.peerCloses)
                EXPECT_TRUE (link.peer.seesEndOfStream()) << "the broken link must be closed, not left hanging";
        }
        else
        {
            // Waits for the exact count, so an extra message, such as an empty one for the frame
            // of length 0, makes the row fail.
            ASSERT_TRUE (waitUntil ([&] { return rec.numMessages() == c.expected.size(); }));
            EXPECT_TRUE (link.client.isConnected());
            EXPECT_EQ (rec.lostCount(), 0);
        }

        const auto got = rec.copyMessages();
        ASSERT_EQ (got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE (got[i] == c.expected[i]) << "message " << i << " differs (size " << got[i].size() << ")";

        // For a link that was still up this brings its one loss; for a broken one it must add
        // none. Either way each row ends with one connection made and one lost.
        link.client.disconnect();
        EXPECT_EQ (rec.lostCount(), 1);
        EXPECT_EQ (rec.madeCount(), 1);
        EXPECT_TRUE (rec.lostAfterAllMessages);
    }
}

TEST (Framing, AFrameInPiecesOutlastingTheReceiveTimeOutArrivesWhole)
{
    // The reader sleeps in its receive, which gives up every 100 ms to look at its exit
    // flag: a header or payload whose rest comes later than that is read on, not
    // taken for a broken link. The pauses are longer than that time-out; the checks
    // wait for the state they check.
    Linked link;
    ASSERT_TRUE (link.open());
    auto& rec = *link.client.record;

    const auto wire = frame ("split across pauses") + frame ("next");
    // End positions of the pieces in the 39 bytes. The first stops inside the magic, the second
    // completes the 8-byte header, the third brings 6 of the 19 payload bytes, and the last brings
    // the other 13 together with the whole second frame.
    const std::vector<size_t> cuts { 3, 8, 14, wire.size() };
    size_t from = 0;
    for (const auto cut : cuts)
    {
        link.peer.write (wire.substr (from, cut - from));
        from = cut;
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }

    ASSERT_TRUE (waitUntil ([&] { return rec.numMessages() == 2; }));
    const auto got = rec.copyMessages();
    EXPECT_TRUE (got[0] == "split across pauses");
    EXPECT_TRUE (got[1] == "next");
    EXPECT_EQ (rec.lostCount(), 0);
    EXPECT_TRUE (link.client.isConnected());

    // A reader asleep in its receive ends as soon as the link is closed from here.
    link.client.disconnect();
    // Read without waiting: disconnect may return only when the loss has been reported.
    EXPECT_EQ (rec.lostCount(), 1);
    EXPECT_TRUE (link.peer.seesEndOfStream());
}

TEST (Framing, WritesExactFrames)
{
    Linked link;
    ASSERT_TRUE (link.open());

    juce::MemoryBlock ping;
    ASSERT_TRUE (serialiseMessage (*makeMessage (ClientAudio::msg_base::PING_REQ), ping));
    ASSERT_TRUE (link.client.sendMessage (ping));
    // The magic, then the length 2 with its lowest byte first, then the message: 08 is the
    // protobuf tag of field 1 as a varint and 0E its value, 14. Written out in full, so a change
    // of the byte order or of the message id shows here.
    EXPECT_EQ (toHex (link.peer.read (10)), "2C 9E B4 F2 02 00 00 00 08 0E");

    std::string buffer;
    ASSERT_TRUE (serialiseMessage (*makeMessage (ClientAudio::msg_base::STOP_PLAYBACK), buffer));
    ASSERT_TRUE (link.client.sendFrame (buffer.data(), buffer.size()));
    EXPECT_EQ (toHex (link.peer.read (10)), "2C 9E B4 F2 02 00 00 00 08 3E");

    // No payload is still a frame: a header with length 0, for which the null pointer is never
    // needed.
    ASSERT_TRUE (link.client.sendFrame (nullptr, 0));
    EXPECT_EQ (toHex (link.peer.read (8)), "2C 9E B4 F2 00 00 00 00");

    // refused without touching the stream: the link stays usable
    const Bytes tooBig ((size_t) FramedConnection::maxPayloadBytes + 1, 'x');
    EXPECT_FALSE (link.client.sendFrame (tooBig.data(), tooBig.size()));
    EXPECT_TRUE (link.client.isConnected());
    ASSERT_TRUE (link.client.sendFrame ("z", 1));
    // Also shows that nothing of the refused frame went out, since its bytes would be read here
    // first.
    EXPECT_EQ (toHex (link.peer.read (9)), "2C 9E B4 F2 01 00 00 00 7A");

    link.client.disconnect();
    EXPECT_FALSE (link.client.sendFrame ("z", 1));
    EXPECT_FALSE (link.client.sendMessage (ping));
}

// Frames laid out by the caller go out as they are, in one write; without a socket
// the write fails rather than reporting a wait.
TEST (Framing, LaidOutFramesGoOutAsTheyAre)
{
    Linked link;
    ASSERT_TRUE (link.open());

    // Two frames in one buffer: a header at 0 with its payload at 8, and a header at 9 with its
    // payload at 17 and 18.
    Bytes two (8 + 1 + 8 + 2, '\0');
    auto* out = reinterpret_cast<juce::uint8*> (&two[0]);
    link.client.putFrameHeader (out, 1);
    out[8] = 'a';
    link.client.putFrameHeader (out + 9, 2);
    out[17] = 'b';
    out[18] = 'c';
    // The last argument asks for a write without waiting. These 19 bytes fit an empty socket
    // buffer, so the answer must be sent and not partlySent or wouldWait.
    EXPECT_EQ (link.client.sendFrames (two.data(), two.size(), true), FramedConnection::SendResult::sent);
    EXPECT_EQ (toHex (link.peer.read (two.size())),
               "2C 9E B4 F2 01 00 00 00 61 2C 9E B4 F2 02 00 00 00 62 63");

    // The length is given because the zero bytes would otherwise end the string early. The letter
    // z also ends the escape before it; a hex digit there would be read as part of it.
    const Bytes last ("\x2C\x9E\xB4\xF2\x01\x00\x00\x00z", 9);
    EXPECT_EQ (link.client.sendFrames (last.data(), last.size(), false), FramedConnection::SendResult::sent);
    EXPECT_EQ (toHex (link.peer.read (9)), "2C 9E B4 F2 01 00 00 00 7A");
    // With nothing to write, the call reports success.
    EXPECT_EQ (link.client.sendFrames (nullptr, 0, true), FramedConnection::SendResult::sent);

    link.client.disconnect();
    EXPECT_EQ (link.client.sendFrames (last.data(), last.size(), true), FramedConnection::SendResult::failed);
}

// Batches written without waiting into a socket that fills up (small buffers at both
// ends, a peer that reads nothing): the write the socket takes only part of returns at
// once with the rest kept, and a later write without waiting takes nothing while it
// is kept. Whatever may wait comes next (each row) sends the rest first. The peer
// starts reading only once every call of the fill has returned; then every frame
// arrives whole, in order, once.
TEST (Framing, APartlyWrittenBatchIsFinishedBeforeAnythingElse)
{
    using Result = FramedConnection::SendResult;
    const Bytes last = "last";
    struct Case
    {
        const char* what;
        std::function<bool (TestConnection&)> finish;
    };
    // Each row ends with the same payload on the wire, so the reading side below needs no case of
    // its own. They differ in who sends the kept rest: the first asks for it by name, the others
    // rely on the next waiting send to do it.
    const Case cases[] = {
        { "the rest alone, then a frame",
          [&] (TestConnection& c) { return c.finishUnsentRest() && c.getUnsentBytes() == 0 && c.sendFrame (last.data(), last.size()); } },
        { "a frame", [&] (TestConnection& c) { return c.sendFrame (last.data(), last.size()); } },
        { "laid-out frames", [&] (TestConnection& c)
          {
              const auto wire = frame (last);
              return c.sendFrames (wire.data(), wire.size(), false) == Result::sent;
          } },
    };

    // Payloads larger than one of the kernel's send segments, so that a write can end
    // inside one; each names its place.
    const auto payloadFor = [] (int index)
    {
        // The number in front tells apart payloads that share a letter: 1 and 27 are both filled
        // with b. The fill is shortened by the prefix, so every payload has exactly 40000 bytes.
        const auto text = std::to_string (index) + ":";
        return text + Bytes (40000 - text.size(), (char) ('a' + index % 26));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Linked link;
        const int port = link.peer.listen();
        const int small = 4096;
        // Set on the listener before the dial, because an accepted socket takes its buffer size
        // from the listener and the window offered to the sender follows from it.
        ASSERT_EQ (::setsockopt (link.peer.listener.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof (small)), 0);
        ASSERT_TRUE (link.client.connectToSocket ("127.0.0.1", port, 5000));
        ASSERT_TRUE (link.peer.accept());
        ASSERT_EQ (::setsockopt (link.client.getRawSocketHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof (small)), 0);

        std::vector<Bytes> expected;
        Result lastResult = Result::sent, whileKept = Result::sent;
        std::atomic<bool> filled { false };
        // Until it is joined, this thread alone touches the expected list and both results; the
        // test's thread looks only at the atomic flag. That is why they need no lock.
        std::thread fill ([&]
        {
            // After wouldWait nothing was taken and the list has not grown, so the next round
            // offers the same two payloads again.
            for (int b = 0; b < 10000 && lastResult != Result::partlySent && lastResult != Result::failed; ++b)
            {
                const auto one = payloadFor ((int) expected.size()), two = payloadFor ((int) expected.size() + 1);
                const auto batch = frame (one) + frame (two);
                lastResult = link.client.sendFrames (batch.data(), batch.size(), true);
                // A partly written batch counts in full, since the connection now owes the peer
                // the rest of it.
                if (lastResult == Result::sent || lastResult == Result::partlySent)
                    expected.insert (expected.end(), { one, two });
            }
            const auto more = frame ("more");
            // This frame is never added to the expected list: if any of it were sent or kept, the
            // comparison below would meet it.
            whileKept = link.client.sendFrames (more.data(), more.size(), true);
            filled = true;
        });
        if (! waitUntil ([&] { return filled.load(); }))
        {
            link.client.shutdownSocket(); // fails the waiting write
            // Joined before the test gives up, because destroying a thread that is still joinable
            // ends the program.
            fill.join();
            FAIL() << "a write without waiting waited for the peer";
        }
        fill.join();
        ASSERT_EQ (lastResult, Result::partlySent);
        EXPECT_GT (link.client.getUnsentBytes(), 0u);
        EXPECT_EQ (whileKept, Result::wouldWait);
        EXPECT_FALSE (link.client.canSendWithoutWaiting());

        // What comes next may wait for the peer, which reads from now on.
        std::atomic<int> finished { -1 };
        // Has a thread of its own because it may block until the peer makes room, and the peer is
        // read by this thread. The result stays -1 until the call returns, then is 1 for success
        // or 0 for failure.
        std::thread finisher ([&] { finished = c.finish (link.client) ? 1 : 0; });
        expected.push_back (last);
        size_t whole = 0;
        for (const auto& payload : expected)
        {
            // Compares the header before the payload and stops at the first difference: after one
            // wrong byte the following positions no longer fall on frame borders.
            if (link.peer.read ((size_t) FramedConnection::headerBytes) != header ((juce::uint32) payload.size())
                || link.peer.read (payload.size()) != payload)
                break;
            ++whole;
        }
        // Reading stopped early, so the finisher may still be waiting for room. Shutting the
        // socket down makes its write fail, and the join can't hang.
        if (whole < expected.size())
            link.client.shutdownSocket();
        finisher.join();
        EXPECT_EQ (whole, expected.size()) << "frame " << whole << " of " << expected.size() << " broken";
        EXPECT_EQ (finished.load(), 1);
        EXPECT_EQ (link.client.getUnsentBytes(), 0u);

        // Nothing else follows: the next frame is the next thing read.
        ASSERT_TRUE (link.client.sendFrame ("z", 1));
        EXPECT_EQ (link.peer.read (9), frame ("z"));
    }
}

TEST (Framing, ServerAndClientExchangeFrames)
{
    TestServer server;
    ASSERT_TRUE (server.beginWaitingForSocket (0, "127.0.0.1"));
    const int port = server.getBoundPort();
    ASSERT_GT (port, 0);

    TestConnection client;
    ASSERT_TRUE (client.connectToSocket ("127.0.0.1", port, 5000));
    EXPECT_EQ (client.record->madeCount(), 1); // made before connectToSocket returns
    EXPECT_TRUE (client.isConnected());
    EXPECT_GE (client.getRawSocketHandle(), 0);
    EXPECT_TRUE (client.getConnectedHostName().isNotEmpty());

    auto* remote = server.waitForConnection (0);
    ASSERT_NE (remote, nullptr);
    // The loopback peer's callbacks run on its own threads, so its counts are waited for, while
    // the client's own can be read as soon as its call returns.
    ASSERT_TRUE (waitUntil ([&] { return remote->record->madeCount() == 1; }));

    ASSERT_TRUE (client.sendFrame ("up", 2));
    ASSERT_TRUE (remote->sendFrame ("down", 4));
    ASSERT_TRUE (waitUntil ([&] { return remote->record->numMessages() == 1 && client.record->numMessages() == 1; }));
    EXPECT_EQ (remote->record->copyMessages()[0], "up");
    EXPECT_EQ (client.record->copyMessages()[0], "down");

    client.disconnect();
    EXPECT_EQ (client.record->lostCount(), 1);
    ASSERT_TRUE (waitUntil ([&] { return remote->record->lostCount() == 1; }));
    EXPECT_FALSE (remote->isConnected());

    // the same object connects again
    ASSERT_TRUE (client.connectToSocket ("127.0.0.1", port, 5000));
    // The counts go on over the object's life: the second link makes them 2, and on the server it
    // is a new connection with index 1.
    EXPECT_EQ (client.record->madeCount(), 2);
    ASSERT_NE (server.waitForConnection (1), nullptr);
    client.disconnect();
    EXPECT_EQ (client.record->lostCount(), 2);
}

TEST (Framing, ConnectionLostIsReportedExactlyOnce)
{
    struct Case
    {
        const char* what;
        std::function<void (TestConnection& client, RawPeer& peer)> end;
    };

    // Every row ends the link with a local disconnect finished, in the racing ones after all
    // threads are joined, so the count can be read at once. Whichever side notices the end first,
    // the other must not report it again.
    const std::vector<Case> cases {
        { "local disconnect, twice", [] (TestConnection& c, RawPeer&) { c.disconnect(); c.disconnect(); } },
        { "peer closes, then local disconnect",
          [] (TestConnection& c, RawPeer& p) { p.socket->close(); waitUntil ([&] { return c.record->lostCount() > 0; }); c.disconnect(); } },
        { "socket shut down", [] (TestConnection& c, RawPeer&) { c.shutdownSocket(); waitUntil ([&] { return c.record->lostCount() > 0; }); c.disconnect(); } },
        { "peer close racing a local disconnect", [] (TestConnection& c, RawPeer& p)
          {
              std::thread t ([&] { p.socket->close(); });
              c.disconnect();
              t.join();
          } },
        { "disconnects from several threads at once", [] (TestConnection& c, RawPeer&)
          {
              std::vector<std::thread> ts;
              for (int i = 0; i < 4; ++i) ts.emplace_back ([&] { c.disconnect(); });
              for (auto& t : ts) t.join();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Linked link;
        ASSERT_TRUE (link.open());
        c.end (link.client, link.peer);
        EXPECT_EQ (link.client.record->lostCount(), 1);
        EXPECT_FALSE (link.client.isConnected());
        EXPECT_EQ (link.client.getRawSocketHandle(), -1);
    }

    SCOPED_TRACE ("destroyed while connected");
    // Held here as well as by the client, so the loss reported during the client's destruction can
    // still be read after it.
    auto record = std::make_shared<Record>();
    {
        RawPeer peer;
        const int port = peer.listen();
        TestConnection client (false, record);
        // The peer never accepts; the kernel's completed handshake is enough for the client to
        // count as connected.
        ASSERT_TRUE (client.connectToSocket ("127.0.0.1", port, 5000));
    }
    EXPECT_EQ (record->lostCount(), 1);
}

TEST (Framing, DisconnectFromInsideCallbacks)
{
    {
        SCOPED_TRACE ("from messageReceived");
        Linked link;
        std::atomic<bool> returned { false };
        // Here disconnect is called from inside the delivery of a message, where waiting for that
        // same delivery to finish would never end. The flag shows that the call came back.
        link.client.onMessage = [&] (TestConnection& self, const juce::MemoryBlock&) { self.disconnect(); returned = true; };
        ASSERT_TRUE (link.open());
        // Both frames go out in one write, so the second may already have arrived when the first
        // one's handler disconnects. It must still not be delivered.
        link.peer.write (frame ("bye") + frame ("never"));
        ASSERT_TRUE (waitUntil ([&] { return link.client.record->lostCount() == 1; }));
        EXPECT_TRUE (returned);
        EXPECT_FALSE (link.client.isConnected());
        EXPECT_EQ (link.client.record->numMessages(), 1u);
        link.client.disconnect();
        EXPECT_EQ (link.client.record->lostCount(), 1);
    }
    {
        SCOPED_TRACE ("from connectionMade");
        RawPeer peer;
        const int port = peer.listen();
        TestConnection client;
        client.onMade = [] (TestConnection& self) { self.disconnect(); };
        // The dial itself succeeds, but the link is gone before connectToSocket returns, so it has
        // to answer false. Both callbacks have run by then.
        EXPECT_FALSE (client.connectToSocket ("127.0.0.1", port, 5000));
        EXPECT_EQ (client.record->madeCount(), 1);
        EXPECT_EQ (client.record->lostCount(), 1);
        EXPECT_FALSE (client.isConnected());
    }
    {
        SCOPED_TRACE ("from connectionLost");
        Linked link;
        // A disconnect during the loss report must neither wait for that report nor start a second
        // one.
        link.client.onLost = [] (TestConnection& self) { self.disconnect(); };
        ASSERT_TRUE (link.open());
        link.peer.socket->close();
        ASSERT_TRUE (waitUntil ([&] { return link.client.record->lostCount() == 1; }));
        link.client.disconnect();
        EXPECT_EQ (link.client.record->lostCount(), 1);
    }
}

TEST (Framing, ConcurrentSendersNeverInterleave)
{
    constexpr int numThreads = 8, framesPerThread = 200;

    // Declared before the server: its connections' last callback may still run when the
    // count it waits for is reached.
    std::atomic<int> bad { 0 };
    std::mutex seqLock;
    // Starts at -1 so that each thread's first frame, number 0, is the expected next one.
    std::vector<int> lastSeq (numThreads, -1);
    TestServer server;

    server.onMessage = [&] (TestConnection&, const juce::MemoryBlock& b)
    {
        const auto* p = (const juce::uint8*) b.getData();
        if (b.getSize() < 8) { ++bad; return; }
        // Layout of a payload: bytes 0 and 1 the thread, 2 and 3 the frame's number, 4 to 6 its
        // length, 7 unused, the rest a pattern. All numbers have their lowest byte first. The size
        // check above keeps these reads inside the block.
        const int thread = p[0] | (p[1] << 8), seq = p[2] | (p[3] << 8);
        const int length = p[4] | (p[5] << 8) | (p[6] << 16);
        // The thread number is checked before it is used as an index below. A length that differs
        // from the block's size means that frames were cut or joined.
        if (thread >= numThreads || (size_t) length != b.getSize()) { ++bad; return; }
        for (size_t i = 8; i < b.getSize(); ++i)
            if (p[i] != (juce::uint8) ((thread * 31 + seq + (int) i) & 0xff)) { ++bad; return; }
        std::lock_guard<std::mutex> l (seqLock);
        // Frames of different threads may arrive in any order, but those of one thread must keep
        // theirs, because each send returns before the next begins. A lost, repeated or overtaken
        // frame shows as a jump.
        if (seq != lastSeq[(size_t) thread] + 1) ++bad;
        lastSeq[(size_t) thread] = seq;
    };

    ASSERT_TRUE (server.beginWaitingForSocket (0, "127.0.0.1"));
    TestConnection client;
    ASSERT_TRUE (client.connectToSocket ("127.0.0.1", server.getBoundPort(), 5000));
    auto* remote = server.waitForConnection (0);
    ASSERT_NE (remote, nullptr);

    std::atomic<int> failedSends { 0 };
    std::vector<std::thread> senders;

    for (int t = 0; t < numThreads; ++t)
        senders.emplace_back ([&, t]
        {
            std::vector<juce::uint8> buf;
            for (int seq = 0; seq < framesPerThread; ++seq)
            {
                // Spreads the lengths between 8 and 70007, so small and large frames mix: thread 0
                // sends 8 and then 7927 bytes, while thread 1 starts with 34737. Lengths above
                // 65535 are why the layout has three bytes for them.
                const int length = 8 + (seq * 7919 + t * 104729) % 70000;
                buf.assign ((size_t) length, 0);
                buf[0] = (juce::uint8) t; buf[2] = (juce::uint8) (seq & 0xff); buf[3] = (juce::uint8) (seq >> 8);
                buf[4] = (juce::uint8) (length & 0xff); buf[5] = (juce::uint8) ((length >> 8) & 0xff); buf[6] = (juce::uint8) (length >> 16);
                // The pattern depends on thread, number and position: thread 2, frame 3, byte 10
                // gives 62 + 3 + 10 = 75. Bytes of another frame, or bytes moved within this one,
                // would not match.
                for (size_t i = 8; i < buf.size(); ++i) buf[i] = (juce::uint8) ((t * 31 + seq + (int) i) & 0xff);
                if (! client.sendFrame (buf.data(), buf.size())) ++failedSends;
            }
        });

    for (auto& s : senders)
        s.join();

    EXPECT_EQ (failedSends.load(), 0);
    // All 1600 frames have been handed over by now, but the reader still has to work through them,
    // hence the longer limit.
    ASSERT_TRUE (waitUntil ([&] { return remote->record->numMessages() == (size_t) (numThreads * framesPerThread); }, 60000));
    EXPECT_EQ (bad.load(), 0);
    EXPECT_TRUE (remote->isConnected());
}

TEST (Framing, MessageThreadCallbacks)
{
    TestServer server;
    ASSERT_TRUE (server.beginWaitingForSocket (0, "127.0.0.1"));
    const int port = server.getBoundPort();

    {
        SCOPED_TRACE ("callbacks arrive on the message thread, in order");
        TestConnection client (true);
        ASSERT_TRUE (client.connectToSocket ("127.0.0.1", port, 5000));
        auto* remote = server.waitForConnection (0);
        ASSERT_NE (remote, nullptr);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE (remote->sendFrame ("m", 1));
        // Ends the link right behind the 20 frames: they were sent before it, so all of them must
        // be delivered before the loss.
        remote->disconnect();

        auto& rec = *client.record;
        // The test's thread is the message thread here, so it has to run the loop while it waits;
        // sleeping in waitUntil would keep the callbacks from ever arriving.
        ASSERT_TRUE (pwtest::runLoopUntil ([&] { return rec.lostCount() == 1; }, 10000));
        EXPECT_EQ (rec.madeCount(), 1);
        EXPECT_EQ (rec.numMessages(), 20u);
        EXPECT_TRUE (rec.lostAfterAllMessages);
        EXPECT_TRUE (rec.allOnMessageThread);
    }
    {
        SCOPED_TRACE ("callbacks still queued when the connection is deleted are dropped");
        auto record = std::make_shared<Record>();
        auto client = std::make_unique<TestConnection> (true, record);
        ASSERT_TRUE (client->connectToSocket ("127.0.0.1", port, 5000));
        // Index 1, because the server still holds the first part's connection at 0.
        auto* remote = server.waitForConnection (1);
        ASSERT_NE (remote, nullptr);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE (remote->sendFrame ("m", 1));
        remote->disconnect();

        // the reader has read everything and queued the loss once it reports not connected
        ASSERT_TRUE (waitUntil ([&] { return ! client->isConnected(); }));
        client.reset();
        // Gives the queued callbacks their chance to run. Not even connectionMade may appear in
        // the record, and the destructor's disconnect must not report a loss directly either.
        pwtest::runLoopFor (200);
        EXPECT_EQ (record->madeCount(), 0);
        EXPECT_EQ (record->numMessages(), 0u);
        EXPECT_EQ (record->lostCount(), 0);
    }
}

TEST (Framing, ConnectAndListenFailures)
{
    int closedPort = 0;
    {
        juce::StreamingSocket s;
        ASSERT_TRUE (s.createListener (0, "127.0.0.1"));
        // The listener closes at the end of this scope, which leaves a port number that was free a
        // moment ago and that nobody listens on.
        closedPort = s.getBoundPort();
    }

    TestConnection client;
    EXPECT_FALSE (client.connectToSocket ("127.0.0.1", closedPort, 2000));
    EXPECT_FALSE (client.isConnected());
    EXPECT_EQ (client.getRawSocketHandle(), -1);
    // Without a link, disconnect has nothing to end and must not report a loss: no connection was
    // made either.
    client.disconnect();
    EXPECT_EQ (client.record->madeCount(), 0);
    EXPECT_EQ (client.record->lostCount(), 0);

    TestServer first, second;
    ASSERT_TRUE (first.beginWaitingForSocket (0, "127.0.0.1"));
    const int port = first.getBoundPort();
    EXPECT_FALSE (second.beginWaitingForSocket (port, "127.0.0.1")) << "a busy port must not be shared";
    EXPECT_EQ (second.getBoundPort(), -1);

    first.stop();
    EXPECT_EQ (first.getBoundPort(), -1);
    // Dialled between the two servers: after stop the port must refuse connections, and the next
    // line shows that it can be bound again straight away.
    EXPECT_FALSE (client.connectToSocket ("127.0.0.1", port, 2000));
    EXPECT_TRUE (second.beginWaitingForSocket (port, "127.0.0.1"));
    EXPECT_TRUE (client.connectToSocket ("127.0.0.1", port, 2000));
}

// A dial by name tries each address the name has. A dial that waits for the handshake
// (the listener's accept queue is full, so the kernel drops its SYNs, and the dial's
// time-out is a minute off) holds up no disconnect and ends once stopDialling comes;
// after it the connection dials no more, even where a server answers.
TEST (Framing, DialsByNameAndEndsAStoppedDialAtOnce)
{
    TestServer server;
    ASSERT_TRUE (server.beginWaitingForSocket (0, "127.0.0.1"));
    {
        TestConnection byName;
        ASSERT_TRUE (byName.connectToSocket ("localhost", server.getBoundPort(), 5000));
        // The name is kept as it was asked for, not replaced by the address that answered.
        EXPECT_EQ (byName.getConnectedHostName(), "localhost");
        EXPECT_EQ (byName.record->madeCount(), 1);
    }

    pwtest::UnansweredListener unanswered;
    ASSERT_TRUE (unanswered.start());
    TestConnection client;
    std::atomic<bool> dialEnded { false };
    auto dial = std::async (std::launch::async, [&]
    {
        const bool made = client.connectToSocket ("127.0.0.1", unanswered.port(), 60000);
        // Set before the future becomes ready, so the test can look whether the dial is still
        // going without waiting for it.
        dialEnded = true;
        return made;
    });
    // Without this wait the disconnect and stopDialling below could come before the dial had
    // begun, and the test would not touch a waiting handshake.
    ASSERT_TRUE (waitUntil ([&] { return unanswered.dialWaiting(); }));

    client.disconnect();
    EXPECT_FALSE (dialEnded.load()) << "the disconnect waited for the dial";

    client.stopDialling();
    // Far below the dial's own 60 seconds, so an end within this time can't be its time-out.
    const bool ended = dial.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    if (! ended)
        unanswered.stop(); // the dial then fails at its next SYN
    EXPECT_TRUE (ended) << "the stopped dial went on";
    EXPECT_FALSE (dial.get());
    EXPECT_FALSE (client.isConnected());

    // This server does answer, so the refusal can only come from the earlier stopDialling. Neither
    // dial may have caused a callback.
    EXPECT_FALSE (client.connectToSocket ("127.0.0.1", server.getBoundPort(), 5000));
    EXPECT_EQ (client.record->madeCount(), 0);
    EXPECT_EQ (client.record->lostCount(), 0);
}

// A dial whose host name the name server never answers (run under
// tests/scripts/with-silent-name-server.sh, which names such a name): stopDialling ends
// it at once, and what the abandoned lookup leaves behind holds up nobody. The test
// prints when it ends; the script prints when the program has ended after it, which
// is when the last thread that still looks the name up has been joined.
TEST (Framing, ADialWaitingForAnUnansweredNameEndsWhenStopped)
{
    // Both variables come from the script: the name to dial, and the file that grows once the name
    // server has been asked. Without them the test is skipped, as an ordinary name server would
    // answer.
    const char* name = std::getenv ("PW_UNANSWERED_NAME");
    const char* queries = std::getenv ("PW_NAME_QUERIES");
    if (name == nullptr || queries == nullptr)
        GTEST_SKIP() << "needs tests/scripts/with-silent-name-server.sh";

    TestConnection client;
    auto dial = std::async (std::launch::async, [&] { return client.connectToSocket (name, 5000, 60000); });
    // A query on record shows that the dial has reached its lookup, so stopDialling meets it there
    // and not before it.
    ASSERT_TRUE (waitUntil ([&] { return juce::File (queries).getSize() > 0; })) << "the dial asked no name server";

    const auto t0 = std::chrono::steady_clock::now();
    client.stopDialling();
    const bool ended = dial.wait_for (std::chrono::seconds (5)) == std::future_status::ready;
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE (ended) << "the stopped dial went on";
    // The wait above returns as soon as the dial ends, so this measures the stop itself. The 5
    // seconds only limit how long a failing run takes.
    EXPECT_LT (ms, 100.0);
    if (ended)
        EXPECT_FALSE (dial.get());
    // Wall-clock time, because the script compares it with a time taken outside this process.
    std::printf ("test ended at %lld ms\n", (long long) juce::Time::currentTimeMillis());
}
