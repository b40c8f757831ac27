#pragma once
// Plain POSIX sockets with the link's framing (magic, little-endian length, payload),
// written independently of the product's connection class so that the test peers
// check the wire format instead of sharing the product's assumptions. Also able to
// write bytes the product never would (bad headers, garbage) and to stop reading.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pwtest
{
// Magic number of both links' frames (bytes 2C 9E B4 F2 on the wire).
constexpr juce::uint32 peerFrameMagic = 0xF2B49E2Cu;

// The largest payload the peers accept from the other side; a header that announces
// more is treated as a framing error.
constexpr int peerMaxPayloadBytes = 32 * 1024 * 1024;

// Builds the 8-byte header followed by the payload.
std::vector<juce::uint8> makeFrame(const void* payload, size_t size, juce::uint32 magic = peerFrameMagic);

// One connected TCP socket with a reader thread that cuts the byte stream into frames.
// Callbacks run on the reader thread; no exception escapes it.
class FrameLink
{
public:
    struct Callbacks
    {
        std::function<void(FrameLink&, juce::MemoryBlock&&)> onFrame;
        // A header the reader refuses ("wrong magic", "oversize length"); the link is
        // closed right after.
        std::function<void(FrameLink&, const juce::String& why)> onBadFrame;
        // The link ended (peer closed, read error or close()); called once.
        std::function<void(FrameLink&)> onClosed;
    };

    // Takes ownership of a connected socket descriptor. Call start() to begin reading.
    FrameLink(int fd, Callbacks callbacks, juce::uint32 magic = peerFrameMagic);
    ~FrameLink();

    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    // Connects to host:port within timeoutMs; null on failure. The link is not started.
    static std::unique_ptr<FrameLink> connectTo(const juce::String& host, int port, int timeoutMs,
                                                Callbacks callbacks, juce::uint32 magic = peerFrameMagic);

    void start();

    // One frame, written completely (blocking). False when the link is closed or the
    // write fails.
    bool sendFrame(const void* payload, size_t size);
    // Bytes exactly as given, no header.
    bool sendRaw(const void* data, size_t size);

    // Shuts the socket down (the other side sees the end of the stream). Safe from any
    // thread, including the reader's own callbacks; never waits for the reader.
    void close();
    bool isOpen() const { return open.load(); }
    // Waits until the reader thread has ended (after close() or the other side's
    // close). Does nothing on the reader thread itself.
    void waitForReader();

    // While stalled the reader leaves the socket unread, so the kernel buffers fill
    // and the other side's writes block.
    void setStalled(bool shouldStall) { stalled = shouldStall; }
    bool isStalled() const { return stalled.load(); }

    // The underlying descriptor (for socket options in tests).
    int getHandle() const { return fd; }

private:
    void readLoop();
    bool readExactly(void* dest, size_t size);
    void finish();

    int fd;
    Callbacks callbacks;
    juce::uint32 magic;
    std::atomic<bool> open { true }, stopRequested { false }, stalled { false }, closedReported { false };
    std::mutex writeLock;
    std::thread reader;
};

// Listens on a TCP address and hands every accepted socket to a callback (on the
// accept thread).
class TcpListener
{
public:
    TcpListener() = default;
    ~TcpListener();

    // port 0 asks the system for a free port; port() then tells which one was bound.
    bool start(int port, const juce::String& bindAddress, std::function<void(int fd)> onAccept);
    void stop();
    int port() const { return boundPort.load(); }
    bool isListening() const { return listenFd >= 0; }

private:
    void acceptLoop();

    int listenFd = -1;
    std::atomic<int> boundPort { 0 };
    std::atomic<bool> stopRequested { false };
    std::function<void(int)> onAccept;
    std::thread acceptor;
};

// Waits until pred() holds or timeoutMs passes. On the JUCE message thread the message
// queue is pumped meanwhile, so peers whose other end uses message-thread callbacks
// keep talking.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs);
}
