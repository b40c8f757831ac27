// What an instance costs while it does no audio work: loaded but not connected, and
// connected to the fake audio server (a separate program, so that its work is not
// counted) with the host's transport stopped, that is after a few seconds of streaming
// the host calls processBlock no more. For each, the CPU time of every thread of the
// process but the bench's own, per second, over a few seconds, while the message thread
// runs JUCE's dispatch loop; and by thread, that CPU time and the thread's wake-ups
// (voluntary context switches) per second, to show what wakes without work.
// Prints "name: value unit" lines.
#include "BenchThreads.h"
#include "MainProcessor.h"
#include "StreamBenchSetup.h"

#include <juce_events/juce_events.h>

#include "ClientAudioIntf.pb.h"
#include "MessageUtils.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr double measureSeconds = 5.0;
constexpr const char* controlName = "pw-bench-ctl";
constexpr const char* hostAudioName = "pw-host-audio";
constexpr const char* processName = "pw_idle_bench";
// The host's threads, left out of every figure (a thread the bench starts passes its
// name on to the threads it starts whose own names the system refuses, so they are
// told apart by id).
std::atomic<int> controlTid { 0 }, hostAudioTid { 0 };

int currentTid()
{
    return (int) syscall(SYS_gettid);
}

using bench::figureName;
using bench::onMessageThread;
using bench::threadTimes;
using bench::waitUntil;

// Measures every thread but the bench's own over measureSeconds and prints the figures.
double measure(const char* figure)
{
    const auto t0 = threadTimes();
    const auto wall0 = std::chrono::steady_clock::now();
    juce::Thread::sleep((int) (measureSeconds * 1000.0));
    const auto t1 = threadTimes();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

    double total = 0.0;
    std::map<std::string, std::pair<double, double>> byName; // ms/s, wake-ups/s
    for (const auto& [tid, t] : t1)
    {
        if (tid == controlTid.load() || tid == hostAudioTid.load())
            continue;
        const auto before = t0.find(tid);
        const double used = t.seconds - (before != t0.end() ? before->second.seconds : 0.0);
        const long long woke = t.switches - (before != t0.end() ? before->second.switches : 0);
        total += used;
        // A thread whose name the system refused (more than 15 characters) keeps the
        // name of the thread that started it, the process's.
        const std::string name = tid == (int) getpid() ? "message" : t.name == processName ? "unnamed" : t.name;
        auto& entry = byName[name];
        entry.first += used * 1000.0 / wall;
        entry.second += (double) woke / wall;
    }
    std::printf("%s: %.3f ms/s\n", figure, total * 1000.0 / wall);
    for (const auto& [name, v] : byName)
        if (v.first >= 0.005 || v.second >= 0.5)
            std::printf("%s_thread_%s: %.3f ms/s # %.1f wake-ups/s\n", figure, figureName(name).c_str(), v.first,
                        v.second);
    std::fflush(stdout);
    return total * 1000.0 / wall;
}

// The least a connected client can spend on the protocol's idle traffic: the queue-size
// report every 33 ms, serialised and written to a loopback TCP socket, and the server's
// reports (its queue sizes ten times a second, its status once a second) read off it and
// parsed, each side on a thread that sleeps in between. A peer thread stands for the
// server; its own work is not counted, but as on the instance's link the loopback send
// runs the receiving side's TCP stack inside the sender's call. Returns ms/s.
double measureProtocolFloor()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, (sockaddr*) &address, sizeof(address)) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, (sockaddr*) &address, &length) != 0)
        return -1.0;
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || ::connect(client, (sockaddr*) &address, sizeof(address)) != 0)
        return -1.0;
    const int server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (server < 0)
        return -1.0;
    const int one = 1;
    for (int fd : { client, server })
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));

    const auto frame = [](const ClientAudio::msg_base& m, std::string& payload, std::string& out) {
        serialiseMessage(m, payload);
        out.resize(8 + payload.size());
        const juce::uint32 header[2] = { 0xF2B49E2Cu, (juce::uint32) payload.size() };
        std::memcpy(out.data(), header, 8);
        std::memcpy(out.data() + 8, payload.data(), payload.size());
    };
    const auto readFrames = [](int fd, const std::function<void(const char*, size_t)>& each) {
        std::vector<char> buffer(65536);
        size_t have = 0;
        for (;;)
        {
            const ssize_t r = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
            if (r <= 0)
                return;
            have += (size_t) r;
            size_t at = 0;
            while (have - at >= 8)
            {
                juce::uint32 size = 0;
                std::memcpy(&size, buffer.data() + at + 4, 4);
                if (have - at < 8 + (size_t) size)
                    break;
                each(buffer.data() + at + 8, size);
                at += 8 + size;
            }
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            have -= at;
        }
    };

    std::atomic<bool> stop { false };
    std::atomic<int> senderTid { 0 }, readerTid { 0 };
    // The client's side: the report on its beat, and the reader.
    std::thread sender([&] {
        pthread_setname_np(pthread_self(), "pw-floor-send");
        senderTid = currentTid();
        ClientAudio::msg_base report;
        std::string payload, out;
        auto next = std::chrono::steady_clock::now();
        while (!stop.load())
        {
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
            report.Clear();
            report.set_id(ClientAudio::msg_base::QUEUE_SIZE);
            auto* q = report.mutable_queue_size();
            q->add_queue_ms(180.0);
            q->add_queue_ms(180.0);
            frame(report, payload, out);
            if (::send(client, out.data(), out.size(), MSG_NOSIGNAL) <= 0)
                return;
        }
    });
    std::thread reader([&] {
        pthread_setname_np(pthread_self(), "pw-floor-read");
        readerTid = currentTid();
        ClientAudio::msg_base message;
        readFrames(client, [&](const char* data, size_t size) { message.ParseFromArray(data, (int) size); });
    });
    // The server's side, not counted.
    std::thread peerReader([&] { readFrames(server, [](const char*, size_t) {}); });
    std::thread peerSender([&] {
        ClientAudio::msg_base queue, status;
        queue.set_id(ClientAudio::msg_base::QUEUE_SIZE);
        queue.mutable_queue_size()->add_queue_ms(120.0);
        queue.mutable_queue_size()->add_queue_ms(120.0);
        status.set_id(ClientAudio::msg_base::STATUS_RSP);
        status.mutable_status_rsp()->set_credits(100.0f);
        status.mutable_status_rsp()->set_cost_per_hour(12.0f);
        std::string payload, queueFrame, statusFrame;
        frame(queue, payload, queueFrame);
        frame(status, payload, statusFrame);
        auto next = std::chrono::steady_clock::now();
        for (int beat = 1; !stop.load(); ++beat)
        {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            const auto& out = beat % 10 == 0 ? statusFrame : queueFrame;
            if (::send(server, out.data(), out.size(), MSG_NOSIGNAL) <= 0)
                return;
        }
    });

    waitUntil([&] { return senderTid.load() != 0 && readerTid.load() != 0; }, 5000);
    juce::Thread::sleep(500);
    const auto t0 = threadTimes();
    const auto wall0 = std::chrono::steady_clock::now();
    juce::Thread::sleep((int) (measureSeconds * 1000.0));
    const auto t1 = threadTimes();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    double used = 0.0;
    for (const auto& [tid, side] : { std::pair { senderTid.load(), "send" }, std::pair { readerTid.load(), "read" } })
        if (t0.count(tid) != 0 && t1.count(tid) != 0)
        {
            const double seconds = t1.at(tid).seconds - t0.at(tid).seconds;
            used += seconds;
            std::printf("idle_connected_protocol_floor_cpu_thread_%s: %.3f ms/s # %.1f wake-ups/s\n", side,
                        seconds * 1000.0 / wall, (double) (t1.at(tid).switches - t0.at(tid).switches) / wall);
        }

    stop = true;
    sender.join();
    peerSender.join();
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    reader.join();
    peerReader.join();
    ::close(client);
    ::close(server);
    return used * 1000.0 / wall;
}

