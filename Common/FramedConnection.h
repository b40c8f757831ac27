#pragma once

// A framed TCP connection for the server link and the local source link.
//
// Each message travels as one frame: a little-endian 32-bit magic number, a
// little-endian 32-bit payload length and the payload. A reader thread per
// connection delivers every payload; anything that breaks the framing (a wrong
// magic number, a header or payload cut short, a length above maxPayloadBytes)
// closes the connection and reports it lost, so a link never looks connected
// while nothing more can be read from it.
//
// Callbacks run directly on the reader thread (connection made on the thread
// that opened or accepted the socket), or, when callbacksOnMessageThread is
// true, on the message thread; posted callbacks are dropped once the object is
// gone. connectionLost is called exactly once per connection that was made.
// Subclasses call disconnect() in their own destructor.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class FramedConnectionServer;
struct addrinfo;

class FramedConnection
{
public:
    static constexpr juce::uint32 frameMagic = 0xF2B49E2Cu;
    static constexpr int maxPayloadBytes = 32 * 1024 * 1024; // larger frames end the link
    static constexpr int headerBytes = 8;

    explicit FramedConnection (bool callbacksOnMessageThread, juce::uint32 magic = frameMagic);
    virtual ~FramedConnection();

    // Drops any current connection, then connects. connectionMade() runs on this
    // thread (or is posted to the message thread) before the first payload. The dial
    // holds no lock that disconnect() or the callbacks take, and stopDialling() ends it.
    bool connectToSocket (const juce::String& host, int port, int timeoutMs);

    // Ends a dial under way (its connectToSocket fails at once, also while it looks the
    // host's name up) and refuses every later one: for an owner that is going. Safe
    // from any thread.
    void stopDialling();

    // Ends the connection and waits for the reader (up to timeoutMs, -1 = no limit).
    // Safe from any thread, including from inside this connection's callbacks.
    void disconnect (int timeoutMs = -1);

    bool isConnected() const;
    juce::String getConnectedHostName() const;

    // One frame, written completely under the write lock; true only when every
    // byte went out. Payloads above maxPayloadBytes are refused.
    bool sendMessage (const juce::MemoryBlock& payload);
    bool sendFrame (const void* payload, size_t numBytes);

    // Whether the socket has room for a frame now (a write would not wait for the
    // peer); false without a socket and while the rest of a batch waits to go out.
    bool canSendWithoutWaiting() const;

    // Frames laid out by the caller (each payload behind its putFrameHeader), written
    // under the write lock with as few system calls as the socket allows. With
    // onlyIfRoom no write waits: when the socket takes none of it (or the rest of an
    // earlier batch still waits), nothing is written and the answer is wouldWait; when
    // it takes part of it, the unsent rest is kept here and the answer is partlySent. A
    // kept rest goes out before anything else: every write that may wait finishes it
    // first, and finishUnsentRest() finishes it alone, so frames stay whole and in order.
    // Without onlyIfRoom the write waits until every byte is out. A failed write shuts
    // the socket down, as sendFrame does, and drops any kept rest.
    enum class SendResult { sent, partlySent, wouldWait, failed };
    SendResult sendFrames (const void* frames, size_t numBytes, bool onlyIfRoom);
    // Writes the kept rest of a batch, waiting if need be; true once nothing is kept
    // (also when nothing was), false when the write failed (the socket is shut down).
    bool finishUnsentRest();
    // Bytes of a batch taken by sendFrames that are not yet out (0 when none).
    size_t getUnsentBytes() const noexcept { return unsentBytes.load(); }
    void putFrameHeader (juce::uint8* dest, size_t payloadBytes) const noexcept;

    int getRawSocketHandle() const;   // -1 when there is no socket
    void shutdownSocket();            // unblocks stalled reads and writes; the reader then reports the loss

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& payload) = 0;

