// Many instances in one host: 1, 4 and 16 processors in this process, each fed by an
// audio thread of its own in real time (2 channels, 64-sample blocks at 48 kHz) and
// each streaming FLAC 24 through the fake audio server, which runs as a separate
// program so that its work is not counted. Prints, for each count, the CPU time per
// instance per second of audio (the threads the instances run, the message thread
// included, plus the time inside processBlock on the host's audio threads, whose own
// sleeps and wake-ups are the host's), the same by thread name, the threads each
// instance adds, and the ratio of the per-instance CPU with 16 instances to that with
// one. With 4 and 16 instances, a few are then removed one by one while the others
// stream: the time the host's message thread spends in the deactivation (reset and
// releaseResources, as the VST3 wrapper calls them) and in the destruction of the
// connected instance. Last, one instance streams to a fake server in this process that
// then reads nothing, and its destruction is timed once its writes stall; then the
// destruction of an instance whose log-in dials a server that never answers the
// handshake, and of one whose log-in request the web shop holds unanswered.
// Prints "name: value unit" lines.
#include "BareCodec.h"
#include "BareStream.h"
#include "BenchSupport.h"
#include "BenchThreads.h"
#include "Codec.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "MainProcessor.h"
#include "MessageUtils.h"
#include "Sender.h"
#include "ShopEnvironment.h"
#include "StreamBenchSetup.h"
#include "UnansweredListener.h"
#include "UserSettings.h"

#include <juce_events/juce_events.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr double settleSeconds = 3.0;   // streaming in every instance before measuring
constexpr double measureSeconds = 10.0;
// The measuring time falls into rounds; in each round of the one-instance runs the
// control thread also encodes and decodes, with the bare library, as much audio as the
// instance streams in that time (two channels each way), and then, for the rest of the
// round, streams that audio in real time through a loopback socket to a reading thread
// that decodes it (BareStream: the least work of streaming), so that the ratios of the
// costs are taken under the same load.
constexpr int measureRounds = 5;
constexpr int streamChannels = 2;
// The host's side: the audio threads (their sleeps and wake-ups are the host's cost, and
// only the time inside processBlock counts for an instance) and the bench's control.
constexpr const char* hostAudioName = "pw-host-audio";
constexpr const char* controlName = "pw-bench-ctl";
std::atomic<int> controlTid { 0 };

using bench::figureName;
using bench::onMessageThread;
using bench::ThreadTime;
using bench::threadTimes;
using bench::waitUntil;

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

int threadCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (auto* e = readdir(dir))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(dir);
    }
    return n;
}

// One host-side instance: the processor and the audio thread that drives it.
struct Instance
{
    std::unique_ptr<MainProcessor> processor = std::make_unique<MainProcessor>();
    std::thread audio;
    std::atomic<bool> stop { false };
    std::atomic<bool> timing { false };
    std::atomic<int> tid { 0 };
    std::atomic<double> inBlocks { 0.0 }; // seconds inside processBlock while timing (audio thread)

    void start(const std::vector<float>& tone, bool realtime)
    {
        audio = std::thread([this, &tone, realtime] {
            pthread_setname_np(pthread_self(), hostAudioName);
            tid = (int) gettid();
            if (realtime)
            {
                sched_param param {};
                param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 20);
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            }
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            size_t pos = 0;
            auto next = std::chrono::steady_clock::now();
            while (!stop.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom(ch, 0, tone.data() + pos, blockSize);
                pos = (pos + blockSize) % (tone.size() - blockSize);
                const auto t0 = std::chrono::steady_clock::now();
                processor->processBlock(buffer, midi);
                const auto t1 = std::chrono::steady_clock::now();
                if (timing.load(std::memory_order_relaxed))
                    inBlocks.store(inBlocks.load(std::memory_order_relaxed) + std::chrono::duration<double>(t1 - t0).count(),
                                   std::memory_order_relaxed);
                next += std::chrono::microseconds((juce::int64) (blockSize * 1.0e6 / rate));
                std::this_thread::sleep_until(next);
            }
        });
    }

    void finish()
    {
        stop = true;
        if (audio.joinable())
            audio.join();
    }
};

