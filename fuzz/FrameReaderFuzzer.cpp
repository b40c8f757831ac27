// The frame reader of both links: the input is written as it stands into a loopback
// connection accepted by FramedConnectionServer, then the writer closes. The payloads
// delivered must be exactly the whole frames in front of the first fault (wrong magic,
// length above the cap, cut-short header or payload), zero-length frames skipped, and
// the loss must be reported once.
#include "FuzzSupport.h"

#include "FramedConnection.h"

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace
{
// Records what one accepted connection delivers. The callbacks write payloads and losses under the
// lock, and the fuzz thread waits on wake for the first loss.
class Reading : public FramedConnection
{
public:
    Reading() : FramedConnection(false) {}
    // Disconnects while the lock and the vectors still exist. The base destructor runs after they
    // are gone, too late for callbacks that use them.
    ~Reading() override { disconnect(); }

    bool waitLost()
    {
        std::unique_lock<std::mutex> l(lock);
        // The predicate is tested before sleeping, so a loss reported before this call returns at
        // once. False means 20 seconds passed without one.
        return wake.wait_for(l, std::chrono::seconds(20), [this] { return losses > 0; });
    }

    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::string> payloads;
    int losses = 0;

protected:
    void connectionMade() override {}
    void connectionLost() override
    {
        const std::lock_guard<std::mutex> g(lock);
        ++losses;
        wake.notify_all();
    }
    void messageReceived(const juce::MemoryBlock& payload) override
    {
        const std::lock_guard<std::mutex> g(lock);
        payloads.emplace_back(static_cast<const char*>(payload.getData()), payload.getSize());
    }
};

class Server : public FramedConnectionServer
{
public:
    // Hands over the accepted connection and leaves the member null, so the next call waits for
    // the next connection. Returns null on timeout.
    std::unique_ptr<Reading> take(int timeoutMs)
    {
        std::unique_lock<std::mutex> l(lock);
        wake.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return accepted != nullptr; });
        return std::move(accepted);
    }

protected:
    FramedConnection* createConnectionObject() override
    {
        const std::lock_guard<std::mutex> g(lock);
        accepted = std::make_unique<Reading>();
        wake.notify_all();
        // The caller gets a bare pointer; ownership stays here until take() moves it out.
        return accepted.get();
    }

private:
    std::mutex lock;
    std::condition_variable wake;
    std::unique_ptr<Reading> accepted;
};

uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would
    // overflow a signed int. Bytes 2c 01 00 00 give 44 + 256 = 300.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// What the reader must deliver for these bytes.
std::vector<std::string> expectedFrames(const uint8_t* data, size_t size)
{
    std::vector<std::string> out;
    size_t at = 0;
    // at never passes size, so the unsigned subtraction here and the one before the payload cannot
    // wrap.
    while (size - at >= (size_t) FramedConnection::headerBytes)
    {
        if (le32(data + at) != FramedConnection::frameMagic)
            break;
        const uint32_t length = le32(data + at + 4);
        if (length > (uint32_t) FramedConnection::maxPayloadBytes)
            break;
        at += FramedConnection::headerBytes;
        if (size - at < length)
            break;
        if (length > 0)
            out.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    return out;
}

using pwfuzz::frame;
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    std::string bad = frame("abc");
    bad[0] = 0x2d;
    // Bytes 4 to 7 are the length field, lowest byte first: the edits below make it 0x02000001, or
    // 33,554,433, one more than 32 MiB.
    std::string over = frame("");
    over[7] = 0x02; // 32 MiB + a little
    over[6] = 0x00;
    over[4] = 0x01;
    // In the last seed, 11 bytes keep the 8-byte header, which promises 9 bytes of payload, and
    // only "cut" of the payload itself.
    return { { "two-frames", frame("hello") + frame(std::string(300, 'x')) },
             { "zero-length-between", frame("a") + frame("") + frame("b") },
             { "wrong-magic-after-one", frame("first") + bad },
             { "oversize-length", frame("ok") + over },
             { "cut-short", frame("whole") + frame("cut short").substr(0, 11) } };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One listener serves all inputs and is never deleted. Port 0 lets the system pick a free
    // port, which getBoundPort() gives to the client.
    static Server* server = []
    {
        std::signal(SIGPIPE, SIG_IGN);
        auto* s = new Server();
        pwfuzz::check(s->beginWaitingForSocket(0, "127.0.0.1"), "listener bound");
        return s;
    }();

    juce::StreamingSocket client;
    pwfuzz::check(client.connect("127.0.0.1", server->getBoundPort(), 5000), "loopback connect");
    // Inputs run one after another with one connection each, so the connection taken here is the
    // one just made.
    auto reading = server->take(20000);
    pwfuzz::check(reading != nullptr, "connection accepted");

    // The raw handle allows closing the writing direction alone. The reader then meets the end of
    // the stream after the last byte, so even an input without a fault ends in a loss.
    const int fd = client.getRawSocketHandle();
    pwfuzz::sendAll(fd, data, size); // false when the reader closed at a fault
    ::shutdown(fd, SHUT_WR);

    // Waiting comes before disconnect(), which could otherwise cut off frames still being read.
    pwfuzz::check(reading->waitLost(), "loss reported");
    reading->disconnect();
    {
        // The inner block releases the mutex before reading, which owns it, is destroyed.
        const std::lock_guard<std::mutex> g(reading->lock);
        pwfuzz::check(reading->losses == 1, "loss reported once");
        pwfuzz::check(reading->payloads == expectedFrames(data, size), "delivered frames match the input");
    }
    return 0;
}