private:
    friend class FramedConnectionServer;
    class Reader;
    class Socket;
    struct Token;
    struct NameLookup;
    class NameLookups;
    static NameLookups& nameLookups();

    bool initialiseWithSocket (std::unique_ptr<juce::StreamingSocket> newSocket);
    bool initialiseWith (std::unique_ptr<Socket> newSocket);
    // A connected handle, or -1 (failed, timed out, or ended by stopDialling).
    int dial (const juce::String& host, int port, int timeoutMs);
    // The addresses of host (freeaddrinfo them), or null; null too once stopDialling ran.
    addrinfo* lookUp (const juce::String& host, int port);
    void runReader();
    bool readExactly (int fd, void* dest, size_t numBytes);
    bool claimLost();
    void deliverMade();
    void deliverLost();
    void deliverMessage (juce::MemoryBlock&& payload);
    void closeAndDelete (int timeoutMs);
    bool isReaderThread() const;
    // Under writeLock: writes every byte (the kept rest first), waiting if need be; a
    // failure shuts the socket down and drops the rest.
    bool writeAllLocked (int fd, const char* bytes, size_t numBytes);
    bool writeRestLocked (int fd);
    void dropRestLocked() noexcept;

    const bool useMessageThread;
    const juce::uint32 magicNumber;

    std::recursive_mutex lifecycleLock; // one connect or disconnect at a time
    mutable std::mutex stateLock;      // socket, reader and the open flag
    std::mutex writeLock;              // one frame at a time
    // The unsent end of a batch written without waiting (under writeLock), sent before
    // any other byte; its size is also readable without the lock.
    std::vector<char> unsent;
    size_t unsentPos = 0;
    std::atomic<size_t> unsentBytes { 0 };
    std::unique_ptr<Socket> socket;
    std::unique_ptr<Reader> reader;
    // Under stateLock: the socket a dial waits on (stopDialling shuts it down), the
    // name lookup it waits for (stopDialling ends the wait), and whether dials are
    // refused (also read without the lock).
    int dialFd = -1;
    std::shared_ptr<NameLookup> dialLookup;
    std::atomic<bool> diallingStopped { false };
    std::atomic<int> socketFd { -1 };
    std::atomic<bool> connected { false };
    std::atomic<bool> callbacksEnabled { true }; // off once the base destructor runs
    bool open = false;                 // made and its loss not yet reported
    std::shared_ptr<Token> token;
    // The reader thread's own: bytes received beyond the frame being read, so that
    // frames that arrive together are taken with one system call.
    std::vector<char> readBuffer;
    size_t readPos = 0, readEnd = 0;
    // The socket blocks in its receive with a time-out (set by the reader), so a receive
    // that times out is taken again; on any other socket the reader waits to read.
    bool receiveWaits = false;

    JUCE_DECLARE_NON_COPYABLE (FramedConnection)
};

// Accepts connections on a listening socket and hands each to a connection
// object made by the subclass; connectionMade() runs on the accepting thread.
class FramedConnectionServer
{
public:
    FramedConnectionServer();
    virtual ~FramedConnectionServer();

    // Listens on port (0 = an ephemeral port) of bindAddress (empty = every
    // interface) with the system's maximum backlog. False when it cannot bind.
    bool beginWaitingForSocket (int port, const juce::String& bindAddress);
    void stop();
    int getBoundPort() const;          // -1 when not listening

protected:
    virtual FramedConnection* createConnectionObject() = 0; // owned by the subclass; null refuses

private:
    class Acceptor;
    void runAcceptor();
    bool openWakePipe();
    void wakeAcceptor();
    void closeWakePipe();

    std::unique_ptr<juce::StreamingSocket> listener;
    int wakeRead = -1, wakeWrite = -1; // the acceptor's wake-up pipe (POSIX)
    std::unique_ptr<Acceptor> acceptor;
    std::atomic<int> boundPort { -1 };

    JUCE_DECLARE_NON_COPYABLE (FramedConnectionServer)
};
