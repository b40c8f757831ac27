#include "FramedConnection.h"
#include "ThreadEnd.h"

#if defined (__SANITIZE_THREAD__)
 #include <sanitizer/tsan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if JUCE_WINDOWS
 #include <winsock2.h>
 #include <ws2tcpip.h>
 using ssize_t = SSIZE_T;
 #define PW_SHUT_BOTH SD_BOTH
 #define PW_SEND_FLAGS 0
#else
 #include <dlfcn.h>
 #include <link.h>
 #include <fcntl.h>
 #include <netdb.h>
 #include <netinet/in.h>
 #include <netinet/tcp.h>
 #include <poll.h>
 #include <sys/socket.h>
 #include <sys/time.h>
 #include <sys/uio.h>
 #include <unistd.h>
 #define PW_SHUT_BOTH SHUT_RDWR
 #ifdef MSG_NOSIGNAL
  #define PW_SEND_FLAGS MSG_NOSIGNAL
 #else
  #define PW_SEND_FLAGS 0
 #endif
#endif

namespace
{
    constexpr int readableWaitMs = 100;
    constexpr size_t readChunkBytes = 65536;

    // 1 readable (or hung up), 0 time-out, -1 error
    int waitReadable (int fd, int timeoutMs)
    {
       #if JUCE_WINDOWS
        WSAPOLLFD p { (SOCKET) fd, POLLRDNORM, 0 };
        const int r = WSAPoll (&p, 1, timeoutMs);
       #else
        pollfd p { fd, POLLIN, 0 };
        const int r = ::poll (&p, 1, timeoutMs);
       #endif

        if (r < 0)
            return errno == EINTR ? 0 : -1;

        if (r == 0)
            return 0;

        if ((p.revents & POLLNVAL) != 0)
            return -1;

        return 1; // data, end of stream or an error: the read that follows tells which
    }

    void putLittleEndian32 (juce::uint8* dest, juce::uint32 value)
    {
        dest[0] = (juce::uint8) (value & 0xff);
        dest[1] = (juce::uint8) ((value >> 8) & 0xff);
        dest[2] = (juce::uint8) ((value >> 16) & 0xff);
        dest[3] = (juce::uint8) ((value >> 24) & 0xff);
    }

    juce::uint32 getLittleEndian32 (const juce::uint8* src)
    {
        return (juce::uint32) src[0] | ((juce::uint32) src[1] << 8)
             | ((juce::uint32) src[2] << 16) | ((juce::uint32) src[3] << 24);
    }

    void shutdownFd (int fd)
    {
        if (fd >= 0)
            ::shutdown (fd, PW_SHUT_BOTH);
    }

    void closeFd (int fd)
    {
       #if JUCE_WINDOWS
        ::closesocket ((SOCKET) fd);
       #else
        ::close (fd);
       #endif
    }

    bool setBlocking (int fd, bool shouldBlock)
    {
       #if JUCE_WINDOWS
        u_long nonBlocking = shouldBlock ? 0 : 1;
        return ::ioctlsocket ((SOCKET) fd, (long) FIONBIO, &nonBlocking) == 0;
       #else
        const int flags = ::fcntl (fd, F_GETFL, 0);
        return flags != -1 && ::fcntl (fd, F_SETFL, shouldBlock ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
       #endif
    }

    // Whether a connect that did not succeed at once is still under way.
    bool connectUnderWay()
    {
       #if JUCE_WINDOWS
        return WSAGetLastError() == WSAEWOULDBLOCK;
       #else
        return errno == EINPROGRESS;
       #endif
    }

    // The framework's options of a connected stream socket, so that a dialled link is set
    // up as an accepted one is.
    bool setStreamOptions (int fd)
    {
        const int bufferBytes = 65536, noDelay = 1;
        return ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, (const char*) &bufferBytes, sizeof (bufferBytes)) == 0
            && ::setsockopt (fd, SOL_SOCKET, SO_SNDBUF, (const char*) &bufferBytes, sizeof (bufferBytes)) == 0
            && ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, (const char*) &noDelay, sizeof (noDelay)) == 0;
    }

    // Waits for a connect under way on a socket that does not block: true once it is
    // made; false when it failed, ran out of time (timeoutMs; -1, none) or the socket
    // was shut down (which ends the wait at once), or once stopped is set.
    bool waitForConnect (int fd, int timeoutMs, const std::atomic<bool>& stopped)
    {
        const double deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        for (;;)
        {
            int waitMs = -1;

            if (timeoutMs >= 0)
                waitMs = juce::jmax (0, (int) std::ceil (deadline - juce::Time::getMillisecondCounterHiRes()));

           #if JUCE_WINDOWS
            // A shutdown does not end this wait here: it looks at the flag in steps.
            constexpr int stepMs = 20;
            const bool lastStep = waitMs >= 0 && waitMs <= stepMs;
            WSAPOLLFD p { (SOCKET) fd, POLLWRNORM, 0 };
            const int r = WSAPoll (&p, 1, lastStep ? waitMs : stepMs);

            if (r == 0 && ! lastStep && ! stopped)
                continue;

            const bool writable = r > 0 && (p.revents & POLLWRNORM) != 0;
           #else
            pollfd p { fd, POLLOUT, 0 };
            const int r = ::poll (&p, 1, waitMs);

            if (r < 0 && errno == EINTR)
                continue;

            const bool writable = r > 0 && (p.revents & POLLOUT) != 0;
           #endif

            if (! writable || stopped)
                return false;

            int error = 0;
           #if JUCE_WINDOWS
            int length = sizeof (error);
           #else
            socklen_t length = sizeof (error);
           #endif
            return ::getsockopt (fd, SOL_SOCKET, SO_ERROR, (char*) &error, &length) == 0 && error == 0;
        }
    }

    template <typename Fn>
    void guarded (const char* what, Fn&& fn)
    {
        try
        {
            fn();
        }
        catch (const std::exception& e)
        {
            juce::Logger::writeToLog (juce::String (" framed connection, exception in ") + what + ": " + e.what());
        }
        catch (...)
        {
            juce::Logger::writeToLog (juce::String (" framed connection, exception in ") + what);
        }
    }
}