int runAll(int port)
{
    std::vector<float> tone(48000 + blockSize);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * (float) std::sin(2.0 * M_PI * 440.0 * (double) i / rate);

    std::unique_ptr<MainProcessor> processor;
    onMessageThread([&] {
        processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(rate, blockSize);
    });
    // Whatever the construction started has settled: the parameter state's flush timer,
    // which walks every parameter until its gate has seen two quiet seconds, has stopped.
    for (int i = 0; i < 100; ++i)
    {
        bool flushing = true;
        onMessageThread([&] {
            flushing = ParameterFlushGate::flushTimerOf(processor->getValueTreeState()).isTimerRunning();
        });
        if (! flushing)
            break;
        juce::Thread::sleep(100);
    }
    juce::Thread::sleep(1000);
    measure("idle_unconnected_cpu");

    int exitCode = 0;
    auto& session = processor->getSession();
    if (!session.connectToSocket("127.0.0.1", port, 5000))
    {
        std::printf("error: the instance did not connect\n");
        exitCode = 1;
    }
    else
    {
        // Stream a while, then the host stops calling processBlock.
        std::atomic<bool> stop { false };
        std::thread audio([&] {
            pthread_setname_np(pthread_self(), hostAudioName);
            hostAudioTid = currentTid();
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            size_t pos = 0;
            auto next = std::chrono::steady_clock::now();
            while (!stop.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom(ch, 0, tone.data() + pos, blockSize);
                pos = (pos + blockSize) % (tone.size() - blockSize);
                processor->processBlock(buffer, midi);
                next += std::chrono::microseconds((juce::int64) (blockSize * 1.0e6 / rate));
                std::this_thread::sleep_until(next);
            }
        });
        const bool streamed = waitUntil([&] { return session.getStreamState() == Session::streamStreaming; }, 30000);
        juce::Thread::sleep(2000);
        stop = true;
        audio.join();
        if (!streamed)
        {
            std::printf("error: the instance never streamed\n");
            exitCode = 1;
        }
        juce::Thread::sleep(2000); // the session has seen the pause
        const double connected = measure("idle_connected_cpu");
        // The same seconds' least cost of the protocol, the instance still connected.
        const double floor = measureProtocolFloor();
        if (floor < 0.0)
        {
            std::printf("error: the protocol floor's loopback sockets failed\n");
            exitCode = 1;
        }
        else
        {
            std::printf("idle_connected_protocol_floor_cpu: %.3f ms/s # the 33 ms report sent and the server's "
                        "reports read, bare\n",
                        floor);
            std::printf("idle_connected_above_protocol_floor: %.3f ms/s\n", connected - floor);
        }
        session.disconnect();
        juce::Thread::sleep(300);
    }
    onMessageThread([&] { processor.reset(); });
    return exitCode;
}
} // namespace

int main()
{
    bench::useScratchFolders("patchwell-idle-bench");
    juce::ScopedJuceInitialiser_GUI juceInit;
    bench::chooseStreamFormat();

    juce::ChildProcess server;
    const int port = bench::startFakeAudioServer(server, FAKE_AUDIO_SERVER_PATH);
    if (port == 0)
        return 1;

    int exitCode = 0;
    std::thread control([&] {
        pthread_setname_np(pthread_self(), controlName);
        controlTid = currentTid();
        exitCode = runAll(port);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    control.join();

    server.kill();
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}
