#pragma once
// A loopback listener whose accept queue is full and that never accepts: the kernel
// drops every further SYN sent to it, so a dial (a TCP connect) to its port waits
// until the dialler gives up, as towards a server that is overloaded or behind a
// filter that drops packets. stop() closes it; dials still waiting then fail at their
// next SYN.
//
// Linux only: dialWaiting() reads the kernel's socket table (/proc/net/tcp).
#include <vector>

namespace pwtest
{
class UnansweredListener
{
public:
    UnansweredListener() = default;
    ~UnansweredListener();

    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    // Listens on 127.0.0.1 (a free port) and fills the accept queue. False when the
    // queue could not be seen full.
    bool start();
    void stop();

    int port() const { return boundPort; }

    // Whether a socket of this machine waits for the handshake with this listener (in
    // SYN_SENT towards its port): a dial under way.
    bool dialWaiting() const;

private:
    int listenFd = -1;
    int boundPort = 0;
    std::vector<int> queued; // the connections that fill the accept queue
};
} // namespace pwtest