//==============================================================================
// Host names are looked up on threads of their own, so that a dial can stop waiting
// for a name server that does not answer. A finished lookup's thread is joined by a
// later lookup, or when the program (or the plug-in) ends. A lookup nobody waits for
// any more runs on, on its own: its thread is detached, so that neither the program's
// end nor the plug-in's unload waits for the name server's time-out, and the library
// that holds its code is marked never to unload, as the thread may still return into
// it after the host has let go of the plug-in. It lets go of its answer when it comes.
struct FramedConnection::NameLookup
{
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;  // the answer is in result
    bool stopped = false;   // the dial asked to stop waiting
    bool abandoned = false; // nobody takes the answer
    addrinfo* result = nullptr;
};

class FramedConnection::NameLookups
{
public:
    ~NameLookups()
    {
        const std::lock_guard<std::mutex> sl (lock);

        for (auto& entry : running)
            if (entry.thread.joinable())
                entry.thread.join();
    }

    // Starts looking name up; null when no thread could be started.
    std::shared_ptr<NameLookup> start (const std::string& name, const std::string& service, const addrinfo& hints)
    {
        const std::lock_guard<std::mutex> sl (lock);
        joinFinished();

        auto lookup = std::make_shared<NameLookup>();

        try
        {
            std::thread thread ([lookup, name, service, hints]
            {
                addrinfo* found = nullptr;

                if (::getaddrinfo (name.c_str(), service.c_str(), &hints, &found) != 0)
                    found = nullptr;

                {
                    const std::lock_guard<std::mutex> ll (lookup->lock);
                    lookup->finished = true;

                    if (lookup->abandoned)
                    {
                        if (found != nullptr)
                            ::freeaddrinfo (found);
                    }
                    else
                    {
                        lookup->result = found;
                    }
                }

                lookup->changed.notify_all();
            });

            running.push_back ({ lookup, std::move (thread) });
        }
        catch (...)
        {
            return nullptr;
        }

        return lookup;
    }

    // The dial no longer waits for lookup: a thread still looking up is let go.
    void abandon (const std::shared_ptr<NameLookup>& lookup)
    {
        const std::lock_guard<std::mutex> sl (lock);

        for (auto it = running.begin(); it != running.end(); ++it)
        {
            if (it->lookup != lookup)
                continue;

            {
                const std::lock_guard<std::mutex> ll (lookup->lock);

                if (lookup->finished)
                    return; // joined by the next lookup, or at the end
            }

            if (! keepCodeLoaded())
                return; // joined at the end: the thread's code must outlive it

            it->thread.detach();
            running.erase (it);
            return;
        }
    }

private:
    struct Entry
    {
        std::shared_ptr<NameLookup> lookup;
        std::thread thread;
    };

    // True when this code stays mapped for the rest of the process: it is the
    // program's own, or the shared library it is in is now marked never to unload.
    static bool keepCodeLoaded()
    {
       #if JUCE_WINDOWS
        return false;
       #else
        static const bool kept = []
        {
            Dl_info info {};

            if (::dladdr (reinterpret_cast<void*> (&FramedConnection::nameLookups), &info) == 0
                || info.dli_fname == nullptr)
                return false;

            if (isInProgram (reinterpret_cast<std::uintptr_t> (&FramedConnection::nameLookups)))
                return true;

            return ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
        }();
        return kept;
       #endif
    }

