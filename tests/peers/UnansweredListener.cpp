#include "UnansweredListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace pwtest
{
namespace
{
// A connection's handshake on loopback takes microseconds; one that has not completed
// in this time had its SYN dropped.
constexpr int handshakeMs = 500;
constexpr int mostQueued = 16;

// 1 connected, 0 still waiting for the handshake, -1 failed.
int dialOnce(int port, int& fdOut)
{
    fdOut = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fdOut < 0)
        return -1;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t) port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fdOut, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
        return 1;
    if (errno != EINPROGRESS)
        return -1;
    pollfd p { fdOut, POLLOUT, 0 };
    const int ready = ::poll(&p, 1, handshakeMs);
    if (ready == 0)
        return 0;
    int error = 0;
    socklen_t length = sizeof(error);
    if (ready < 0 || ::getsockopt(fdOut, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return -1;
    return 1;
}
} // namespace

UnansweredListener::~UnansweredListener()
{
    stop();
}

bool UnansweredListener::start()
{
    stop();
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return false;
    sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(at);
    // The smallest backlog: the queue is full after a connection or two.
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || ::listen(listenFd, 0) != 0
        || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
    {
        stop();
        return false;
    }
    boundPort = ntohs(at.sin_port);

    // Connections join the queue until one is left waiting: its SYN was dropped, so
    // the queue is full. That one goes again.
    for (int i = 0; i < mostQueued; ++i)
    {
        int fd = -1;
        const int result = dialOnce(boundPort, fd);
        if (result == 1)
        {
            queued.push_back(fd);
            continue;
        }
        if (fd >= 0)
            ::close(fd);
        if (result == 0)
            return true;
        break;
    }
    stop();
    return false;
}

void UnansweredListener::stop()
{
    for (int fd : queued)
        ::close(fd);
    queued.clear();
    if (listenFd >= 0)
        ::close(listenFd);
    listenFd = -1;
}

bool UnansweredListener::dialWaiting() const
{
    if (boundPort <= 0)
        return false;
    // "sl local_address rem_address st ...", addresses as hex "0100007F:1F90".
    char wanted[32];
    std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", boundPort);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (fields >> slot >> local >> remote >> state && remote == wanted && state == "02")
            return true;
    }
    return false;
}
} // namespace pwtest
