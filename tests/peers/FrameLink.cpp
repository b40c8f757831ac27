#include "FrameLink.h"

#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace juce
{
// JUCE's Linux message loop step; the test main pumps the queue the same way.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace pwtest
{
namespace
{
void putLE32(juce::uint8* p, juce::uint32 v)
{
    p[0] = (juce::uint8) (v & 0xff);
    p[1] = (juce::uint8) ((v >> 8) & 0xff);
    p[2] = (juce::uint8) ((v >> 16) & 0xff);
    p[3] = (juce::uint8) ((v >> 24) & 0xff);
}

juce::uint32 getLE32(const juce::uint8* p)
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

bool writeAll(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const auto n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}
}

std::vector<juce::uint8> makeFrame(const void* payload, size_t size, juce::uint32 magic)
{
    std::vector<juce::uint8> frame(8 + size);
    putLE32(frame.data(), magic);
    putLE32(frame.data() + 4, (juce::uint32) size);
    if (size > 0)
        std::memcpy(frame.data() + 8, payload, size);
    return frame;
}

//==============================================================================
FrameLink::FrameLink(int fdToUse, Callbacks cb, juce::uint32 magicToUse)
    : fd(fdToUse), callbacks(std::move(cb)), magic(magicToUse)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

FrameLink::~FrameLink()
{
    close();
    if (reader.joinable())
    {
        // Owners end the reader before letting go of the link, so the reader never
        // runs on after this; detaching only avoids a self-join.
        jassert(reader.get_id() != std::this_thread::get_id());
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }
    ::close(fd);
}

std::unique_ptr<FrameLink> FrameLink::connectTo(const juce::String& host, int port, int timeoutMs,
                                                Callbacks cb, juce::uint32 magicToUse)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* info = nullptr;
    if (::getaddrinfo(host.toRawUTF8(), juce::String(port).toRawUTF8(), &hints, &info) != 0 || info == nullptr)
        return nullptr;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
    {
        ::freeaddrinfo(info);
        return nullptr;
    }

    // Non-blocking connect so the time-out holds, then back to blocking.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    bool ok = ::connect(fd, info->ai_addr, info->ai_addrlen) == 0;
    ::freeaddrinfo(info);

    if (! ok && errno == EINPROGRESS)
    {
        pollfd p { fd, POLLOUT, 0 };
        if (::poll(&p, 1, juce::jmax(0, timeoutMs)) == 1)
        {
            int err = 0;
            socklen_t len = sizeof(err);
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }

    if (! ok)
    {
        ::close(fd);
        return nullptr;
    }

    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<FrameLink>(fd, std::move(cb), magicToUse);
}

void FrameLink::start()
{
    if (! reader.joinable())
        reader = std::thread([this] { readLoop(); });
}

bool FrameLink::sendFrame(const void* payload, size_t size)
{
    const auto frame = makeFrame(payload, size, magic);
    return sendRaw(frame.data(), frame.size());
}

bool FrameLink::sendRaw(const void* data, size_t size)
{
    if (! open)
        return false;
    std::lock_guard<std::mutex> lock(writeLock);
    return writeAll(fd, data, size);
}

void FrameLink::waitForReader()
{
    if (reader.joinable() && reader.get_id() != std::this_thread::get_id())
        reader.join();
}

void FrameLink::close()
{
    stopRequested = true;
    if (open.exchange(false))
        ::shutdown(fd, SHUT_RDWR);
}

bool FrameLink::readExactly(void* dest, size_t size)
{
    auto* p = static_cast<char*>(dest);
    while (size > 0)
    {
        if (stopRequested)
            return false;

        if (stalled)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }

        pollfd pfd { fd, POLLIN, 0 };
        const int r = ::poll(&pfd, 1, 20);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            continue;

        const auto n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
    }
    return true;
}

void FrameLink::readLoop()
{
    try
    {
        while (! stopRequested)
        {
            juce::uint8 header[8];
            if (! readExactly(header, sizeof(header)))
                break;

            if (getLE32(header) != magic)
            {
                if (callbacks.onBadFrame)
                    callbacks.onBadFrame(*this, "wrong magic");
                break;
            }

            const auto length = (juce::int32) getLE32(header + 4);
            if (length <= 0)
                continue;

            if (length > peerMaxPayloadBytes)
            {
                if (callbacks.onBadFrame)
                    callbacks.onBadFrame(*this, "oversize length " + juce::String(length));
                break;
            }

            juce::MemoryBlock block((size_t) length, true);
            if (! readExactly(block.getData(), block.getSize()))
                break;

            if (callbacks.onFrame)
                callbacks.onFrame(*this, std::move(block));
        }
    }
    catch (const std::exception& e)
    {
        DBG("frame link reader: " << e.what());
    }
    catch (...)
    {
    }
    finish();
}

void FrameLink::finish()
{
    close();
    if (! closedReported.exchange(true) && callbacks.onClosed)
    {
        try
        {
            callbacks.onClosed(*this);
        }
        catch (...)
        {
        }
    }
}

//==============================================================================
TcpListener::~TcpListener()
{
    stop();
}

bool TcpListener::start(int port, const juce::String& bindAddress, std::function<void(int)> callback)
{
    stop();
    stopRequested = false;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;

    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t) port);
    if (::inet_pton(AF_INET, bindAddress.toRawUTF8(), &addr.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0
        || ::listen(fd, SOMAXCONN) != 0)
    {
        ::close(fd);
        return false;
    }

    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);

    listenFd = fd;
    onAccept = std::move(callback);
    acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void TcpListener::stop()
{
    stopRequested = true;
    if (acceptor.joinable())
        acceptor.join();
    if (listenFd >= 0)
        ::close(listenFd);
    listenFd = -1;
    boundPort = 0;
}

void TcpListener::acceptLoop()
{
    while (! stopRequested)
    {
        pollfd pfd { listenFd, POLLIN, 0 };
        const int r = ::poll(&pfd, 1, 20);
        if (r <= 0)
            continue;

        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;

        try
        {
            onAccept(fd);
        }
        catch (...)
        {
            // The callback owns the descriptor once called; nothing to undo here.
        }
    }
}

//==============================================================================
bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool pump = mm != nullptr && mm->isThisTheMessageThread();
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! pred())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return pred();

        if (pump)
            while (juce::dispatchNextMessageOnSystemQueue(true)) {}

        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}