   #if ! JUCE_WINDOWS
    // True when the address lies in the program's own file (the first object loaded,
    // the one without a name), not in a shared library.
    static bool isInProgram (std::uintptr_t address)
    {
        struct Probe
        {
            std::uintptr_t address;
            bool inProgram = false;
        } probe { address };

        ::dl_iterate_phdr ([] (dl_phdr_info* object, size_t, void* data) -> int
        {
            auto& p = *static_cast<Probe*> (data);

            for (int i = 0; i < object->dlpi_phnum; ++i)
            {
                const auto& segment = object->dlpi_phdr[i];

                if (segment.p_type != PT_LOAD)
                    continue;

                const auto start = (std::uintptr_t) (object->dlpi_addr + segment.p_vaddr);

                if (p.address >= start && p.address < start + segment.p_memsz)
                {
                    p.inProgram = object->dlpi_name == nullptr || object->dlpi_name[0] == 0;
                    return 1;
                }
            }

            return 0;
        }, &probe);

        return probe.inProgram;
    }
   #endif

    // Under lock: a finished lookup's thread has only its return left.
    void joinFinished()
    {
        for (auto it = running.begin(); it != running.end();)
        {
            bool finished;

            {
                const std::lock_guard<std::mutex> ll (it->lookup->lock);
                finished = it->lookup->finished;
            }

            if (! finished)
            {
                ++it;
                continue;
            }

            if (it->thread.joinable())
                it->thread.join();

            it = running.erase (it);
        }
    }

    std::mutex lock;
    std::vector<Entry> running;
};

FramedConnection::NameLookups& FramedConnection::nameLookups()
{
    static NameLookups lookups;
    return lookups;
}

//==============================================================================
// The connected socket: one that a listener accepted (the framework's object), or one
// dialled here (its handle).
class FramedConnection::Socket
{
public:
    explicit Socket (std::unique_ptr<juce::StreamingSocket> acceptedSocket) : accepted (std::move (acceptedSocket)) {}
    Socket (int dialledHandle, juce::String host) : dialled (dialledHandle), hostName (std::move (host)) {}

    ~Socket()
    {
        if (dialled >= 0)
        {
            shutdownFd (dialled);
            closeFd (dialled);
        }
    }

    int getRawSocketHandle() const         { return accepted != nullptr ? accepted->getRawSocketHandle() : dialled; }
    bool isConnected() const               { return accepted != nullptr ? accepted->isConnected() : dialled >= 0; }
    juce::String getHostName() const       { return accepted != nullptr ? accepted->getHostName() : hostName; }

private:
    std::unique_ptr<juce::StreamingSocket> accepted;
    int dialled = -1;
    juce::String hostName;

    JUCE_DECLARE_NON_COPYABLE (Socket)
};

class FramedConnection::Reader : public juce::Thread
{
public:
    explicit Reader (FramedConnection& o) : juce::Thread ("IPC reader"), owner (o) {}
    ~Reader() override { ThreadEnd::waitFor (*this, -1); }
    void run() override { owner.runReader(); }

private:
    FramedConnection& owner;
};

// Shared with callbacks posted to the message thread; owner is cleared when the
// connection is destroyed, so a late callback finds nothing to call.
struct FramedConnection::Token
{
    std::recursive_mutex lock;
    FramedConnection* owner = nullptr;
};

FramedConnection::FramedConnection (bool callbacksOnMessageThread, juce::uint32 magic)
    : useMessageThread (callbacksOnMessageThread),
      magicNumber (magic),
      token (std::make_shared<Token>())
{
    token->owner = this;
}

FramedConnection::~FramedConnection()
{
    // The subclass is gone by now (it should have disconnected in its own
    // destructor): make sure nothing calls into it any more.
    callbacksEnabled = false;

    {
        const std::lock_guard<std::recursive_mutex> sl (token->lock);
        token->owner = nullptr;
    }

    disconnect();

   #if defined (__SANITIZE_THREAD__)
    // A std::mutex ends without telling ThreadSanitizer, which then takes a mutex made
    // later at the same address (in an object on a later stack frame) for this one, and
    // joins the two objects' lock orders into cycles that no object has.
    for (void* m : { (void*) &lifecycleLock, (void*) &stateLock, (void*) &writeLock })
        __tsan_mutex_destroy (m, 0);
   #endif
}

