// What a companion (or any local program) sends to the companion listener: every piece
// of the input is one SourceAudio payload, framed and written into a real connection
// to the listening AudioSourceMgr. A closing registration under a marker name must be
// answered, so every payload before it was handled and the listener still serves.
#include "FuzzSupport.h"

#include "AudioSourceMgr.h"
#include "FramedConnection.h"
#include "MessageUtils.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <thread>
#include <poll.h>
#include <sys/socket.h>

namespace
{
using Msg = SourceAudio::msg_base;

Msg registration(const std::string& name, int channels, double rate)
{
    Msg m;
    m.set_id(Msg::REG_REQ);
    auto* r = m.mutable_register_req();
    r->set_name(name);
    r->set_num_channels(channels);
    r->set_sample_rate(rate);
    return m;
}

Msg audio(int chan, long long pos, int n, float level)
{
    Msg m;
    m.set_id(Msg::AUDIO);
    auto* a = m.mutable_audio();
    a->set_chan(chan);
    a->set_daw_sample_number(pos);
    for (int i = 0; i < n; ++i)
        a->add_samples(level * (float) ((i % 7) - 3) / 3.0f);
    return m;
}

std::string pieceOf(const Msg& m)
{
    return pwfuzz::piece(pwfuzz::serialised(m));
}

using pwfuzz::frame;

bool readExactly(int fd, void* dest, size_t n, int timeoutMs)
{
    auto* p = static_cast<char*>(dest);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (n > 0)
    {
        pollfd pfd { fd, POLLIN, 0 };
        if (::poll(&pfd, 1, 100) <= 0)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            continue;
        }
        const auto r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= (size_t) r;
    }
    return true;
}

// Reads replies until the registration answer for the marker name.
bool markerAnswered(int fd)
{
    for (;;)
    {
        uint8_t header[8];
        if (! readExactly(fd, header, 8, 20000))
            return false;
        const uint32_t length = juce::ByteOrder::littleEndianInt(header + 4);
        if (juce::ByteOrder::littleEndianInt(header) != FramedConnection::frameMagic || length > 1 << 20)
            return false;
        std::string payload(length, '\0');
        if (! readExactly(fd, payload.data(), length, 20000))
            return false;
        Msg reply;
        if (reply.ParseFromString(payload) && reply.id() == Msg::REG_RSP
            && juce::String(reply.register_rsp().name()).startsWith("fuzz-marker"))
            return true;
    }
}
// The threads of this process now (the listener's readers among them).
int threadCount()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task"))
    {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    const auto reg = pieceOf(registration("Tapwell", 2, 48000.0));
    return { { "register-and-stream", reg + pieceOf(audio(0, 0, 64, 0.5f)) + pieceOf(audio(1, 0, 64, 0.5f))
                                          + pieceOf(audio(0, 64, 64, 0.5f)) },
             { "discontinuity-and-silence", reg + pieceOf(audio(0, 1000, 32, 0.0f)) + pieceOf(audio(0, 5000, 32, 1.0f)) },
             { "register-again-renamed", reg + pieceOf(audio(0, 0, 16, 0.5f)) + pieceOf(registration("Drums", 1, 44100.0))
                                           + pieceOf(audio(0, 16, 16, 0.5f)) },
             { "audio-before-registration", pieceOf(audio(0, 0, 16, 0.5f)) + reg },
             { "refused-registration", pieceOf(registration(std::string(300, 'n'), 17, -1.0)) } };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AudioSourceMgr* mgr = []
    {
        std::signal(SIGPIPE, SIG_IGN);
        auto* m = new AudioSourceMgr(0);
        pwfuzz::check(m->startListening(), "listener bound");
        return m;
    }();

    // Two slots carry the companion "Tapwell", as a user's routing would.
    mgr->setDefaultRouting(2);
    mgr->setRoute(2, { RouteSlot::twSource, -1, "Tapwell", 0 });
    mgr->setRoute(3, { RouteSlot::twSource, -1, "Tapwell", 1 });

    const int threadsBefore = threadCount();
    juce::StreamingSocket client;
    pwfuzz::check(client.connect("127.0.0.1", mgr->getListeningPort(), 5000), "loopback connect");
    const int fd = client.getRawSocketHandle();

    std::string bytes;
    pwfuzz::Pieces in(data, size);
    std::string payload;
    while (in.next(payload))
        bytes += frame(payload);
    bytes += frame(pwfuzz::serialised(registration("fuzz-marker", 1, 48000.0)));
    pwfuzz::check(pwfuzz::sendAll(fd, bytes.data(), bytes.size()), "the listener reads what a companion writes");
    pwfuzz::check(markerAnswered(fd), "the registration after the input is answered");
    for (const auto& source : mgr->getSources())
        pwfuzz::check(source.numChannels >= 0 && source.numChannels <= AudioSourceMgr::maxChannels,
                      "registered channel counts stay in range");

    // The companion leaves; the input ends once the listener has finished with it (its
    // reader still held the marker's handling when the answer arrived), so no work of
    // one input runs into the next or into libFuzzer's leak check.
    client.close();
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! mgr->getSources().empty() && juce::Time::getMillisecondCounter() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    pwfuzz::check(mgr->getSources().empty(), "a companion that left is no longer listed");

    // The source is unlisted before its reader has logged the loss and ended: wait for
    // that thread too, so that its last allocations are not taken for this input's
    // leaks. (A thread that stays, such as the forwarding thread once started, ends
    // the wait by the time limit, once.)
    const auto threadsEnd = juce::Time::getMillisecondCounter() + 2000;
    while (threadCount() > threadsBefore && juce::Time::getMillisecondCounter() < threadsEnd)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    return 0;
}
