// Cost of handing messages to the Sender and how fast its thread writes them to a
// loopback peer that reads and discards. Prints "name: value unit" lines.
#include "Sender.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace
{
class BenchLink : public FramedConnection
{
public:
    BenchLink() : FramedConnection(false) {}
    // Disconnecting here, before the base destructor runs, lets a callback made meanwhile still
    // find this class's overrides.
    ~BenchLink() override { disconnect(); }

protected:
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived(const juce::MemoryBlock&) override {}
};

// Accepts one connection and reads everything it gets.
class DrainPeer
{
public:
    DrainPeer()
    {
        // Port 0 lets the system pick a free port, so the real number has to be read back
        // afterwards.
        listener.createListener(0, "127.0.0.1");
        port = listener.getBoundPort();
    }

    ~DrainPeer()
    {
        running = false;
        // A std::thread destroyed while joinable ends the program. The join also keeps the socket
        // alive until the reader has left its loop.
        if (reader.joinable())
            reader.join();
    }

    // Blocks until a client connects, so main calls it once the link's connect has succeeded;
    // until then the connection waits in the listener's backlog.
    void acceptAndDrain()
    {
        socket.reset(listener.waitForNextConnection());
        reader = std::thread([this] {
            std::vector<char> buf(1 << 16);
            while (running && socket != nullptr)
            {
                // The 50 ms limit brings an idle reader back to the running flag, so the
                // destructor's join is not held up by a silent peer.
                const int ready = socket->waitUntilReady(true, 50);
                if (ready < 0)
                    break;
                if (ready == 0)
                    continue;
                // With false, the read returns what has arrived instead of waiting for a full
                // buffer.
                if (socket->read(buf.data(), (int) buf.size(), false) <= 0)
                    break;
            }
        });
    }

    int port = 0;

private:
    juce::StreamingSocket listener;
    std::unique_ptr<juce::StreamingSocket> socket;
    std::thread reader;
    std::atomic<bool> running { true };
};

std::shared_ptr<ClientAudio::msg_base> makeAudio(size_t bytes)
{
    auto m = std::make_shared<ClientAudio::msg_base>();
    m->set_id(ClientAudio::msg_base::AUDIO);
    m->mutable_audio()->set_channel(1);
    m->mutable_audio()->set_data(std::string(bytes, 'x'));
    return m;
}

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    DrainPeer peer;
    BenchLink link;
    if (! link.connectToSocket("127.0.0.1", peer.port, 5000))
    {
        std::printf("connect failed\n");
        return 1;
    }
    peer.acceptAndDrain();
    std::printf("sender_socket_buffers: %s\n", describeSocketBuffers(link.getRawSocketHandle()).toRawUTF8());

    auto sender = std::make_shared<Sender>(link);
    sender->setConnected(true);
    sender->startThread();

    // Audio-sized messages (an Opus packet is a few hundred bytes).
    constexpr int count = 200000;
    constexpr size_t payloadBytes = 400;
    std::vector<std::shared_ptr<ClientAudio::msg_base>> messages;
    messages.reserve(count);
    // Built before the clock starts, so allocation and filling stay out of the send cost.
    for (int i = 0; i < count; ++i)
        messages.push_back(makeAudio(payloadBytes));

    const auto start = std::chrono::steady_clock::now();
    for (auto& m : messages)
        sender->send(std::move(m));
    const double produced = secondsSince(start);

    // Throughput counts from the first send until the queue reads empty, checked every 200
    // microseconds.
    while (sender->queuedCount() > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double drained = secondsSince(start);

    // For example, 0.02 s for 200000 sends prints 100 ns.
    std::printf("sender_send_cost: %.0f ns\n", produced / count * 1e9);
    std::printf("sender_throughput: %.0f msg/s\n", count / drained);
    // Counts payload only, without protobuf or framing bytes: 80 MB in 0.5 s prints 160.0 MB/s.
    std::printf("sender_throughput_bytes: %.1f MB/s\n", count * (double) payloadBytes / drained / 1e6);

    constexpr int immediateCount = 20000;
    const auto istart = std::chrono::steady_clock::now();
    // Unlike the queued run, each message is built inside the timed loop, so its construction is
    // part of the printed time.
    for (int i = 0; i < immediateCount; ++i)
        sender->sendImmediately(makeAudio(payloadBytes));
    std::printf("sender_immediate_write: %.2f us\n", secondsSince(istart) / immediateCount * 1e6);

    sender->setConnected(false);
    // The sender was built on link, so it is stopped and released before the link disconnects.
    sender->stop();
    sender.reset();
    link.disconnect();
    return 0;
}