bool FramedConnection::connectToSocket (const juce::String& host, int port, int timeoutMs)
{
    if (isReaderThread())
        return false; // the reader cannot replace itself

    disconnect();

    // Under no lock: a disconnect() meanwhile does not wait for the dial, and
    // stopDialling() ends it.
    const int fd = dial (host, port, timeoutMs);

    if (fd < 0)
        return false;

    return initialiseWith (std::make_unique<Socket> (fd, host));
}

void FramedConnection::stopDialling()
{
    const std::lock_guard<std::mutex> sl (stateLock);
    diallingStopped = true;
    shutdownFd (dialFd); // ends the dial's wait for the handshake

    if (dialLookup != nullptr)
    {
        {
            const std::lock_guard<std::mutex> ll (dialLookup->lock);
            dialLookup->stopped = true;
        }

        dialLookup->changed.notify_all();
    }
}

addrinfo* FramedConnection::lookUp (const juce::String& host, int port)
{
    const auto service = juce::String (port);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;

    // An address in numbers asks nobody.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;

    if (::getaddrinfo (host.toRawUTF8(), service.toRawUTF8(), &hints, &found) == 0)
        return found;

    hints.ai_flags = AI_NUMERICSERV;

    auto lookup = nameLookups().start (host.toStdString(), service.toStdString(), hints);

    if (lookup == nullptr)
        return nullptr;

    {
        // Registered in one step with the look at the flag: a stopDialling() either
        // comes first, or finds the lookup to stop waiting for.
        const std::lock_guard<std::mutex> sl (stateLock);

        if (diallingStopped)
        {
            const std::lock_guard<std::mutex> ll (lookup->lock);
            lookup->stopped = true;
        }

        dialLookup = lookup;
    }

    {
        std::unique_lock<std::mutex> ll (lookup->lock);
        lookup->changed.wait (ll, [&] { return lookup->finished || lookup->stopped; });

        if (lookup->finished)
            std::swap (found, lookup->result);
        else
            lookup->abandoned = true; // its thread lets go of the answer
    }

    if (found == nullptr)
        nameLookups().abandon (lookup);

    const std::lock_guard<std::mutex> sl (stateLock);
    dialLookup.reset();
    return found;
}

int FramedConnection::dial (const juce::String& host, int port, int timeoutMs)
{
    if (port <= 0 || port > 65535 || diallingStopped)
        return -1;

    auto* found = lookUp (host, port);
    int made = -1;

    // Each address in turn, as the framework dials, with the whole time-out each.
    for (auto* at = found; at != nullptr && made < 0 && ! diallingStopped; at = at->ai_next)
    {
        const int fd = (int) ::socket (at->ai_family, at->ai_socktype, 0);

        if (fd < 0)
            continue;

        bool connected = false, waiting = false;

        {
            // Started and registered in one step, so that a stopDialling() either comes
            // first and no dial starts, or finds the socket to shut down.
            const std::lock_guard<std::mutex> sl (stateLock);

            if (! diallingStopped && setBlocking (fd, false))
            {
                connected = ::connect (fd, at->ai_addr, (socklen_t) at->ai_addrlen) == 0;
                waiting = ! connected && connectUnderWay();

                if (waiting)
                    dialFd = fd;
            }
        }

        if (waiting)
        {
            connected = waitForConnect (fd, timeoutMs, diallingStopped);
            const std::lock_guard<std::mutex> sl (stateLock);
            dialFd = -1;
        }

        if (connected && ! diallingStopped && setBlocking (fd, true) && setStreamOptions (fd))
            made = fd;
        else
            closeFd (fd);
    }

    if (found != nullptr)
        ::freeaddrinfo (found);

    return made;
}

bool FramedConnection::initialiseWithSocket (std::unique_ptr<juce::StreamingSocket> newSocket)
{
    if (newSocket == nullptr || ! newSocket->isConnected())
        return false;

    return initialiseWith (std::make_unique<Socket> (std::move (newSocket)));
}

bool FramedConnection::initialiseWith (std::unique_ptr<Socket> newSocket)
{
    if (newSocket == nullptr || ! newSocket->isConnected())
        return false;

    const std::lock_guard<std::recursive_mutex> ll (lifecycleLock);
    disconnect(); // an object handed out again must finish its previous connection first

    {
        const std::lock_guard<std::mutex> wl (writeLock);
        const std::lock_guard<std::mutex> sl (stateLock);
        socket = std::move (newSocket);
        socketFd = socket->getRawSocketHandle();
        dropRestLocked();
        reader = std::make_unique<Reader> (*this);
        open = true;
        connected = true;
    }

    deliverMade();

    {
        const std::lock_guard<std::mutex> sl (stateLock);

        if (reader != nullptr && open)
        {
            reader->startThread();
            return true;
        }
    }

    // ended from inside connectionMade before reading began
    return false;
}