bool realtimeAllowed()
{
    bool allowed = false;
    std::thread probe([&] {
        sched_param param {};
        param.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

struct Result
{
    double cpuMsPerAudioSecond = 0.0;   // per instance: its threads and its processBlock time
    double blockMsPerAudioSecond = 0.0; // per instance: processBlock alone
    double threadsPerInstance = 0.0;
    std::map<std::string, double> msPerSecondByThread; // per instance, by thread name
    std::map<std::string, double> wakeupsPerSecondByThread; // per instance, by thread name
    double wakeupsPerSecond = 0.0;                           // per instance, all its threads
    // With a bare codec: its CPU per second of audio, and the medians of the per-round
    // figures of the instance's CPU and of its ratio to the codec's.
    double codecMsPerAudioSecond = 0.0;
    double roundCpuMsPerAudioSecond = 0.0;
    double cpuToBareCodec = 0.0;
    // The same against the bare stream (codec, loopback socket, a wake-up a pass each side).
    double streamMsPerAudioSecond = 0.0;
    double cpuToCodec = 0.0;
    // Of that reference, the protocol's beats (the 33 ms report and the stall tick), and
    // the ratio to the reference without them (the stream alone, as earlier runs had it).
    double beatsMsPerAudioSecond = 0.0;
    double cpuToStreamAlone = 0.0;
    std::map<std::string, int> threadsByName;          // that the instances added
    // The host's calls on its message thread while the other instances stream: the
    // deactivation (VST3 setProcessing(false) and setActive(false): reset and
    // releaseResources) and then the destruction of a connected, streaming instance,
    // in milliseconds, in the order the instances were removed.
    std::vector<double> deactivateMs, destroyMs;
    bool ok = false;
};

std::map<std::string, int> namesOf(const std::map<int, ThreadTime>& threads)
{
    std::map<std::string, int> names;
    for (const auto& [tid, t] : threads)
        ++names[t.name];
    return names;
}

Result run(int count, int port, const std::vector<float>& tone, bool realtime, bench::BareCodec* codec = nullptr,
           bench::BareStream* stream = nullptr)
{
    Result result;
    const int threadsBefore = threadCount();
    const auto namesBefore = namesOf(threadTimes());
    std::vector<std::unique_ptr<Instance>> instances;
    onMessageThread([&] {
        for (int i = 0; i < count; ++i)
        {
            instances.push_back(std::make_unique<Instance>());
            instances.back()->processor->prepareToPlay(rate, blockSize);
        }
    });
    for (auto& in : instances)
        if (!in->processor->getSession().connectToSocket("127.0.0.1", port, 5000))
            std::printf("error: instance did not connect\n");
    juce::Thread::sleep(300);
    result.threadsPerInstance = (double) (threadCount() - threadsBefore) / count;
    result.threadsByName = namesOf(threadTimes());
    for (const auto& [name, n] : namesBefore)
        result.threadsByName[name] -= n;
    // A thread whose name the system refused (more than 15 characters) keeps the name
    // of the thread that started it.
    for (const auto* inherited : { controlName, "pw_scale_bench" })
        if (auto it = result.threadsByName.find(inherited); it != result.threadsByName.end())
        {
            result.threadsByName["unnamed"] += it->second;
            it->second = 0;
        }

    for (auto& in : instances)
        in->start(tone, realtime);

    const auto allStreaming = [&] {
        for (auto& in : instances)
            if (in->processor->getSession().getStreamState() != Session::streamStreaming)
                return false;
        return true;
    };
    result.ok = waitUntil(allStreaming, 30000);
    if (result.ok)
    {
        juce::Thread::sleep((int) (settleSeconds * 1000.0));
        std::vector<int> host { controlTid.load() };
        for (auto& in : instances)
            host.push_back(in->tid.load());
        const auto blocksNow = [&] {
            double sum = 0.0;
            for (auto& in : instances)
                sum += in->inBlocks.load(std::memory_order_relaxed);
            return sum;
        };
        for (auto& in : instances)
            in->timing = true;
        juce::Thread::sleep(50); // the audio threads have seen the flag
        const double roundSeconds = measureSeconds / measureRounds;
        double product = 0.0, inBlocks = 0.0, wall = 0.0;
        std::vector<double> roundCpu, roundCodec, roundStream, roundBeats, roundStreamAlone;
        for (int round = 0; round < measureRounds; ++round)
        {
            const auto threads0 = threadTimes();
            const double blocks0 = blocksNow();
            const auto wall0 = std::chrono::steady_clock::now();
            double codecUsed = 0.0, streamUsed = 0.0, streamSeconds = 0.0, beatsUsed = 0.0;
            if (codec != nullptr)
                codecUsed = codec->cpuSecondsFor((long) (rate * roundSeconds) * streamChannels);
            if (stream != nullptr)
            {
                // Up to a pass before the round's end, so that its thread is gone when the round ends.
                const auto from = std::chrono::steady_clock::now();
                const double left = roundSeconds - std::chrono::duration<double>(from - wall0).count() - 0.05;
                if (left > 0.1)
                {
                    streamUsed = stream->cpuSecondsFor(left);
                    beatsUsed = stream->lastBeatsCpuSeconds;
                    streamSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
                }
            }
            std::this_thread::sleep_until(wall0 + std::chrono::duration<double>(roundSeconds));
            const auto threads1 = threadTimes();
            const double blocks1 = blocksNow();
            const double roundWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            double roundProduct = 0.0;
            for (const auto& [tid, t] : threads1)
            {
                const auto before = threads0.find(tid);
                const bool existed = before != threads0.end();
                const double used = t.seconds - (existed ? before->second.seconds : 0.0);
                const long woke = t.switches - (existed ? before->second.switches : 0);
                const bool ours = std::find(host.begin(), host.end(), tid) == host.end()
                                  && t.name != bench::BareStream::threadName;
                const bool inherited = t.name == controlName || t.name == hostAudioName
                                       || (t.name == "pw_scale_bench" && tid != (int) getpid());
                const auto name = ours && inherited ? "unnamed" : t.name;
                result.msPerSecondByThread[name] += used * 1000.0;
                result.wakeupsPerSecondByThread[name] += (double) woke;
                if (ours)
                {
                    roundProduct += used;
                    result.wakeupsPerSecond += (double) woke;
                }
            }
            product += roundProduct;
            inBlocks += blocks1 - blocks0;
            wall += roundWall;
            // The audio of one round: `roundWall` seconds of the stream.
            roundCpu.push_back((roundProduct + blocks1 - blocks0) * 1000.0 / count / roundWall);
            roundCodec.push_back(codecUsed * 1000.0 / roundSeconds);
            if (streamSeconds > 0.0)
            {
                roundStream.push_back(streamUsed * 1000.0 / streamSeconds);
                roundBeats.push_back(beatsUsed * 1000.0 / streamSeconds);
                roundStreamAlone.push_back((streamUsed - beatsUsed) * 1000.0 / streamSeconds);
            }
        }
        for (auto& in : instances)
            in->timing = false;
        for (auto& [name, ms] : result.msPerSecondByThread)
            ms /= count * wall;
        for (auto& [name, n] : result.wakeupsPerSecondByThread)
            n /= count * wall;
        result.wakeupsPerSecond /= count * wall;
        result.blockMsPerAudioSecond = inBlocks * 1000.0 / count / wall;
        result.cpuMsPerAudioSecond = (product + inBlocks) * 1000.0 / count / wall;
        if (codec != nullptr)
        {
            result.codecMsPerAudioSecond = bench::median(roundCodec);
            result.roundCpuMsPerAudioSecond = bench::median(roundCpu);
            result.cpuToBareCodec = bench::median(bench::ratiosOf(roundCpu, roundCodec));
        }
        if (stream != nullptr && roundStream.size() == roundCpu.size())
        {
            result.streamMsPerAudioSecond = bench::median(roundStream);
            result.cpuToCodec = bench::median(bench::ratiosOf(roundCpu, roundStream));
            result.beatsMsPerAudioSecond = bench::median(roundBeats);
            result.cpuToStreamAlone = bench::median(bench::ratiosOf(roundCpu, roundStreamAlone));
        }
        result.ok = allStreaming();

        // Remove a few instances one by one, as a user deletes tracks, while the rest
        // go on streaming.
        const int removals = std::min(4, count - 1);
        for (int k = 0; k < removals && result.ok; ++k)
        {
            auto& in = instances[(size_t) k];
            in->finish(); // the host stops calling processBlock first
            onMessageThread([&] {
                const auto t0 = std::chrono::steady_clock::now();
                in->processor->reset();
                in->processor->releaseResources();
                const auto t1 = std::chrono::steady_clock::now();
                in->processor.reset();
                const auto t2 = std::chrono::steady_clock::now();
                result.deactivateMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                result.destroyMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
            });
            for (size_t j = (size_t) k + 1; j < instances.size(); ++j)
                if (instances[j]->processor->getSession().getStreamState() != Session::streamStreaming)
                    result.ok = false;
        }
    }

    for (auto& in : instances)
        in->finish();
    for (auto& in : instances)
        if (in->processor != nullptr)
            in->processor->getSession().disconnect();
    juce::Thread::sleep(300);
    onMessageThread([&] { instances.clear(); });
    juce::Thread::sleep(300);
    return result;
}

// One instance streaming to a server (in this process, started only now) that then
// reads nothing: once the socket is full, the "Sender" thread's write waits for the
// server, the stream's batches queue behind it and a ping on the "Session" thread (as
// the ping timer sends one every 10 s) waits for the write lock. The host stops the
// blocks and destroys the instance on its message thread: the time that takes, in
// milliseconds (negative when the setup failed).
double destroyWhileServerStalls(const std::vector<float>& tone, bool realtime)
{
    pwtest::FakeAudioServer server;
    if (!server.start())
        return -1.0;
    std::unique_ptr<Instance> made;
    onMessageThread([&] {
        made = std::make_unique<Instance>();
        made->processor->prepareToPlay(rate, blockSize);
    });
    auto& in = *made;
    auto& session = in.processor->getSession();
    if (!session.connectToSocket("127.0.0.1", server.port(), 5000))
    {
        onMessageThread([&] { made.reset(); });
        return -1.0;
    }
    in.start(tone, realtime);
    double ms = -1.0;
    if (waitUntil([&] { return session.getStreamState() == Session::streamStreaming; }, 30000))
    {
        server.setStallReading(true);
        auto sender = session.getSender();
        auto filler = makeMessage(ClientAudio::msg_base::ERROR_MESSAGE);
        filler->mutable_error_message()->set_error_message(std::string(65536, 'x'));
        std::atomic<bool> pinging { false };
        if (sender != nullptr && waitUntil([&] {
                sender->send(filler);
                return sender->queuedCount() >= 200;
            }, 20000))
        {
            session.post([&pinging, sender] {
                pinging = true;
                sender->sendImmediately(makeMessage(ClientAudio::msg_base::PING_REQ));
            });
            if (waitUntil([&] { return pinging.load(); }, 10000))
            {
                in.finish();
                onMessageThread([&] {
                    const auto t0 = std::chrono::steady_clock::now();
                    in.processor.reset();
                    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                });
            }
        }
    }
    in.finish();
    server.setStallReading(false);
    onMessageThread([&] { made.reset(); });
    server.stop();
    return ms;
}

// An instance made against a web shop (in this process) that knows the account of the
// settings, once the shop's server list (pointing at audioPort) is in its settings.
std::unique_ptr<MainProcessor> makeLoggingInInstance(pwtest::FakeWebShop& shop, int audioPort)
{
    const auto password = pwtest::FakeWebShop::loginForm("bench-secret");
    shop.addAccount("bench.player@example.org", "bench-secret", pwtest::FakeWebShop::accountReply());
    shop.pointAtAudioServer("127.0.0.1", audioPort);
    {
        UserSettings settings;
        settings.setValue("email", "bench.player@example.org");
        settings.setValue("password", password);
        settings.setValue("setServerAddr", "no");
    }
    std::unique_ptr<MainProcessor> processor;
    onMessageThread([&] { processor = std::make_unique<MainProcessor>(); });
    const bool listed = waitUntil([&] {
        for (const auto& info : processor->getSession().getUserSettings().getServerList())
            if (info.port == audioPort)
                return true;
        return false;
    }, 20000);
    if (!listed)
        onMessageThread([&] { processor.reset(); });
    return processor;
}

double destroyOnMessageThread(std::unique_ptr<MainProcessor>& processor)
{
    double ms = -1.0;
    onMessageThread([&] {
        const auto t0 = std::chrono::steady_clock::now();
        processor.reset();
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    });
    return ms;
}

// The destruction on the message thread of an instance made against shop, whose server
// list points at audioPort, intoMs after its log-in reached what `reached` waits for; -1
// when the log-in never got there (or the instance was never made).
double destroyLoggingInWhen(pwtest::FakeWebShop& shop, int audioPort, const std::function<bool()>& reached, int intoMs)
{
    const pwtest::ShopEnvironment env(shop);
    auto processor = makeLoggingInInstance(shop, audioPort);
    if (processor == nullptr)
        return -1.0;
    double ms = -1.0;
    if (processor->getSession().startLogIn() && waitUntil(reached, 20000))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(intoMs));
        ms = destroyOnMessageThread(processor);
    }
    onMessageThread([&] { processor.reset(); });
    return ms;
}

// The destruction of an instance 0.8 s into its log-in's dial of an audio server whose
// accept queue is full (the kernel drops the SYNs: the dial would wait for its 6 s
// time-out); the shop answered the log-in. -1 when the dial never began.
double destroyWhileLogInDials()
{
    pwtest::UnansweredListener server;
    pwtest::FakeWebShop shop;
    if (!server.start() || !shop.start())
        return -1.0;
    const double ms = destroyLoggingInWhen(shop, server.port(), [&] { return server.dialWaiting(); }, 800);
    server.stop(); // a dial still waiting fails at its next SYN
    return ms;
}

// The destruction of an instance whose log-in request the shop holds unanswered, intoMs
// after the shop received it; -1 when the request never reached the shop.
double destroyWhileShopRequestWaits(int intoMs)
{
    pwtest::FakeWebShop shop;
    if (!shop.start())
        return -1.0;
    shop.setDelay(pwtest::FakeWebShop::logInPath, 30000);
    // Never dialled: the log-in is held.
    return destroyLoggingInWhen(shop, 45126, [&] { return !shop.requestsTo(pwtest::FakeWebShop::logInPath).empty(); },
                                intoMs);
}

// The destruction of an instance that comes as its log-in is granted: the "Session"
// thread builds the rack's configuration on the message thread and waits for that call,
// while the message thread, inside the destruction, waits for the "Session" thread. The
// longest of three; -1 when a log-in was never granted.
double destroyAsTheGrantConfiguresTheRack()
{
    double longest = -1.0;
    for (int round = 0; round < 3; ++round)
    {
        pwtest::FakeAudioServer server;
        pwtest::FakeWebShop shop;
        if (!server.start() || !shop.start())
            return -1.0;
        const pwtest::ShopEnvironment env(shop);
        auto processor = makeLoggingInInstance(shop, server.port());
        if (processor == nullptr)
            return -1.0;
        double ms = -1.0;
        onMessageThread([&] {
            auto& session = processor->getSession();
            if (!session.startLogIn())
                return;
            // Off the message loop: the call the grant posts waits for it.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (session.connectionState.load() != 2 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            if (session.connectionState.load() != 2)
                return;
            const auto t0 = std::chrono::steady_clock::now();
            processor.reset();
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        });
        onMessageThread([&] { processor.reset(); });
        if (ms < 0.0)
            return -1.0;
        longest = std::max(longest, ms);
    }
    return longest;
}

int runAll(int port)
{
    const bool realtime = realtimeAllowed();
    std::printf("scale_realtime: %d flag%s\n", realtime ? 1 : 0,
                realtime ? "" : " # SCHED_FIFO refused: the audio threads run at normal priority");

    std::vector<float> tone(48000 + blockSize);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * (float) std::sin(2.0 * M_PI * 440.0 * (double) i / rate);

    // The bare codec of the stream the instances send and receive, on the same tone.
    const std::vector<float> codecSource(tone.begin(), tone.begin() + 48000);
    bench::BareCodec bareFlac(bench::BareCodec::flac, 0, codecSource);
    bench::BareStream streamFlac(bench::BareCodec::flac, 0, codecSource, streamChannels);
    if (!streamFlac.isReady())
        std::printf("error: the bare stream's loopback socket did not open\n");

    int exitCode = 0;
    double one = 0.0, sixteen = 0.0;
    double deactivateWorst = 0.0, destroyWorst = 0.0, threadsWorst = 0.0;
    for (int count : { 1, 4, 16 })
    {
        const auto r = run(count, port, tone, realtime, count == 1 ? &bareFlac : nullptr,
                           count == 1 ? &streamFlac : nullptr);
        if (!r.ok)
        {
            std::printf("error: %d instances never all streamed\n", count);
            exitCode = 1;
            continue;
        }
        std::printf("scale_%d_cpu_per_instance: %.2f ms/s\n", count, r.cpuMsPerAudioSecond);
        std::printf("scale_%d_process_block_per_instance: %.2f ms/s\n", count, r.blockMsPerAudioSecond);
        std::printf("scale_%d_threads_per_instance: %.2f threads\n", count, r.threadsPerInstance);
        if (count == 1)
            for (const auto& [name, n] : r.threadsByName)
                if (n > 0)
                    std::printf("scale_1_threads_named_%s: %d threads\n", figureName(name).c_str(), n);
        for (const auto& [name, ms] : r.msPerSecondByThread)
            if (ms >= 0.05)
                std::printf("scale_%d_cpu_thread_%s: %.2f ms/s\n", count, figureName(name).c_str(), ms);
        if (count == 1)
        {
            for (const auto& [name, n] : r.wakeupsPerSecondByThread)
                if (n >= 0.5)
                    std::printf("scale_1_wakeups_thread_%s: %.0f /s\n", figureName(name).c_str(), n);
            // Each channel's encoded frames go as messages of their own, both ways.
            const int frameSamples = FlacEncoder(rate, 24).getBlockSize();
            const double framesPerSecond = 2.0 * streamChannels * rate / frameSamples;
            std::printf("scale_1_wakeups_per_instance: %.0f /s\n", r.wakeupsPerSecond);
            std::printf("scale_1_wakeups_per_frame: %.2f x # per encoded frame sent and received, %.0f frames/s\n",
                        r.wakeupsPerSecond / framesPerSecond, framesPerSecond);
            std::printf("scale_1_codec_cpu: %.2f ms/s # bare encode and decode, %d channels each way\n",
                        r.codecMsPerAudioSecond, streamChannels);
            std::printf("scale_1_cpu_per_instance_to_bare_codec: %.2f x\n", r.cpuToBareCodec);
            std::printf("scale_1_stream_reference_cpu: %.2f ms/s # the bare codec streamed as the protocol has it "
                        "through a loopback socket\n",
                        r.streamMsPerAudioSecond);
            std::printf("scale_1_stream_reference_beats_cpu: %.2f ms/s # of it, the 33 ms report and the stall tick\n",
                        r.beatsMsPerAudioSecond);
            std::printf("scale_1_cpu_per_instance_to_codec: %.2f x # to the stream reference\n", r.cpuToCodec);
            std::printf("scale_1_cpu_per_instance_to_stream_alone: %.2f x # to the reference without the beats\n",
                        r.cpuToStreamAlone);
        }
        if (!r.deactivateMs.empty())
        {
            const auto longest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
            std::printf("scale_%d_deactivate_while_streaming_first: %.2f ms\n", count, r.deactivateMs.front());
            std::printf("scale_%d_deactivate_while_streaming: %.2f ms # longest of %d\n", count,
                        longest(r.deactivateMs), (int) r.deactivateMs.size());
            std::printf("scale_%d_destroy_while_streaming_first: %.2f ms\n", count, r.destroyMs.front());
            std::printf("scale_%d_destroy_while_streaming: %.2f ms # longest of %d\n", count,
                        longest(r.destroyMs), (int) r.destroyMs.size());
            deactivateWorst = std::max(deactivateWorst, longest(r.deactivateMs));
            destroyWorst = std::max(destroyWorst, longest(r.destroyMs));
        }
        threadsWorst = std::max(threadsWorst, r.threadsPerInstance);
        if (count == 1)
            one = r.cpuMsPerAudioSecond;
        if (count == 16)
            sixteen = r.cpuMsPerAudioSecond;
    }
    if (one > 0.0 && sixteen > 0.0)
        std::printf("scale_16_per_instance_to_1: %.2f x\n", sixteen / one);

    // One instance again, streaming Opus 256 kbit/s.
    {
        UserSettings settings;
        settings.setValue("format", 10);
    }
    bench::BareCodec bareOpus(bench::BareCodec::opus, 256000, codecSource);
    bench::BareStream streamOpus(bench::BareCodec::opus, 256000, codecSource, streamChannels);
    const auto opus = run(1, port, tone, realtime, &bareOpus, &streamOpus);
    if (opus.ok)
    {
        std::printf("scale_1_opus_cpu_per_instance: %.2f ms/s\n", opus.cpuMsPerAudioSecond);
        for (const auto& [name, ms] : opus.msPerSecondByThread)
            if (ms >= 0.05)
                std::printf("scale_1_opus_cpu_thread_%s: %.2f ms/s\n", figureName(name).c_str(), ms);
        std::printf("scale_1_opus_codec_cpu: %.2f ms/s # bare encode and decode, %d channels each way\n",
                    opus.codecMsPerAudioSecond, streamChannels);
        std::printf("scale_1_cpu_per_instance_opus_to_bare_codec: %.2f x\n", opus.cpuToBareCodec);
        std::printf("scale_1_opus_stream_reference_cpu: %.2f ms/s\n", opus.streamMsPerAudioSecond);
        std::printf("scale_1_opus_stream_reference_beats_cpu: %.2f ms/s\n", opus.beatsMsPerAudioSecond);
        std::printf("scale_1_cpu_per_instance_opus_to_codec: %.2f x # to the stream reference\n", opus.cpuToCodec);
        std::printf("scale_1_cpu_per_instance_opus_to_stream_alone: %.2f x\n", opus.cpuToStreamAlone);
    }
    else
    {
        std::printf("error: the Opus instance never streamed\n");
        exitCode = 1;
    }
    const double stalledDestroy = destroyWhileServerStalls(tone, realtime);
    if (stalledDestroy < 0.0)
    {
        std::printf("error: the stalled server's instance never stalled\n");
        exitCode = 1;
    }
    const double dialDestroy = destroyWhileLogInDials();
    if (dialDestroy < 0.0)
    {
        std::printf("error: the log-in never dialled\n");
        exitCode = 1;
    }
    const int shopPoints[] = { 0, 300, 900 }; // ms into the held request
    std::vector<double> shopDestroy;
    for (int into : shopPoints)
    {
        shopDestroy.push_back(destroyWhileShopRequestWaits(into));
        if (shopDestroy.back() < 0.0)
        {
            std::printf("error: the web-shop request never reached the shop\n");
            exitCode = 1;
        }
    }
    const double grantDestroy = destroyAsTheGrantConfiguresTheRack();
    if (grantDestroy < 0.0)
    {
        std::printf("error: the log-in was never granted\n");
        exitCode = 1;
    }
    // The longest over every count (goals: 50 ms each; 8 threads), and the destructions
    // of the stalled server's instance, of one whose log-in dials and of one whose
    // log-in request the shop holds (goal: 50 ms each).
    std::printf("deactivate_while_streaming: %.2f ms\n", deactivateWorst);
    std::printf("destroy_while_streaming: %.2f ms\n", destroyWorst);
    if (stalledDestroy >= 0.0)
        std::printf("destroy_while_server_stalls: %.2f ms\n", stalledDestroy);
    if (dialDestroy >= 0.0)
        std::printf("destroy_while_login_dials: %.2f ms # 0.8 s into the dial\n", dialDestroy);
    for (size_t i = 0; i < shopDestroy.size(); ++i)
        if (shopDestroy[i] >= 0.0)
            std::printf("destroy_while_shop_request_waits_%dms: %.2f ms # %d ms into the held log-in request\n",
                        shopPoints[i], shopDestroy[i], shopPoints[i]);
    if (grantDestroy >= 0.0)
        std::printf("destroy_as_grant_configures_rack: %.2f ms # longest of 3\n", grantDestroy);
    std::printf("threads_per_instance: %.2f threads\n", threadsWorst);
    std::fflush(stdout);
    return exitCode;
}
} // namespace

int main()
{
    bench::useScratchFolders("patchwell-scale-bench");
    juce::ScopedJuceInitialiser_GUI juceInit;
    bench::chooseStreamFormat();

    juce::ChildProcess server;
    const int port = bench::startFakeAudioServer(server, FAKE_AUDIO_SERVER_PATH);
    if (port == 0)
        return 1;

    int exitCode = 0;
    std::thread control([&] {
        pthread_setname_np(pthread_self(), controlName);
        controlTid = (int) gettid();
        exitCode = runAll(port);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    control.join();

    server.kill();
    juce::DeletedAtShutdown::deleteAll();
    return exitCode;
}
