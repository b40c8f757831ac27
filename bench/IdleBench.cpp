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

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

using bench::figureName;
using bench::onMessageThread;
using bench::threadTimes;
using bench::waitUntil;

// Measures every thread but the bench's own over measureSeconds and prints the figures.
void measure(const char* figure)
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
        if (t.name == controlName || t.name == hostAudioName)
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
        measure("idle_connected_cpu");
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
        exitCode = runAll(port);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    control.join();

    server.kill();
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}