void FramedConnection::disconnect (int timeoutMs)
{
    connected = false;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        shutdownFd (socketFd);

        if (reader != nullptr)
            reader->signalThreadShouldExit();
    }

    // Called from one of our own callbacks on the reader thread: the reader ends
    // once the callback returns and reports the loss itself.
    if (isReaderThread())
        return;

    const std::lock_guard<std::recursive_mutex> ll (lifecycleLock);
    std::unique_ptr<Reader> finished;

    {
        std::unique_lock<std::mutex> sl (stateLock);

        if (reader != nullptr)
        {
            auto* r = reader.get();
            sl.unlock();

            if (! ThreadEnd::waitFor (*r, timeoutMs))
            {
                // Still inside a callback: leave it running; its loss is reported here.
                if (claimLost())
                    deliverLost();

                return;
            }

            sl.lock();

            if (reader.get() == r)
                finished = std::move (reader);
        }
    }

    closeAndDelete (timeoutMs);
    finished.reset();

    if (claimLost())
        deliverLost();
}

void FramedConnection::closeAndDelete (int)
{
    std::unique_ptr<Socket> old;

    {
        const std::lock_guard<std::mutex> wl (writeLock);
        const std::lock_guard<std::mutex> sl (stateLock);
        socketFd = -1;
        old = std::move (socket);
        dropRestLocked();
    }

    old.reset();
}

bool FramedConnection::isConnected() const
{
    return connected.load();
}

juce::String FramedConnection::getConnectedHostName() const
{
    const std::lock_guard<std::mutex> sl (stateLock);
    return (socket != nullptr && connected) ? socket->getHostName() : juce::String();
}

int FramedConnection::getRawSocketHandle() const
{
    return socketFd.load();
}

bool FramedConnection::canSendWithoutWaiting() const
{
    const int fd = socketFd.load();

    if (fd < 0 || ! connected || unsentBytes.load() > 0)
        return false;

   #if JUCE_WINDOWS
    WSAPOLLFD p { (SOCKET) fd, POLLWRNORM, 0 };
    return WSAPoll (&p, 1, 0) == 1 && (p.revents & POLLWRNORM) != 0;
   #else
    pollfd p { fd, POLLOUT, 0 };
    return ::poll (&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
   #endif
}

void FramedConnection::shutdownSocket()
{
    const std::lock_guard<std::mutex> sl (stateLock);
    shutdownFd (socketFd);
}

bool FramedConnection::sendMessage (const juce::MemoryBlock& payload)
{
    return sendFrame (payload.getData(), payload.getSize());
}

bool FramedConnection::sendFrame (const void* payload, size_t numBytes)
{
    if (numBytes > (size_t) maxPayloadBytes || (payload == nullptr && numBytes > 0))
        return false;

    juce::uint8 header[headerBytes];
    putLittleEndian32 (header, magicNumber);
    putLittleEndian32 (header + 4, (juce::uint32) numBytes);

    const std::lock_guard<std::mutex> wl (writeLock);
    const int fd = socketFd.load();

    if (fd < 0 || ! connected)
        return false;

    // The kept rest of a batch goes first, or this frame would land inside it.
    if (! writeRestLocked (fd))
        return false;

    const size_t total = headerBytes + numBytes;
    size_t sent = 0;

    while (sent < total)
    {
       #if JUCE_WINDOWS
        // header and payload as two sends; the write lock keeps frames whole
        const char* src = sent < headerBytes ? (const char*) header + sent
                                             : (const char*) payload + (sent - headerBytes);
        const int len = (int) (sent < headerBytes ? headerBytes - sent : total - sent);
        const auto r = ::send ((SOCKET) fd, src, len, 0);
       #else
        iovec parts[2];
        int numParts = 0;

        if (sent < headerBytes)
            parts[numParts++] = { header + sent, headerBytes - sent };

        const size_t payloadDone = sent > headerBytes ? sent - headerBytes : 0;

        if (numBytes > payloadDone)
            parts[numParts++] = { const_cast<char*> ((const char*) payload) + payloadDone, numBytes - payloadDone };

        msghdr mh {};
        mh.msg_iov = parts;
        mh.msg_iovlen = (size_t) numParts;
        const ssize_t r = ::sendmsg (fd, &mh, PW_SEND_FLAGS);
       #endif

        if (r < 0 && errno == EINTR)
            continue;

        if (r <= 0)
        {
            // Part of a frame may be out: nothing more can follow it on this stream.
            shutdownFd (fd);
            return false;
        }

        sent += (size_t) r;
    }

    return true;
}

void FramedConnection::putFrameHeader (juce::uint8* dest, size_t payloadBytes) const noexcept
{
    putLittleEndian32 (dest, magicNumber);
    putLittleEndian32 (dest + 4, (juce::uint32) payloadBytes);
}

FramedConnection::SendResult FramedConnection::sendFrames (const void* frames, size_t numBytes, bool onlyIfRoom)
{
    if (numBytes == 0)
        return SendResult::sent;
    if (frames == nullptr)
        return SendResult::failed;

   #if JUCE_WINDOWS
    if (onlyIfRoom && ! canSendWithoutWaiting())
        return isConnected() ? SendResult::wouldWait : SendResult::failed;
    onlyIfRoom = false;
   #endif

    const std::lock_guard<std::mutex> wl (writeLock);
    const int fd = socketFd.load();

    if (fd < 0 || ! connected)
        return SendResult::failed;

    const auto* bytes = static_cast<const char*> (frames);

    if (! onlyIfRoom)
        return writeAllLocked (fd, bytes, numBytes) ? SendResult::sent : SendResult::failed;

   #if ! JUCE_WINDOWS
    // The rest of an earlier batch goes first, on a write that may wait.
    if (unsentPos < unsent.size())
        return SendResult::wouldWait;

    size_t sent = 0;

    while (sent < numBytes)
    {
        const ssize_t r = ::send (fd, bytes + sent, numBytes - sent, PW_SEND_FLAGS | MSG_DONTWAIT);

        if (r < 0 && errno == EINTR)
            continue;

        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;

        if (r <= 0)
        {
            shutdownFd (fd);
            dropRestLocked();
            return SendResult::failed;
        }

        sent += (size_t) r;
    }

    if (sent == numBytes)
        return SendResult::sent;

    if (sent == 0)
        return SendResult::wouldWait;

    // The socket took part of the batch (Linux copies whatever fits into the send
    // buffer): the rest is kept, so that this call does not wait for the peer to read.
    try
    {
        unsent.assign (bytes + sent, bytes + numBytes);
    }
    catch (...)
    {
        // Part of a frame is out and the rest cannot follow it.
        shutdownFd (fd);
        dropRestLocked();
        return SendResult::failed;
    }

    unsentPos = 0;
    unsentBytes = unsent.size();
    return SendResult::partlySent;
   #else
    return SendResult::failed;
   #endif
}

bool FramedConnection::finishUnsentRest()
{
    const std::lock_guard<std::mutex> wl (writeLock);

    if (unsentPos >= unsent.size())
        return true;

    const int fd = socketFd.load();

    if (fd < 0 || ! connected)
    {
        dropRestLocked();
        return false;
    }

    return writeRestLocked (fd);
}

bool FramedConnection::writeRestLocked (int fd)
{
    while (unsentPos < unsent.size())
    {
       #if JUCE_WINDOWS
        const auto r = ::send ((SOCKET) fd, unsent.data() + unsentPos,
                               (int) juce::jmin (unsent.size() - unsentPos, (size_t) INT_MAX), 0);
       #else
        const ssize_t r = ::send (fd, unsent.data() + unsentPos, unsent.size() - unsentPos, PW_SEND_FLAGS);
       #endif

        if (r < 0 && errno == EINTR)
            continue;

        if (r <= 0)
        {
            shutdownFd (fd);
            dropRestLocked();
            return false;
        }

        unsentPos += (size_t) r;
        unsentBytes = unsent.size() - unsentPos;
    }

    dropRestLocked();
    return true;
}

bool FramedConnection::writeAllLocked (int fd, const char* bytes, size_t numBytes)
{
    if (! writeRestLocked (fd))
        return false;

    size_t sent = 0;

    while (sent < numBytes)
    {
       #if JUCE_WINDOWS
        const auto r = ::send ((SOCKET) fd, bytes + sent, (int) juce::jmin (numBytes - sent, (size_t) INT_MAX), 0);
       #else
        const ssize_t r = ::send (fd, bytes + sent, numBytes - sent, PW_SEND_FLAGS);
       #endif

        if (r < 0 && errno == EINTR)
            continue;

        if (r <= 0)
        {
            shutdownFd (fd);
            return false;
        }

        sent += (size_t) r;
    }

    return true;
}

void FramedConnection::dropRestLocked() noexcept
{
    constexpr size_t keptCapacity = 1 << 20;

    unsent.clear();
    unsentPos = 0;
    unsentBytes = 0;

    if (unsent.capacity() > keptCapacity)
        std::vector<char>().swap (unsent);
}

bool FramedConnection::readExactly (int fd, void* dest, size_t numBytes)
{
    auto* p = static_cast<char*> (dest);
    size_t got = 0;

    while (got < numBytes)
    {
        if (readPos < readEnd)
        {
            const size_t n = std::min (readEnd - readPos, numBytes - got);
            std::memcpy (p + got, readBuffer.data() + readPos, n);
            readPos += n;
            got += n;
            continue;
        }

        if (reader->threadShouldExit())
            return false;

        // A large remainder is read straight into its place; a small one fills the
        // buffer with whatever else has arrived as well.
        const size_t want = numBytes - got;
        const bool direct = want >= readBuffer.size();
        char* into = direct ? p + got : readBuffer.data();
        const size_t ask = direct ? std::min (readChunkBytes, want) : readBuffer.size();
       #if JUCE_WINDOWS
        const auto r = ::recv ((SOCKET) fd, into, (int) ask, 0);
       #else
        const ssize_t r = ::recv (fd, into, ask, 0);
       #endif

        if (r < 0 && errno == EINTR)
            continue;

        // The receive time-out ran out (or a socket that does not block has nothing yet):
        // look at the exit flag again, after a wait where the receive itself did not wait.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (! receiveWaits && waitReadable (fd, readableWaitMs) < 0)
                return false;
            continue;
        }

        if (r <= 0)
            return false;

        if (direct)
        {
            got += (size_t) r;
        }
        else
        {
            readPos = 0;
            readEnd = (size_t) r;
        }
    }

    return true;
}

void FramedConnection::runReader()
{
    const int fd = socketFd.load();
    readPos = readEnd = 0;

    try
    {
        if (readBuffer.size() != readChunkBytes)
            readBuffer.resize (readChunkBytes);

       #if ! JUCE_WINDOWS
        // The reader sleeps in the receive itself, which gives up every readableWaitMs
        // to look at the exit flag: one call a wake-up, where a wait for the socket to
        // become readable and the receive that follows took two. A shutdown of the
        // socket ends the receive at once.
        receiveWaits = [fd]
        {
            timeval t {};
            t.tv_sec = readableWaitMs / 1000;
            t.tv_usec = (readableWaitMs % 1000) * 1000;
            return fd >= 0 && (::fcntl (fd, F_GETFL) & O_NONBLOCK) == 0
                   && ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof (t)) == 0;
        }();
       #else
        receiveWaits = false;
       #endif

        while (fd >= 0 && ! reader->threadShouldExit())
        {
            // Bytes already received need no wait.
            const int ready = readPos < readEnd || receiveWaits ? 1 : waitReadable (fd, readableWaitMs);

            if (ready < 0)
                break;

            if (ready == 0)
                continue;

            juce::uint8 header[headerBytes];

            if (! readExactly (fd, header, headerBytes))
                break;

            if (getLittleEndian32 (header) != magicNumber)
                break;

            const auto length = getLittleEndian32 (header + 4);

            if (length > (juce::uint32) maxPayloadBytes) // also every negative signed length
                break;

            if (length == 0)
                continue;

            juce::MemoryBlock payload ((size_t) length, false);

            if (! readExactly (fd, payload.getData(), payload.getSize()))
                break;

            deliverMessage (std::move (payload));
        }
    }
    catch (...)
    {
        // an allocation failure for a large payload ends the connection like any other fault
    }

    connected = false;

    {
        const std::lock_guard<std::mutex> sl (stateLock);
        shutdownFd (socketFd);
    }

    closeAndDelete (0);

    if (claimLost())
        deliverLost();
}

bool FramedConnection::claimLost()
{
    const std::lock_guard<std::mutex> sl (stateLock);
    const bool wasOpen = open;
    open = false;
    return wasOpen;
}

bool FramedConnection::isReaderThread() const
{
    auto* current = juce::Thread::getCurrentThread();

    if (current == nullptr)
        return false;

    const std::lock_guard<std::mutex> sl (stateLock);
    return current == reader.get();
}

void FramedConnection::deliverMade()
{
    if (! useMessageThread)
    {
        if (callbacksEnabled)
            guarded ("connectionMade", [this] { connectionMade(); });

        return;
    }

    juce::MessageManager::callAsync ([t = token]
    {
        const std::lock_guard<std::recursive_mutex> sl (t->lock);

        if (auto* owner = t->owner)
            guarded ("connectionMade", [owner] { owner->connectionMade(); });
    });
}

void FramedConnection::deliverLost()
{
    if (! useMessageThread)
    {
        if (callbacksEnabled)
            guarded ("connectionLost", [this] { connectionLost(); });

        return;
    }

    juce::MessageManager::callAsync ([t = token]
    {
        const std::lock_guard<std::recursive_mutex> sl (t->lock);

        if (auto* owner = t->owner)
            guarded ("connectionLost", [owner] { owner->connectionLost(); });
    });
}

void FramedConnection::deliverMessage (juce::MemoryBlock&& payload)
{
    if (! useMessageThread)
    {
        if (callbacksEnabled)
            guarded ("messageReceived", [this, &payload] { messageReceived (payload); });

        return;
    }

    auto shared = std::make_shared<juce::MemoryBlock> (std::move (payload));

    juce::MessageManager::callAsync ([t = token, shared]
    {
        const std::lock_guard<std::recursive_mutex> sl (t->lock);

        if (auto* owner = t->owner)
            guarded ("messageReceived", [owner, &shared] { owner->messageReceived (*shared); });
    });
}

//==============================================================================
class FramedConnectionServer::Acceptor : public juce::Thread
{
public:
    explicit Acceptor (FramedConnectionServer& o) : juce::Thread ("IPC acceptor"), owner (o) {}
    ~Acceptor() override { waitForThreadToExit (-1); }
    void run() override { owner.runAcceptor(); }

private:
    FramedConnectionServer& owner;
};

FramedConnectionServer::FramedConnectionServer() = default;

FramedConnectionServer::~FramedConnectionServer()
{
    stop();
}

bool FramedConnectionServer::beginWaitingForSocket (int port, const juce::String& bindAddress)
{
    if (acceptor != nullptr && juce::Thread::getCurrentThread() == acceptor.get())
        return false; // not from inside createConnectionObject

    stop();

    auto newListener = std::make_unique<juce::StreamingSocket>();

    if (! newListener->createListener (port, bindAddress))
        return false;

    if (! openWakePipe())
        return false;

    listener = std::move (newListener);
    boundPort = listener->getBoundPort();
    acceptor = std::make_unique<Acceptor> (*this);
    acceptor->startThread();
    return true;
}

void FramedConnectionServer::stop()
{
    if (acceptor != nullptr)
    {
        acceptor->signalThreadShouldExit();
        wakeAcceptor();

        if (juce::Thread::getCurrentThread() == acceptor.get())
            return; // from createConnectionObject: the loop ends after it returns

        acceptor->waitForThreadToExit (-1);
        acceptor.reset();
    }

    closeWakePipe();
    listener.reset();
    boundPort = -1;
}

bool FramedConnectionServer::openWakePipe()
{
   #if JUCE_WINDOWS
    return true; // the acceptor's wait has a timeout there
   #else
    int fds[2];

    if (::pipe (fds) != 0)
        return false;

    for (int fd : fds)
    {
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
    }

    wakeRead = fds[0];
    wakeWrite = fds[1];
    return true;
   #endif
}

void FramedConnectionServer::wakeAcceptor()
{
   #if ! JUCE_WINDOWS
    if (wakeWrite >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeWrite, &byte, 1);
    }
   #endif
}

void FramedConnectionServer::closeWakePipe()
{
   #if ! JUCE_WINDOWS
    for (int* fd : { &wakeRead, &wakeWrite })
        if (*fd >= 0)
        {
            ::close (*fd);
            *fd = -1;
        }
   #endif
}

int FramedConnectionServer::getBoundPort() const
{
    return boundPort.load();
}

void FramedConnectionServer::runAcceptor()
{
    const int fd = listener->getRawSocketHandle();

    while (! acceptor->threadShouldExit())
    {
       #if JUCE_WINDOWS
        const int ready = waitReadable (fd, readableWaitMs);
       #else
        // Sleeps until a connection arrives or stop() writes to the wake-up pipe.
        pollfd p[2] { { fd, POLLIN, 0 }, { wakeRead, POLLIN, 0 } };
        int ready = ::poll (p, 2, -1);

        if (ready < 0)
            ready = errno == EINTR ? 0 : -1;
        else if ((p[0].revents & POLLNVAL) != 0 || p[1].revents != 0)
            ready = -1;
        else
            ready = p[0].revents != 0 ? 1 : 0;
       #endif

        if (ready < 0)
            break;

        if (ready == 0)
            continue;

        std::unique_ptr<juce::StreamingSocket> accepted (listener->waitForNextConnection());

        if (accepted == nullptr)
            continue;

        if (acceptor->threadShouldExit())
            break;

        FramedConnection* connection = nullptr;
        guarded ("createConnectionObject", [this, &connection] { connection = createConnectionObject(); });

        if (connection != nullptr)
            connection->initialiseWithSocket (std::move (accepted));
    }
}
