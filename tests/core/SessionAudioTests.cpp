// The session's audio path end to end: blocks fed in real time on an "audio" thread,
// through the fake audio server's echo on loopback, checked sample by sample against
// the input delayed by the reported latency.
#include "AudioSourceMgr.h"
#include "MainProcessor.h"
#include "ServerToClient.h"
#include "Sender.h"
#include "PlayingHost.h"
#include "TestEnv.h"
#include "UserSettings.h"

#include "FakeAudioServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

//==============================================================================
// Heap allocations made by threads that asked to be counted.
namespace
{
thread_local bool countAllocations = false;
std::atomic<long> countedAllocations { 0 };
} // namespace

void* operator new(std::size_t size)
{
    if (countAllocations)
        countedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
constexpr int blockSize = 512;

// A host play head the test moves.
using pwtest::TestPlayHead;

// A test signal that FLAC at 24 bits carries exactly: a sine per channel rounded to
// 24-bit steps, with a different frequency and phase on each channel.
float inputSample(int channel, juce::int64 index)
{
    if (index < 0)
        return 0.0f;
    const double f = channel == 0 ? 441.0 : 733.0;
    const double v = 0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * f * (double) index / 48000.0 + channel);
    return (float) (std::round(v * 8388608.0) / 8388608.0);
}

void writeSettings(int delaySize, int format)
{
    UserSettings settings;
    settings.setValue("delaySize", delaySize);
    settings.setValue("format", format);
    settings.setValue("rtdDelayMs", 40);
    settings.setValue("connDelayMs", 6);
}

// Feeds blocks to the processor at the pace of the host rate on its own thread and
// records the output. Hooks run on that thread before each block.
class RealtimeHost
{
public:
    RealtimeHost(MainProcessor& p, double sampleRate, double seconds, double speed = 1.0)
        : processor(p), rate(sampleRate), speedFactor(speed)
    {
        const auto total = (size_t) (seconds * sampleRate);
        for (auto& o : out)
            o.assign(total, 0.0f);
        states.assign(total / blockSize + 1, -1);
        corrections.assign(total / blockSize + 1, 0);
        lockTaken.assign(total / blockSize + 1, 0);
        processor.setPlayHead(&head);
    }

    ~RealtimeHost()
    {
        stop();
        processor.setPlayHead(nullptr);
    }

    void start()
    {
        thread = std::thread([this] { run(); });
    }

    void stop()
    {
        finish = true;
        if (thread.joinable())
            thread.join();
    }

    bool waitUntilDone(int timeoutMs)
    {
        return pwtest::runLoopUntil([this] { return done.load(); }, timeoutMs);
    }

    bool waitForPosition(juce::int64 samples, int timeoutMs)
    {
        return pwtest::runLoopUntil([this, samples] { return position.load() >= samples; }, timeoutMs);
    }

    juce::int64 totalSamples() const { return (juce::int64) out[0].size(); }

    MainProcessor& processor;
    const double rate;
    TestPlayHead head;
    std::array<std::vector<float>, 2> out;
    std::vector<int> states;                 // stream state after each block
    std::vector<int> corrections;            // server queue corrections received by then
    // The block met the session's audio lock taken (a reset or a rebuild held it), so it
    // may have gone silent. The host holds the lock itself across each block it finds
    // free, so a block not marked surely played.
    std::vector<char> lockTaken;
    const std::atomic<int>* correctionCounter = nullptr;
    std::atomic<juce::int64> position { 0 }; // samples processed
    std::atomic<bool> done { false }, finish { false };
    std::atomic<bool> bypass { false };
    std::atomic<double> speedFactor;
    std::atomic<long> allocationsWhileStreaming { 0 };
    std::atomic<long> streamingBlocksCounted { 0 };
    std::atomic<bool> countWhileStreaming { false };
    std::function<void(juce::int64)> beforeBlock; // set before start()
    float (*signal)(int channel, juce::int64 index) = inputSample; // the input, set before start()

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        int streamingRun = 0;
        const auto total = totalSamples();

        for (juce::int64 pos = 0; pos + blockSize <= total && !finish.load(); pos += blockSize)
        {
            if (beforeBlock)
                beforeBlock(pos);

            for (int ch = 0; ch < 2; ++ch)
            {
                auto* d = buffer.getWritePointer(ch);
                for (int i = 0; i < blockSize; ++i)
                    d[i] = signal(ch, pos + i);
            }

            // Steady streaming: a second after the stream settled (its first blocks log
            // the measured round trip).
            streamingRun = processor.getSession().getStreamState() == Session::streamStreaming ? streamingRun + 1 : 0;
            const bool counting = countWhileStreaming.load() && streamingRun > 100;
            const long before = countedAllocations.load();
            auto& audioLock = processor.getSession().audioLock;
            const bool lockFree = audioLock.tryEnter();
            countAllocations = counting;
            if (bypass.load())
                processor.processBlockBypassed(buffer, midi);
            else
                processor.processBlock(buffer, midi);
            countAllocations = false;
            if (lockFree)
                audioLock.exit();
            lockTaken[(size_t) (pos / blockSize)] = lockFree ? 0 : 1;
            if (counting)
            {
                allocationsWhileStreaming += countedAllocations.load() - before;
                ++streamingBlocksCounted;
            }

            for (int ch = 0; ch < 2; ++ch)
                std::copy(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + blockSize,
                          out[(size_t) ch].begin() + pos);
            states[(size_t) (pos / blockSize)] = processor.getSession().getStreamState();
            corrections[(size_t) (pos / blockSize)] = correctionCounter != nullptr ? correctionCounter->load() : 0;
            position = pos + blockSize;

            next += std::chrono::microseconds((juce::int64) (blockSize * 1.0e6 / (rate * speedFactor.load())));
            std::this_thread::sleep_until(next);
        }
        done = true;
    }

    std::thread thread;
};

// Index of the first sample in [from, to) where the output differs from the input
// delayed by delay samples (beyond tolerance); -1 when there is none.
juce::int64 firstMismatch(const RealtimeHost& host, juce::int64 from, juce::int64 to, juce::int64 delay,
                          float tolerance = 0.0f)
{
    for (juce::int64 i = from; i < to; ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (std::abs(host.out[(size_t) ch][(size_t) i] - host.signal(ch, i - delay)) > tolerance)
                return i;
    return -1;
}

bool isSilent(const RealtimeHost& host, juce::int64 from, juce::int64 to)
{
    for (juce::int64 i = from; i < to; ++i)
        for (int ch = 0; ch < 2; ++ch)
            if (host.out[(size_t) ch][(size_t) i] != 0.0f)
                return false;
    return true;
}

// The largest step between neighbouring samples of the clean input of a channel, and of
// the output in [from, to).
float cleanStep(int channel)
{
    float step = 0.0f;
    for (juce::int64 i = 1; i < 48000; ++i)
        step = std::max(step, std::abs(inputSample(channel, i) - inputSample(channel, i - 1)));
    return step;
}

float largestStep(const RealtimeHost& host, int channel, juce::int64 from, juce::int64 to)
{
    const auto& out = host.out[(size_t) channel];
    float step = 0.0f;
    for (juce::int64 i = from; i < to; ++i)
        step = std::max(step, std::abs(out[(size_t) i] - out[(size_t) i - 1]));
    return step;
}

// The first block index at or after fromBlock from which the stream state stays 2
// up to toBlock; -1 when it never settles.
int settledStreamingBlock(const RealtimeHost& host, int fromBlock, int toBlock)
{
    int start = -1;
    for (int b = fromBlock; b < toBlock; ++b)
    {
        if (host.states[(size_t) b] == Session::streamStreaming)
        {
            if (start < 0)
                start = b;
        }
        else
        {
            start = -1;
        }
    }
    return start;
}

// The first sample of returned audio in a settling block and the one the exact checks
// start from: the returned stream rises from silence over a fade (a few ms), so they
// begin once it is done, and never before the block after the settling one.
juce::int64 afterFadeIn(const RealtimeHost& host, int settledBlock)
{
    const auto blockStart = (juce::int64) settledBlock * blockSize;
    juce::int64 first = blockStart;
    while (first < blockStart + blockSize && host.out[0][(size_t) first] == 0.0f && host.out[1][(size_t) first] == 0.0f)
        ++first;
    return std::max(blockStart + blockSize, first + FadeRamp(host.rate).length());
}

// The fake server echoes at once and only books a queue correction (MODIFY_QUEUE_SIZE),
// so from a correction on the output moves by the half the client takes. Exact checks
// end where the host had seen more than `allowed` corrections (the connect balance may
// correct once the stream has been stable for 5 s).
juce::int64 endBeforeCorrection(const RealtimeHost& host, juce::int64 end, int allowed = 0)
{
    for (size_t b = 0; b < host.corrections.size() && (juce::int64) b * blockSize < end; ++b)
        if (host.corrections[b] > allowed)
            return (juce::int64) b * blockSize;
    return end;
}

struct ServerFixture
{
    ServerFixture()
    {
        server.setHandler(ClientAudio::msg_base::MODIFY_QUEUE_SIZE,
                          [this](pwtest::FakeAudioServer::Connection& c, const pwtest::ReceivedMessage& m) {
                              ++corrections;
                              server.replyByDefault(c, m);
                          });
        server.setGrant(pwtest::FakeAudioServer::demoUnits(), pwtest::FakeAudioServer::demoChains(),
                        pwtest::FakeAudioServer::demoServerName());
        started = server.start();
    }

    // Opens the session's link to the fake server and waits for the grant.
    bool connect(Session& session)
    {
        if (!session.connectToSocket("127.0.0.1", server.port(), 3000))
            return false;
        return pwtest::runLoopUntil([&] { return session.connectionState.load() == 2; }, 10000);
    }

    // Attaches the correction count to a host before it starts.
    void watch(RealtimeHost& host) { host.correctionCounter = &corrections; }

    pwtest::FakeAudioServer server;
    std::atomic<int> corrections { 0 };
    bool started = false;
};

// The settings written first, then the fake server and a processor prepared at
// 48000 Hz in blocks of 512.
struct SettingsWritten
{
    SettingsWritten(int delaySize, int format) { writeSettings(delaySize, format); }
};

struct StreamSetup : SettingsWritten
{
    StreamSetup(int delaySize, int format, int preparedBlock = blockSize) : SettingsWritten(delaySize, format)
    {
        p.prepareToPlay(48000.0, preparedBlock);
    }

    ServerFixture fixture;
    MainProcessor p;
    Session& s = p.getSession();
};
} // namespace

//==============================================================================
TEST(SessionAudioLatency, ReportedLatencyAndPrimeSamplesFollowDelayAndRate)
{
    struct Case
    {
        int delaySize;
        double rate;
        int latency;
        int primeSamples; // without ping or bounce
    };
    const Case cases[] = {
        { 1, 48000.0, 57600, 28672 },  // 28800 rounded down to whole blocks
        { 1, 44100.0, 52920, 26112 },
        { 2, 48000.0, 16320, 7680 },
        { 2, 44100.0, 14994, 7168 },
    };

    for (const auto& c : cases)
    {
        writeSettings(c.delaySize, 2);
        MainProcessor p;
        p.prepareToPlay(c.rate, blockSize);
        auto& s = p.getSession();
        EXPECT_EQ(s.getLatency(), c.latency) << c.delaySize << " @ " << c.rate;
        EXPECT_EQ(p.getLatencySamples(), c.latency) << c.delaySize << " @ " << c.rate;
        EXPECT_EQ(s.getQueueSize(), c.latency);
        EXPECT_EQ(s.getAlignmentDelay(), 2 * blockSize);
        EXPECT_EQ(s.getPrimeSamples(), c.primeSamples) << c.delaySize << " @ " << c.rate;
    }
}

TEST(SessionAudioLatency, DelaySetterReportsTheNewLatencyWhileDisconnected)
{
    writeSettings(1, 2);
    MainProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    auto& s = p.getSession();
    ASSERT_EQ(p.getLatencySamples(), 57600);

    s.setDelaySize(3); // 600 ms
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return p.getLatencySamples() == 28800; }, 5000));
    EXPECT_EQ(s.getLatency(), 28800);
    EXPECT_EQ(s.getUserSettings().getIntValue("delaySize"), 3);

    // The same size again changes nothing.
    s.setDelaySize(3);
    pwtest::runLoopFor(50);
    EXPECT_EQ(p.getLatencySamples(), 28800);
}

TEST(SessionAudioPath, BlocksOfNoSamplesAndBlocksBeforeAnyResetAreHarmless)
{
    writeSettings(2, 2);
    MainProcessor p;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> empty(2, 0);
    p.processBlock(empty, midi);

    // Before prepareToPlay there is no dry line: the block is silent, not garbage.
    juce::AudioBuffer<float> block(2, blockSize);
    block.applyGain(0.0f);
    for (int i = 0; i < blockSize; ++i)
        block.setSample(0, i, 0.5f);
    p.processBlock(block, midi);
    EXPECT_EQ(block.getMagnitude(0, blockSize), 0.0f);

    p.prepareToPlay(48000.0, blockSize);
    p.processBlock(empty, midi);
}

TEST(SessionAudioPath, DisconnectedOutputIsTheInputDelayedAndSilentAfterPlaybackStops)
{
    writeSettings(2, 2); // 340 ms: 16320 samples
    MainProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    const int latency = p.getLatencySamples();
    ASSERT_EQ(latency, 16320);

    RealtimeHost host(p, 48000.0, 4.0);
    const juce::int64 startAt = 47 * blockSize;
    const juce::int64 stopAt = 94 * blockSize; // the first block that sees the host stopped
    host.beforeBlock = [&](juce::int64 pos) {
        host.head.time = pos;
        host.head.playing = pos >= startAt && pos < stopAt;
    };
    host.start();
    ASSERT_TRUE(host.waitUntilDone(20000));

    // Before and while playing: the dry line, exactly one latency behind, once the input
    // after the zeros the line starts with has risen.
    const int rise = FadeRamp(48000.0).length();
    EXPECT_TRUE(isSilent(host, 0, latency));
    EXPECT_EQ(firstMismatch(host, latency + rise, stopAt, latency), -1);

    // From the stop block on: silence for 3 x 340 ms (the mute timer's own precision
    // aside), then the dry line again, still exactly one latency behind.
    juce::int64 silentEnd = stopAt;
    while (silentEnd < host.totalSamples() && host.out[0][(size_t) silentEnd] == 0.0f
           && host.out[1][(size_t) silentEnd] == 0.0f)
        ++silentEnd;
    const double muteMs = (double) (silentEnd - stopAt) * 1000.0 / 48000.0;
    EXPECT_GE(muteMs, 1020.0 - 100.0); // a new framework timer may fire up to a tick early
    EXPECT_LE(muteMs, 1020.0 + 400.0);
    EXPECT_EQ(firstMismatch(host, silentEnd, host.totalSamples(), latency), -1);
}

//==============================================================================
// Streaming through the fake server: format number, host rate, tolerance.
struct StreamCase
{
    const char* name;
    int format;
    double rate;
    float tolerance;
    int transientSamples; // allowed once at the start of the returned audio
};

class SessionAudioStream : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(SessionAudioStream, OutputIsTheInputDelayedByTheReportedLatency)
{
    const auto c = GetParam();
    writeSettings(2, c.format);

    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);

    MainProcessor p;
    p.prepareToPlay(c.rate, blockSize);
    auto& s = p.getSession();
    const int latency = (int) (340.0 * c.rate / 1000.0);
    ASSERT_EQ(p.getLatencySamples(), latency);

    const double seconds = 6.0;
    RealtimeHost host(p, c.rate, seconds);
    const auto rate = (juce::int64) c.rate;
    const juce::int64 bypassFrom = rate * 4, bypassTo = rate * 4 + rate / 2;
    host.beforeBlock = [&](juce::int64 pos) {
        host.head.time = pos;
        host.bypass = pos >= bypassFrom && pos < bypassTo;
    };
    host.countWhileStreaming = true;
    fixture.watch(host);
    host.start();

    // Half a second of disconnected blocks first.
    ASSERT_TRUE(host.waitForPosition(rate / 2, 10000));
    const juce::int64 connectAt = host.position.load();
    ASSERT_TRUE(fixture.connect(s));
    ASSERT_TRUE(host.waitUntilDone(30000));

    // The input rises where the dry line's first zeros end.
    const juce::int64 dryFrom = latency + FadeRamp(c.rate).length();
    EXPECT_EQ(firstMismatch(host, dryFrom, connectAt - blockSize, latency, c.tolerance), -1) << "dry, disconnected";

    // From the block after the stream settles to the end (a stretch of bypass
    // included): one latency behind. The settling block itself plays the locally
    // buffered input in its tail and silence before it.
    const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
    const int settled = settledStreamingBlock(host, (int) (connectAt / blockSize), lastBlock);
    ASSERT_GT(settled, 0);
    const juce::int64 from = afterFadeIn(host, settled);
    ASSERT_LT(from, bypassFrom - rate) << "the stream settled too late to be checked";

    const juce::int64 end = endBeforeCorrection(host, (juce::int64) lastBlock * blockSize);
    auto mismatch = firstMismatch(host, from, end, latency, c.tolerance);
    if (c.transientSamples > 0 && mismatch >= 0 && mismatch < from + latency)
    {
        // Where the locally buffered input gives way to the returned audio, the rate
        // converters start on a signal cut at the first sent sample: a short ringing.
        mismatch = firstMismatch(host, mismatch + c.transientSamples, end, latency, c.tolerance);
    }
    EXPECT_EQ(mismatch, -1) << "first mismatch at " << mismatch << " (bypass " << bypassFrom << ".." << bypassTo
                            << ", stream from " << from << ")";

    // What came back really went through the server.
    EXPECT_GT(fixture.server.count(ClientAudio::msg_base::AUDIO), 100);
    EXPECT_GT(host.streamingBlocksCounted.load(), 100);
    EXPECT_EQ(host.allocationsWhileStreaming.load(), 0) << "heap allocations on the audio thread while streaming";
}

INSTANTIATE_TEST_SUITE_P(Formats, SessionAudioStream,
                         ::testing::Values(StreamCase { "flac24_48k", 2, 48000.0, 0.0f, 0 },
                                           StreamCase { "flac24_44k", 1, 44100.0, 0.0f, 0 },
                                           StreamCase { "flac24_88k", 3, 88200.0, 0.0f, 0 },
                                           StreamCase { "flac24_96k", 4, 96000.0, 0.0f, 0 },
                                           // 16-bit streams: one step of 16-bit quantisation.
                                           StreamCase { "flac16_44k", 5, 44100.0, 4.0e-5f, 0 },
                                           StreamCase { "flac16_48k", 6, 48000.0, 4.0e-5f, 0 },
                                           StreamCase { "flac16_88k", 7, 88200.0, 4.0e-5f, 0 },
                                           StreamCase { "flac16_96k", 8, 96000.0, 4.0e-5f, 0 },
                                           StreamCase { "flac24_resampled_96k", 2, 96000.0, 0.01f, 512 },
                                           StreamCase { "opus_48k", 9, 48000.0, 0.05f, 0 },
                                           StreamCase { "opus256_48k", 10, 48000.0, 0.05f, 0 },
                                           StreamCase { "opus128_48k", 11, 48000.0, 0.08f, 0 }),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

//==============================================================================
// The first second of a stream through a lossy codec: the returned audio rises from the
// silence of the buffering states, and after the locally buffered input (the first
// prime samples) the input that followed plays on for 150 ms, from which the returned
// stream takes over through a crossfade. The returned stream starts cold (the encoder
// met the input cut at its first sent sample), so a splice stepped by twice the sine's
// own largest step. No step may pass the clean sine's by more than the codec's own
// noise.
TEST(SessionAudioStream, TheReturnedStreamRisesAndTakesOverFromTheBufferedInputWithoutAStep)
{
    StreamSetup rig(2, 11); // 340 ms, Opus 128 kbit/s
    ASSERT_TRUE(rig.fixture.started);
    auto& fixture = rig.fixture;
    auto& p = rig.p;
    auto& s = rig.s;
    const int latency = p.getLatencySamples();

    RealtimeHost host(p, 48000.0, 3.0);
    host.beforeBlock = [&](juce::int64 pos) { host.head.time = pos; };
    host.start();
    ASSERT_TRUE(host.waitForPosition(24000, 10000));
    const juce::int64 connectAt = host.position.load();
    ASSERT_TRUE(fixture.connect(s));
    ASSERT_TRUE(host.waitUntilDone(30000));

    const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
    const int settled = settledStreamingBlock(host, (int) (connectAt / blockSize), lastBlock);
    ASSERT_GT(settled, 0);
    const juce::int64 sound = (juce::int64) settled * blockSize;
    const juce::int64 join = sound + s.getPrimeSamples();
    const juce::int64 takeOver = join + (juce::int64) (ServerToClientChan::settleMs * 48.0);
    ASSERT_LT(takeOver + 4800, host.totalSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_LE(largestStep(host, ch, sound - blockSize, join - 480), cleanStep(ch) * 1.05f) << "channel " << ch << ", rise";
        EXPECT_LE(largestStep(host, ch, join - 480, takeOver + 4800), cleanStep(ch) * 1.05f) << "channel " << ch << ", join";
    }
    EXPECT_EQ(firstMismatch(host, afterFadeIn(host, settled), takeOver + 4800, latency, 0.05f), -1);
}

// Blocks that meet a reset or a rebuild holding the audio lock are silent (the block
// does not wait): the output falls from its last sample to silence and rises again in
// the first block after them, no step larger than the sine's own.
TEST(SessionAudioStream, BlocksThatFindTheAudioLockTakenFadeOutAndBackIn)
{
    StreamSetup rig(2, 2);
    ASSERT_TRUE(rig.fixture.started);
    auto& fixture = rig.fixture;
    auto& p = rig.p;
    auto& s = rig.s;

    RealtimeHost host(p, 48000.0, 3.0);
    host.beforeBlock = [&](juce::int64 pos) { host.head.time = pos; };
    host.start();
    ASSERT_TRUE(fixture.connect(s));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 10000));
    ASSERT_TRUE(host.waitForPosition(host.position.load() + 24000, 10000));

    juce::int64 lockedFrom = 0;
    {
        const juce::ScopedLock al(s.audioLock);
        lockedFrom = host.position.load();
        ASSERT_TRUE(host.waitForPosition(lockedFrom + 3 * blockSize, 10000));
    }
    ASSERT_TRUE(host.waitUntilDone(30000));
    ASSERT_EQ(s.getStreamState(), Session::streamStreaming);

    EXPECT_TRUE(isSilent(host, lockedFrom + FadeRamp(48000.0).length(), lockedFrom + 3 * blockSize));
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_GT(std::abs(host.out[(size_t) ch][(size_t) lockedFrom - 1]), 0.0f) << "the stream played up to the lock";
        EXPECT_LE(largestStep(host, ch, lockedFrom - blockSize, lockedFrom + 8 * blockSize), cleanStep(ch))
            << "channel " << ch;
    }
}

//==============================================================================
// A guard on what reaches the speakers. The host plays in real time, the server sends a
// meter reading of one unit every 100 us (in-band records in the receive rings) and the
// stream starts again every 400 ms, so the rings are written by the audio thread's
// buffered input, the readings and the decodes around each restart. The input stays
// within 0.5: no block may hold a sample above 4.0 (a record's entries are 10000 and
// more). Four instances run at once, each with its own server, for more of those
// moments in the same time.
TEST(SessionAudioGuard, ReadingsAndRestartsNeverPlayAsAudio)
{
    constexpr double seconds = 16.0;
    struct Instance : StreamSetup
    {
        Instance() : StreamSetup(2, 2) // 340 ms, FLAC 24-bit
        {
            host.beforeBlock = [this](juce::int64 pos) {
                host.head.time = pos;
                host.head.playing = true; // readings go in band only while the host plays
            };
        }
        ~Instance()
        {
            readingsDone = true;
            if (readings.joinable())
                readings.join();
        }

        void sendReadings()
        {
            readings = std::thread([this] {
                auto next = std::chrono::steady_clock::now();
                for (int k = 0; !readingsDone.load(); ++k)
                {
                    if (fixture.server.sendIndicator(1, k % 2, 0.25 + 0.5 * (k % 2)))
                        ++readingsSent;
                    next += std::chrono::microseconds(100);
                    std::this_thread::sleep_until(next);
                }
            });
        }

        RealtimeHost host { p, 48000.0, seconds };
        std::atomic<bool> readingsDone { false };
        std::atomic<int> readingsSent { 0 };
        std::thread readings;
    };

    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < 4; ++i)
    {
        instances.push_back(std::make_unique<Instance>());
        ASSERT_TRUE(instances.back()->fixture.started);
    }
    for (auto& in : instances)
        in->host.start();
    for (auto& in : instances)
    {
        ASSERT_TRUE(in->fixture.connect(in->s));
        in->sendReadings();
    }

    auto& pace = instances.front()->host;
    int restarts = 0;
    for (juce::int64 next = pace.position.load() + 19200; next < pace.totalSamples() - blockSize; next += 19200)
    {
        if (!pace.waitForPosition(next, 10000))
            break;
        for (auto& in : instances)
            in->s.reset(true);
        ++restarts;
    }
    EXPECT_GT(restarts, 20);

    for (size_t i = 0; i < instances.size(); ++i)
    {
        auto& in = *instances[i];
        ASSERT_TRUE(in.host.waitUntilDone(30000));
        in.readingsDone = true;
        in.readings.join();
        EXPECT_GT(in.readingsSent.load(), 10000);
        const auto& states = in.host.states;
        EXPECT_NE(std::find(states.begin(), states.end(), (int) Session::streamStreaming), states.end())
            << "instance " << i << ": the stream never played";
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& out = in.host.out[(size_t) ch];
            for (size_t b = 0; b + blockSize <= out.size(); b += blockSize)
            {
                const auto first = out.begin() + (long) b;
                const auto loudest = std::max_element(first, first + blockSize, [](float x, float y) {
                    return std::abs(x) < std::abs(y);
                });
                ASSERT_LE(std::abs(*loudest), 4.0f)
                    << "instance " << i << ", channel " << ch << ", block at " << b << ": " << *loudest;
            }
        }
    }
}

//==============================================================================
TEST(SessionAudioBalance, QueueBalanceMovesHalfTheCorrectionIntoTheReceiveRings)
{
    writeSettings(1, 2); // 1200 ms: 57600 samples
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);
    fixture.server.setQueueLevels({ 0.0 }); // the server reports an empty queue

    MainProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    auto& s = p.getSession();
    const int latency = 57600;

    RealtimeHost host(p, 48000.0, 7.0);
    host.beforeBlock = [&](juce::int64 pos) { host.head.time = pos; };
    fixture.watch(host);
    host.start();
    ASSERT_TRUE(fixture.connect(s));

    // Rack positions: one mono unit on both sides is unlinked ("None"), anything else
    // is "Absolute".
    struct PositionCase
    {
        int left, right, link;
    };
    for (const auto& c : { PositionCase { 2, 2, 1 }, PositionCase { 1, 1, 2 }, PositionCase { 1, 2, 2 },
                           PositionCase { 200, 200, 2 } })
    {
        const auto position = s.createPosition(c.left, c.right);
        EXPECT_TRUE(position.hasType("position"));
        EXPECT_EQ((int) position["link"], c.link) << c.left << "/" << c.right;
        EXPECT_EQ((int) position["left"], c.left);
        EXPECT_EQ((int) position["right"], c.right);
        EXPECT_EQ((bool) position["initialized"], false);
        EXPECT_EQ(position.getPropertyName(0).toString(), "left");
        EXPECT_EQ(position.getPropertyName(11).toString(), "initialized");
    }

    // A second of settled streaming fills the client's fill history.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 10000));
    pwtest::runLoopFor(1000);
    ASSERT_EQ(s.getStreamState(), Session::streamStreaming);

    // The client holds about a whole delay, the server nothing: the correction is
    // limited to 0.3 x 1200 ms and taken from the client (drop debt 8640 samples per
    // ring), while the server is told to lengthen its queue by 180 ms per channel.
    fixture.server.clearReceived();
    std::atomic<float> delta { 0.0f };
    std::atomic<bool> balanced { false };
    const juce::int64 balancedAt = host.position.load();
    s.post([&] {
        delta = s.queueBalance("test");
        balanced = true;
    });
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return balanced.load(); }, 5000));
    EXPECT_FLOAT_EQ(delta.load(), -360.0f);

    ASSERT_TRUE(fixture.server.waitFor(ClientAudio::msg_base::MODIFY_QUEUE_SIZE, 2, 5000));
    const auto modifies = fixture.server.received(ClientAudio::msg_base::MODIFY_QUEUE_SIZE);
    ASSERT_EQ(modifies.size(), 2u);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ(modifies[(size_t) ch].message->modify_queue_size().channel(), ch);
        EXPECT_DOUBLE_EQ(modifies[(size_t) ch].message->modify_queue_size().delta_ms(), 180.0);
    }

    // The filtered round trip never goes below 40 ms and is stored.
    EXPECT_EQ(s.getRoundTripDelayMs(), 40);
    EXPECT_EQ(s.getUserSettings().getIntValue("rtdDelayMs"), 40);

    ASSERT_TRUE(host.waitUntilDone(30000));

    // The fake server keeps echoing at once, so the dropped samples show: the output
    // runs 8640 samples closer to its input than before, and exactly so.
    const juce::int64 end = endBeforeCorrection(host, host.totalSamples() - blockSize, 2); // our own: one per channel
    EXPECT_EQ(firstMismatch(host, balancedAt - 48000 / 2, balancedAt - blockSize, latency), -1);
    EXPECT_EQ(firstMismatch(host, balancedAt + latency + 48000 / 4, end, latency - 8640), -1);
}

TEST(SessionAudioPath, HostOfflineRenderingSilencesTheOutputAndTheStreamRecovers)
{
    writeSettings(2, 2);
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);

    MainProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    auto& s = p.getSession();
    const int latency = 16320;

    RealtimeHost host(p, 48000.0, 6.0);
    const juce::int64 offlineFrom = 188 * blockSize, offlineTo = offlineFrom + 94 * blockSize; // about 2 s and 1 s
    host.beforeBlock = [&](juce::int64 pos) {
        host.head.time = pos;
        p.setNonRealtime(pos >= offlineFrom && pos < offlineTo);
    };
    fixture.watch(host);
    host.start();
    ASSERT_TRUE(fixture.connect(s));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.isOffline(); }, 10000));
    EXPECT_TRUE(s.isOfflineByHost());
    EXPECT_TRUE(s.takeFtrtNotice());
    EXPECT_FALSE(s.takeFtrtNotice());
    ASSERT_TRUE(host.waitUntilDone(30000));
    p.setNonRealtime(false);

    const int before = settledStreamingBlock(host, 0, (int) (offlineFrom / blockSize));
    ASSERT_GT(before, 0);
    EXPECT_EQ(firstMismatch(host, afterFadeIn(host, before), offlineFrom, latency), -1);
    EXPECT_TRUE(isSilent(host, offlineFrom, offlineTo));


    // Back in real time the stream buffers again (silent) and then plays on time.
    const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
    const int after = settledStreamingBlock(host, (int) (offlineTo / blockSize), lastBlock);
    ASSERT_GT(after, 0);
    EXPECT_TRUE(isSilent(host, offlineTo, (juce::int64) after * blockSize));
    EXPECT_EQ(firstMismatch(host, afterFadeIn(host, after), endBeforeCorrection(host, (juce::int64) lastBlock * blockSize), latency),
              -1);
}

//==============================================================================
// Format and delay changes, resets and playback starts and stops from every side
// while streaming; run under ThreadSanitizer as well. Afterwards the stream settles
// on the last settings, exactly one latency behind.
TEST(SessionAudioStorm, ChangesAndResetsDuringStreamingLeaveAWorkingStream)
{
    writeSettings(2, 2);
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);

    MainProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    auto& s = p.getSession();

    RealtimeHost host(p, 48000.0, 9.0);
    std::atomic<bool> storm { true };
    host.beforeBlock = [&](juce::int64 pos) {
        host.head.time = pos;
        host.head.playing = storm.load() && (pos / 12000) % 2 == 1; // start and stop every 250 ms
        host.bypass = storm.load() && (pos / 30000) % 3 == 2;
    };
    fixture.watch(host);
    host.start();
    ASSERT_TRUE(fixture.connect(s));

    const auto stormUntil = juce::Time::getMillisecondCounter() + 3500;
    for (int i = 0; juce::Time::getMillisecondCounter() < stormUntil; ++i)
    {
        switch (i % 6)
        {
            case 0: s.setFormat(i % 2 == 0 ? 9 : 2); break;
            case 1: s.setDelaySize(i % 2 == 0 ? 3 : 2); break;
            case 2: s.reset(i % 2 == 0); break;
            case 3: s.post([&s] { s.reset(true); }); break;
            case 4: p.reset(); break; // the host's reset, the blocks going on after it
            default: s.getPrimeSamples(); break;
        }
        pwtest::runLoopFor(30);
    }

    s.setFormat(2);
    s.setDelaySize(2);
    p.reset();
    storm = false;
    ASSERT_TRUE(host.waitUntilDone(30000));

    EXPECT_EQ(s.connectionState.load(), 2);
    EXPECT_EQ(p.getLatencySamples(), 16320);

    const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
    const int settled = settledStreamingBlock(host, (int) (5 * 48000 / blockSize), lastBlock);
    ASSERT_GT(settled, 0);
    const juce::int64 end = endBeforeCorrection(host, (juce::int64) lastBlock * blockSize);
    EXPECT_GT(end - (juce::int64) (settled + 1) * blockSize, 48000) << "too little settled stream to check";
    EXPECT_EQ(firstMismatch(host, afterFadeIn(host, settled), end, 16320), -1);
}

//==============================================================================
TEST(SessionAudioPlayback, StartAndStopAreToldToTheServerAndTheStreamLinesUpAgain)
{
    writeSettings(2, 2);
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);

    MainProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    auto& s = p.getSession();
    const int latency = 16320;

    // The host plays 100 ms from transport time t0, stops for 1.5 s, then restarts
    // 512 samples before the point where it stopped.
    const juce::int64 playFrom = 3 * 48000 / blockSize * blockSize, stopFrom = playFrom + 10 * blockSize,
                      replayFrom = stopFrom + 141 * blockSize;
    const juce::int64 t0 = 100000 * blockSize;
    const juce::int64 stopPoint = t0 + (stopFrom - playFrom);
    RealtimeHost host(p, 48000.0, 8.0);
    host.beforeBlock = [&](juce::int64 pos) {
        if (pos < playFrom)
        {
            host.head.playing = false;
            host.head.time = t0;
        }
        else if (pos < stopFrom)
        {
            host.head.playing = true;
            host.head.time = t0 + (pos - playFrom);
        }
        else if (pos < replayFrom)
        {
            host.head.playing = false;
            host.head.time = stopPoint;
        }
        else
        {
            host.head.playing = true;
            host.head.time = stopPoint - 512 + (pos - replayFrom);
        }
    };
    fixture.watch(host);
    host.start();
    ASSERT_TRUE(fixture.connect(s));
    ASSERT_TRUE(host.waitUntilDone(30000));

    using M = ClientAudio::msg_base;
    const auto statuses = fixture.server.received(M::PLAYBACK_STATUS);
    std::vector<bool> told;
    for (const auto& m : statuses)
        told.push_back(m.message->playback_status().playing());
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(std::vector<bool>(told.end() - 3, told.end()), (std::vector<bool> { true, false, true }));

    const auto starts = fixture.server.received(M::START_PLAYBACK);
    ASSERT_EQ(starts.size(), 2u);
    // The start position is the new play head plus the samples sent ahead, in ms.
    for (const auto& [m, t] : { std::make_pair(starts[0], t0), std::make_pair(starts[1], stopPoint - 512) })
    {
        const double ms = m.message->start_playback().position_ms();
        EXPECT_GT(ms, (double) (t + blockSize) * 1000.0 / 48000.0 - 0.001);
        EXPECT_LT(ms, (double) (t + latency) * 1000.0 / 48000.0);
    }
    EXPECT_EQ(fixture.server.count(M::STOP_PLAYBACK), 1);
    // 100 ms of playing is too short for a balance at the stop.
    EXPECT_EQ(fixture.server.count(M::MODIFY_QUEUE_SIZE), 0);

    // A restart within the latency of the stop point lines the companion sources up
    // with the previous point.
    EXPECT_EQ(s.getAudioSourceMgr()->playbackStartPosition.load(), stopPoint);
    EXPECT_TRUE(s.hasPlayedOnce());
    EXPECT_TRUE(s.isPlayingForBalance());

    // Silent from the stop for 3 x 340 ms, and again while the restarted stream buffers
    // (once what played when the play head moved has faded out); then on time.
    juce::int64 silentEnd = stopFrom;
    while (silentEnd < replayFrom && host.out[0][(size_t) silentEnd] == 0.0f)
        ++silentEnd;
    const double muteMs = (double) (silentEnd - stopFrom) * 1000.0 / 48000.0;
    EXPECT_GE(muteMs, 1020.0 - 100.0);
    EXPECT_LE(muteMs, 1020.0 + 400.0);

    const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
    const int settled = settledStreamingBlock(host, (int) (replayFrom / blockSize), lastBlock);
    ASSERT_GT(settled, 0);
    EXPECT_TRUE(isSilent(host, replayFrom + FadeRamp(48000.0).length(), (juce::int64) settled * blockSize));
    // The restart cut a playing stream: it fades out, no step larger than the sine's own.
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_GT(std::abs(host.out[(size_t) ch][(size_t) replayFrom - 1]), 0.0f) << "the stream played up to the restart";
        EXPECT_LE(largestStep(host, ch, replayFrom - blockSize, replayFrom + blockSize), cleanStep(ch)) << "channel " << ch;
    }
    EXPECT_EQ(firstMismatch(host, afterFadeIn(host, settled), endBeforeCorrection(host, (juce::int64) lastBlock * blockSize), latency),
              -1);
}

//==============================================================================
// The joins of restarts and of the cuts the plug-in makes itself, through the fake
// server's exact echo (FLAC at 24 bits): each is a fade, so no step passes the clean
// sine's own by much; a hard join of these sines steps by many times it.
namespace
{
constexpr float joinBound = 1.1f;
constexpr juce::int64 notYet = std::numeric_limits<juce::int64>::max();

// The end of the last whole block the host played (the rest of the record stays 0).
juce::int64 playedEnd(const RealtimeHost& host)
{
    return host.totalSamples() / blockSize * blockSize;
}

// The largest step of a channel in [from, to) as a multiple of the clean sine's, and
// where it is.
struct Step
{
    float ratio = 0.0f;
    juce::int64 at = -1;
};

Step worstStep(const RealtimeHost& host, int channel, juce::int64 from, juce::int64 to, float clean)
{
    const auto& out = host.out[(size_t) channel];
    Step worst;
    for (juce::int64 i = std::max<juce::int64>(from, 1); i < to; ++i)
    {
        const float ratio = std::abs(out[(size_t) i] - out[(size_t) i - 1]) / clean;
        if (ratio > worst.ratio)
            worst = { ratio, i };
    }
    return worst;
}

// eitherSine: the channels may carry each other's sine, so both are measured against
// the larger clean step.
void expectFadedJoins(const RealtimeHost& host, juce::int64 from, juce::int64 to, const char* what,
                      bool eitherSine = false)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const float clean = eitherSine ? std::max(cleanStep(0), cleanStep(1)) : cleanStep(ch);
        const auto worst = worstStep(host, ch, from, to, clean);
        EXPECT_LE(worst.ratio, joinBound) << what << ", channel " << ch << ": a step of " << worst.ratio
                                          << " x the clean sine's, " << (worst.at - from) << " samples after "
                                          << from;
    }
}
} // namespace

// A playback start while the stream plays rebuilds the stream's channels on the
// "Session" thread (a real-time reflow): the stream that comes back rises from silence,
// as after a reset. Cases: the host's roll, a stop and a roll within the stop's mute,
// and a deactivation and activation of the plug-in with the roll.
enum class PlaybackRestart
{
    roll,
    stopAndRoll,
    reactivateAndRoll
};

struct PlaybackRestartCase
{
    const char* name;
    PlaybackRestart how;
};

class SessionAudioRestartJoins : public ::testing::TestWithParam<PlaybackRestartCase>
{
};

TEST_P(SessionAudioRestartJoins, TheStreamComesBackThroughAFade)
{
    const auto c = GetParam();
    StreamSetup rig(2, 2); // 340 ms
    ASSERT_TRUE(rig.fixture.started);
    auto& p = rig.p;
    auto& s = rig.s;

    RealtimeHost host(p, 48000.0, 4.5);
    const juce::int64 stopToRoll = 24000; // within the 1020 ms mute after the stop
    std::atomic<juce::int64> eventAt { notYet };
    host.beforeBlock = [&](juce::int64 pos) {
        host.head.time = pos;
        const auto e = eventAt.load();
        switch (c.how)
        {
            case PlaybackRestart::roll: host.head.playing = pos >= e; break;
            case PlaybackRestart::stopAndRoll: host.head.playing = pos < e || pos >= e + stopToRoll; break;
            case PlaybackRestart::reactivateAndRoll:
                if (pos == e)
                {
                    p.reset();
                    p.prepareToPlay(48000.0, blockSize);
                }
                host.head.playing = pos >= e;
                break;
        }
    };
    rig.fixture.watch(host);
    host.start();
    ASSERT_TRUE(rig.fixture.connect(s));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 10000));
    ASSERT_TRUE(host.waitForPosition(host.position.load() + 24000, 10000));
    eventAt = host.position.load() + 8 * blockSize;
    const juce::int64 rollAt = eventAt.load() + (c.how == PlaybackRestart::stopAndRoll ? stopToRoll : 0);
    ASSERT_TRUE(host.waitUntilDone(30000));

    // The stream came back and plays (a balance at the stop may have moved it, so not
    // checked sample by sample here).
    const int lastBlock = (int) (playedEnd(host) / blockSize) - 1;
    const int settled = settledStreamingBlock(host, (int) (rollAt / blockSize) + 1, lastBlock);
    ASSERT_GT(settled, 0) << "the stream did not come back";
    const juce::int64 back = afterFadeIn(host, settled);
    ASSERT_LT(back + 4800, playedEnd(host));
    EXPECT_FALSE(isSilent(host, back, back + 4800));
    // From the block before the roll (whose stream fades out) to the end.
    expectFadedJoins(host, rollAt - blockSize, playedEnd(host), c.name);
}

INSTANTIATE_TEST_SUITE_P(Restarts, SessionAudioRestartJoins,
                         ::testing::Values(PlaybackRestartCase { "roll", PlaybackRestart::roll },
                                           PlaybackRestartCase { "stop_and_roll", PlaybackRestart::stopAndRoll },
                                           PlaybackRestartCase { "reactivate_and_roll", PlaybackRestart::reactivateAndRoll }),
                         [](const ::testing::TestParamInfo<PlaybackRestartCase>& info) { return std::string(info.param.name); });

// Where the plug-in itself switches its output: the link lost while the stream plays
// (the output goes over to the dry line, which the loss's reset starts again, so the
// input returns a latency later), the log-in cutting the dry line for the stream's
// silence, and an activation (a host's reset and prepareToPlay) while the dry line
// plays, after which it returns a latency later. The host is stopped throughout.
//
// The loss's reset usually comes before the next block; in the second loss case it is
// held back (the test holds the reset lock it waits for) until blocks have met the lost
// link, and the server returns each channel as the other, so the stream that gives way
// to the dry line is not the dry line's sound.
enum class PluginCut
{
    lostLink,
    lostLinkBeforeItsReset,
    logIn,
    activation
};

struct PluginCutCase
{
    const char* name;
    PluginCut how;
};

class SessionAudioCutJoins : public ::testing::TestWithParam<PluginCutCase>
{
};

TEST_P(SessionAudioCutJoins, TheOutputFadesWhereThePlugInSwitchesIt)
{
    const auto c = GetParam();
    StreamSetup rig(2, 2); // 340 ms
    ASSERT_TRUE(rig.fixture.started);
    auto& fixture = rig.fixture;
    auto& p = rig.p;
    auto& s = rig.s;
    const int latency = p.getLatencySamples();

    RealtimeHost host(p, 48000.0, 5.0);
    std::atomic<juce::int64> activateAt { notYet };
    host.beforeBlock = [&](juce::int64 pos) {
        host.head.time = pos;
        if (pos == activateAt.load())
        {
            p.reset();
            p.prepareToPlay(48000.0, blockSize);
        }
    };
    fixture.watch(host);
    host.start();

    juce::int64 from = 0;
    switch (c.how)
    {
        case PluginCut::lostLink:
            ASSERT_TRUE(fixture.connect(s));
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 10000));
            ASSERT_TRUE(host.waitForPosition(host.position.load() + 24000, 10000));
            from = host.position.load() - blockSize;
            ASSERT_TRUE(fixture.server.dropConnection());
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.connectionState.load() == 0; }, 10000));
            break;
        case PluginCut::lostLinkBeforeItsReset:
        {
            using Connection = pwtest::FakeAudioServer::Connection;
            fixture.server.setHandler(ClientAudio::msg_base::AUDIO, [&](Connection& link, const pwtest::ReceivedMessage& m) {
                auto swapped = m;
                auto message = std::make_shared<ClientAudio::msg_base>(*m.message);
                message->mutable_audio()->set_channel(1 - m.message->audio().channel());
                swapped.message = message;
                fixture.server.replyByDefault(link, swapped);
            });
            ASSERT_TRUE(fixture.connect(s));
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 10000));
            ASSERT_TRUE(host.waitForPosition(host.position.load() + 24000, 10000));
            from = host.position.load() - blockSize;
            // The loss's reset waits for the reset lock, which the test holds. A packet
            // that the reader hands to the "Session" thread meanwhile waits for it too,
            // ahead of the loss: the lock is let go until that packet is handled.
            struct HeldLock
            {
                juce::CriticalSection& lock;
                bool held = false;
                void take() { lock.enter(); held = true; }
                void release() { if (held) lock.exit(); held = false; }
                ~HeldLock() { release(); }
            } heldBack { s.resetLock };
            heldBack.take();
            ASSERT_TRUE(fixture.server.dropConnection());
            ASSERT_TRUE(pwtest::runLoopUntil(
                [&] {
                    if (s.connectionState.load() == 0)
                        return true;
                    if (s.readerMessagesWaiting() > 0)
                    {
                        heldBack.release();
                        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
                        while (s.readerMessagesWaiting() > 0 && juce::Time::getMillisecondCounter() < giveUp)
                            std::this_thread::yield();
                        heldBack.take();
                    }
                    return false;
                },
                10000));
            ASSERT_TRUE(host.waitForPosition(host.position.load() + 4 * blockSize, 10000));
            break;
        }
        case PluginCut::logIn:
            ASSERT_TRUE(host.waitForPosition(48000, 10000)); // the dry line plays
            from = host.position.load() - blockSize;
            ASSERT_TRUE(fixture.connect(s));
            break;
        case PluginCut::activation:
            ASSERT_TRUE(host.waitForPosition(48000, 10000));
            activateAt = host.position.load() + 8 * blockSize;
            from = activateAt.load() - blockSize;
            break;
    }
    ASSERT_TRUE(host.waitUntilDone(30000));
    const juce::int64 end = playedEnd(host);
    ASSERT_LT(from, end - 72000) << "the cut came too late to be checked";

    // The last half second: the dry line or, after the log-in, the stream, each exactly
    // one latency behind its input.
    EXPECT_EQ(firstMismatch(host, end - 24000, end, latency), -1);
    expectFadedJoins(host, from, end, c.name, c.how == PluginCut::lostLinkBeforeItsReset);
}

INSTANTIATE_TEST_SUITE_P(Cuts, SessionAudioCutJoins,
                         ::testing::Values(PluginCutCase { "lost_link", PluginCut::lostLink },
                                           PluginCutCase { "lost_link_before_its_reset", PluginCut::lostLinkBeforeItsReset },
                                           PluginCutCase { "log_in", PluginCut::logIn },
                                           PluginCutCase { "activation", PluginCut::activation }),
                         [](const ::testing::TestParamInfo<PluginCutCase>& info) { return std::string(info.param.name); });

//==============================================================================
// The level of every start of a stream through a lossy codec, 10 ms at a time, from the
// moment the output has risen from the buffering's silence until well past the
// hand-over from the buffered input to the returned stream: no window may fall more
// than 1 dB below the level the output held so far. The fake server encodes its return
// with an encoder that runs on from stream to stream, as a server's output does: from
// the second start on, the client's new decoder meets a running stream, which sags by
// up to 10 dB for its first 80 ms. Sines at -18 dBFS whose periods fit a window.
namespace
{
float levelSample(int channel, juce::int64 index)
{
    if (index < 0)
        return 0.0f;
    const double f = channel == 0 ? 700.0 : 2800.0;
    return (float) (0.125893 * std::sin(2.0 * juce::MathConstants<double>::pi * f * (double) index / 48000.0));
}

// The deepest fall in dB of a 10 ms window's level below the level of all the windows
// before it in [from, to), and where that window starts.
std::pair<double, juce::int64> deepestDip(const RealtimeHost& host, int channel, juce::int64 from, juce::int64 to)
{
    const auto& out = host.out[(size_t) channel];
    const int window = (int) (host.rate / 100.0);
    double sum = 0.0, worst = -100.0;
    juce::int64 at = -1;
    for (juce::int64 w = from; w + window <= to; w += window)
    {
        double own = 0.0;
        for (juce::int64 i = w; i < w + window; ++i)
            own += (double) out[(size_t) i] * out[(size_t) i];
        if (w > from)
        {
            const double running = sum / (double) (w - from), level = own / window;
            const double dip = 10.0 * std::log10(running / std::max(level, 1e-20));
            if (dip > worst)
            {
                worst = dip;
                at = w;
            }
        }
        sum += own;
    }
    return { worst, at };
}
} // namespace

TEST(SessionAudioStream, EveryStartKeepsItsLevelThroughTheHandOverToTheReturnedStream)
{
    enum Start { logIn, resetStream, transportRoll };
    const struct
    {
        const char* name;
        Start start;
    } cases[] = { { "log-in", logIn }, { "Reset Stream", resetStream }, { "transport roll", transportRoll } };

    for (const auto& c : cases)
    {
        StreamSetup rig(2, 11); // 340 ms, Opus 128 kbit/s
        ASSERT_TRUE(rig.fixture.started);
        rig.fixture.server.setReturnEncoder(true);
        auto& s = rig.s;
        const int latency = rig.p.getLatencySamples();

        RealtimeHost host(rig.p, 48000.0, c.start == logIn ? 2.0 : 3.5);
        host.signal = levelSample;
        std::atomic<juce::int64> rollAt { std::numeric_limits<juce::int64>::max() };
        host.beforeBlock = [&](juce::int64 pos) {
            host.head.time = pos;
            host.head.playing = pos >= rollAt.load();
        };
        host.start();
        ASSERT_TRUE(host.waitForPosition(24000, 10000));
        juce::int64 startAt = host.position.load();
        ASSERT_TRUE(rig.fixture.connect(s));
        if (c.start != logIn)
        {
            // Once the first stream plays its returned audio.
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 10000));
            ASSERT_TRUE(host.waitForPosition(host.position.load() + latency + 4800, 10000));
            startAt = host.position.load();
            if (c.start == resetStream)
                s.post([&s] { s.reset(true); });
            else
                rollAt = startAt + blockSize;
        }
        ASSERT_TRUE(host.waitUntilDone(30000));

        // From the first sound of the new stream for one latency: the buffered input,
        // the hand-over and more than 100 ms of the returned stream.
        const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
        const int settled = settledStreamingBlock(host, (int) (startAt / blockSize) + 2, lastBlock);
        ASSERT_GT(settled, 0) << c.name;
        const juce::int64 from = afterFadeIn(host, settled);
        const juce::int64 to = (juce::int64) settled * blockSize + latency;
        ASSERT_LE(to, host.totalSamples()) << c.name;
        ASSERT_GT(to, (juce::int64) settled * blockSize + s.getPrimeSamples() + 4800) << "the hand-over is not checked";
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto [dip, at] = deepestDip(host, ch, from, to);
            EXPECT_LE(dip, 1.0) << c.name << ", channel " << ch << ": the window " << (at - settled * blockSize)
                                << " samples after the first sound";
        }
        // Exactly one latency behind, within the two lossy passes' noise.
        EXPECT_EQ(firstMismatch(host, from, to, latency, 0.03f), -1) << c.name;
    }
}

//==============================================================================
// The hand-over from the buffered input to the returned stream, with a server that
// returns the stream as its hardware plays it (from GO, at the stream's pace; the fake
// server's default) and FLAC at 24 bits, which gives the input back exactly: wherever
// the output is not fading, it is exactly a known signal.
namespace
{
// The server's meter readings (INDICATOR of unit 1, in band while the host plays) and
// link reports (AUDIO_LINK_IND of position 0), each at its own period, from a thread
// of their own until stopped.
class InBandReports
{
public:
    InBandReports(pwtest::FakeAudioServer& s, int meterEveryMs, int linkEveryMs)
        : server(s), meterMs(meterEveryMs), linkMs(linkEveryMs), thread([this] { run(); })
    {
    }
    ~InBandReports() { stop(); }

    void stop()
    {
        finish = true;
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        auto next = std::chrono::steady_clock::now();
        for (int ms = 1; !finish.load(); ++ms)
        {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            if (meterMs > 0 && ms % meterMs == 0)
                server.sendIndicator(1, (ms / meterMs) % 2, 0.25 + 0.5 * ((ms / meterMs) % 2));
            if (linkMs > 0 && ms % linkMs == 0)
            {
                ClientAudio::msg_audio_link_ind report;
                report.set_position(0);
                report.set_level_left(0.25f);
                report.set_level_right(0.25f);
                server.sendAudioLinkInd(report);
            }
        }
    }

    pwtest::FakeAudioServer& server;
    const int meterMs, linkMs;
    std::atomic<bool> finish { false };
    std::thread thread;
};

// Counts the readings the audio thread applies as their audio plays.
struct CountingMeters : MeterSink
{
    void setMeter(int, int, float) noexcept override { readings.fetch_add(1); }
    std::atomic<int> readings { 0 };
};

// How many samples of one channel in [from, to) differ from what belongs there, and the
// first of them (-1 when none does).
struct Misplaced
{
    int count = 0;
    juce::int64 first = -1;
};

template <typename Host>
Misplaced misplaced(const Host& host, int channel, juce::int64 from, juce::int64 to,
                    const std::function<float(juce::int64)>& belongs)
{
    Misplaced m;
    for (juce::int64 i = from; i < to; ++i)
        if (host.out[(size_t) channel][(size_t) i] != belongs(i))
        {
            m.first = m.first < 0 ? i : m.first;
            ++m.count;
        }
    return m;
}

// The blocks of the first streaming run from fromBlock on: its first block and the one
// after its last, which is the first to leave streaming or to meet the audio lock taken
// (a reset holds it before the stream leaves streaming); -1 for both when none streams
// before the recording's last block.
std::pair<int, int> firstStreamingRun(const RealtimeHost& host, int fromBlock)
{
    const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
    int first = fromBlock;
    while (first < lastBlock && host.states[(size_t) first] != Session::streamStreaming)
        ++first;
    if (first >= lastBlock)
        return { -1, -1 };
    int end = first;
    while (end < lastBlock && host.states[(size_t) end] == Session::streamStreaming && host.lockTaken[(size_t) end] == 0)
        ++end;
    return { first, end };
}

// Both channels against the input `delay` behind, with a report of what went wrong.
void expectDelayedInput(const RealtimeHost& host, juce::int64 from, juce::int64 to, juce::int64 delay,
                        const std::string& what)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto m = misplaced(host, ch, from, to, [&](juce::int64 i) { return host.signal(ch, i - delay); });
        EXPECT_EQ(m.count, 0) << what << ", channel " << ch << ": " << m.count << " samples misplaced, the first "
                              << (m.first - from) << " samples after " << from;
    }
}
} // namespace

// Meter readings (3 entries of receive ring 0 each) and link reports (16) come with the
// returned stream, as they do whenever the host plays, and in one case the server's
// output starts late, so that its first packet comes after the buffered input has run
// out. The output is the input one latency behind on both channels throughout, the
// hand-over and its crossfade included. A hand-over placed by ring entries played
// channel 0's input off by the records' entries, channel 1 not, and behind a late first
// packet it played both late by the silence.
TEST(SessionAudioStream, TheHandOverStandsWhereItsSamplesAreWithRecordsInBandAndALateReturn)
{
    const struct
    {
        const char* name;
        int meterEveryMs, linkEveryMs;
        bool lateReturn;
    } cases[] = {
        { "readings every 5 ms", 5, 0, false },
        { "link reports every 10 ms", 0, 10, false },
        { "a late first packet, readings every 5 ms", 5, 0, true },
    };

    for (const auto& c : cases)
    {
        StreamSetup rig(2, 2); // 340 ms, FLAC 24-bit
        ASSERT_TRUE(rig.fixture.started);
        auto& server = rig.fixture.server;
        auto& s = rig.s;
        const int latency = rig.p.getLatencySamples();
        CountingMeters meters;
        s.meterSink = &meters;

        RealtimeHost host(rig.p, 48000.0, 3.0);
        host.beforeBlock = [&](juce::int64 pos) {
            host.head.time = pos;
            host.head.playing = true; // readings go in band only while the host plays
        };
        rig.fixture.watch(host);
        host.start();
        ASSERT_TRUE(host.waitForPosition(12000, 10000));
        const juce::int64 connectAt = host.position.load();
        ASSERT_TRUE(rig.fixture.connect(s));
        // The first returned unit comes at least 60 ms after the buffered input ran out.
        if (c.lateReturn)
            server.setFirstReturnLateMs(s.getPrimeSamples() * 1000 / 48000 + 60);
        InBandReports reports(server, c.meterEveryMs, c.linkEveryMs);
        ASSERT_TRUE(host.waitUntilDone(30000));
        reports.stop();
        s.meterSink = &s.equipMeters;

        // The first stream, up to the reset that ends it (a late first packet makes the
        // measured round trip reseed the ping, and the connect balance's reset restarts the
        // stream; the blocks that meet that reset holding the audio lock are silent).
        const auto [settled, runEnd] = firstStreamingRun(host, (int) (connectAt / blockSize));
        ASSERT_GE(settled, 0) << c.name << ": the stream did not play";
        const juce::int64 from = afterFadeIn(host, settled);
        const juce::int64 handOver = (juce::int64) settled * blockSize + latency / 2
                                     + (juce::int64) (ServerToClientChan::settleMs * 48.0);
        const juce::int64 end = endBeforeCorrection(host, (juce::int64) runEnd * blockSize);
        // The reset after a late first packet comes at the connect balance's first tick
        // once the log-in's reset is a second old, at the earliest about 0.3 s after the
        // crossfade: 0.1 s of the returned stream past it is asked for.
        ASSERT_GT(end, handOver + 48000 / 10) << c.name << ": the hand-over is not checked";
        expectDelayedInput(host, from, end, latency, c.name);
        if (c.meterEveryMs > 0)
            EXPECT_GT(meters.readings.load(), 100) << c.name << ": the readings did not go in band";
        if (c.linkEveryMs > 0)
            EXPECT_TRUE(s.getAudioLinks().has(0)) << c.name << ": the link reports did not go in band";
    }
}

// What the hand-over plays on each channel is what that channel played while the stream
// buffered. With a companion route the DAW input is delayed by two blocks to meet the
// companions' audio, and the buffered input and its continuation are delayed with it, so
// the output is the input one latency behind from the first sound on (undelayed, they
// played two blocks early and the crossfade repeated the two blocks). A channel that
// plays a server file is silent while the stream buffers, and stays so (nothing of the
// track) until the crossfade into the returned stream, the file: here the server plays
// channel 0's input on it.
TEST(SessionAudioStream, EachChannelsHandOverContinuesWhatItPlayedWhileBuffering)
{
    enum Case { companionRoute, serverFileChannel };
    for (const auto c : { companionRoute, serverFileChannel })
    {
        const char* name = c == companionRoute ? "companion route" : "server-file channel";
        StreamSetup rig(2, 2); // 340 ms, FLAC 24-bit
        ASSERT_TRUE(rig.fixture.started);
        auto& server = rig.fixture.server;
        auto& s = rig.s;
        const int latency = rig.p.getLatencySamples();
        if (c == companionRoute)
        {
            s.getAudioSourceMgr()->setRoute(2, RouteSlot::companionChannel("Gtr", 0));
        }
        else
        {
            s.channelHasFile[1] = true;
            using Connection = pwtest::FakeAudioServer::Connection;
            server.setHandler(ClientAudio::msg_base::AUDIO, [&server](Connection& link, const pwtest::ReceivedMessage& m) {
                if (m.message->audio().channel() != 0)
                    return; // the server plays its file there, whatever comes in
                server.replyByDefault(link, m);
                auto file = m;
                auto message = std::make_shared<ClientAudio::msg_base>(*m.message);
                message->mutable_audio()->set_channel(1);
                file.message = message;
                server.replyByDefault(link, file);
            });
        }

        RealtimeHost host(rig.p, 48000.0, 3.0);
        std::atomic<int> primeSamples { -1 }; // as the stream starts priming
        host.beforeBlock = [&](juce::int64 pos) {
            host.head.time = pos;
            if (primeSamples.load() < 0 && s.getStreamState() == Session::streamPriming)
                primeSamples = s.getPrimeSamples();
        };
        rig.fixture.watch(host);
        host.start();
        ASSERT_TRUE(host.waitForPosition(12000, 10000));
        const juce::int64 connectAt = host.position.load();
        ASSERT_TRUE(rig.fixture.connect(s));
        ASSERT_TRUE(host.waitUntilDone(30000));

        const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
        const int settled = settledStreamingBlock(host, (int) (connectAt / blockSize), lastBlock);
        ASSERT_GT(settled, 0) << name;
        ASSERT_GT(primeSamples.load(), 0) << name;
        const juce::int64 end = endBeforeCorrection(host, (juce::int64) lastBlock * blockSize);
        const int fade = FadeRamp(48000.0).length();

        if (c == companionRoute)
        {
            ASSERT_EQ(s.getInputDelay(), 2 * blockSize);
            // The delay's memory starts empty at the reset: the input rises after its zeros.
            juce::int64 firstSound = (juce::int64) settled * blockSize;
            while (firstSound < end && host.out[0][(size_t) firstSound] == 0.0f && host.out[1][(size_t) firstSound] == 0.0f)
                ++firstSound;
            expectDelayedInput(host, firstSound + fade, end, latency, name);
            continue;
        }

        // The first returned sample plays at the end of the settling block; the hand-over
        // ends the buffered input and 150 ms after it.
        const int qs = s.getQueueSize(), prime = primeSamples.load();
        const juce::int64 counted = prime + (juce::int64) ((qs - prime) / blockSize + 1) * blockSize;
        const juce::int64 firstReturned = (juce::int64) (settled + 1) * blockSize - (counted - qs);
        const juce::int64 handOver = firstReturned + prime + (juce::int64) (ServerToClientChan::settleMs * 48.0);
        ASSERT_LT(handOver + 4800, end) << name;

        const auto track = misplaced(host, 0, afterFadeIn(host, settled), end,
                                     [&](juce::int64 i) { return host.signal(0, i - latency); });
        EXPECT_EQ(track.count, 0) << name << ", channel 0: " << track.count << " samples misplaced";
        const auto silence = misplaced(host, 1, (juce::int64) settled * blockSize, handOver - fade,
                                       [](juce::int64) { return 0.0f; });
        EXPECT_EQ(silence.count, 0) << name << ", channel 1: " << silence.count << " samples not silent, the first "
                                    << (silence.first - firstReturned) << " samples after the first returned one";
        for (juce::int64 i = handOver - fade; i < handOver; ++i)
            ASSERT_LE(std::abs(host.out[1][(size_t) i]), std::abs(host.signal(0, i - latency)) + 1e-6f)
                << name << ", channel 1 crossfades into the file";
        const auto file = misplaced(host, 1, handOver, end, [&](juce::int64 i) { return host.signal(0, i - latency); });
        EXPECT_EQ(file.count, 0) << name << ", channel 1: " << file.count << " samples of the file misplaced";
    }
}

//==============================================================================
namespace
{
// Holds the "Session" thread in a posted handler (as a slow log flush, a wait for the
// message thread or a ping behind a stalled socket would hold it) until released or gone.
class SessionThreadHold
{
public:
    explicit SessionThreadHold(Session& s)
    {
        s.post([held = state] {
            held->entered.signal();
            held->release.wait(20000);
        });
    }
    ~SessionThreadHold() { release(); }
    bool waitUntilHeld() { return state->entered.wait(10000); }
    void release() { state->release.signal(); }

private:
    struct State
    {
        juce::WaitableEvent entered, release;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

// Queues a marker: everything the server receives after it was queued after this call.
bool queueMarker(Session& s)
{
    auto marker = std::make_shared<ClientAudio::msg_base>();
    marker->set_id(ClientAudio::msg_base::ERROR_MESSAGE);
    marker->mutable_error_message()->set_error_message("after the reset");
    return s.getSender()->send(marker);
}

// Empty when the server's first ARM after the marker came before its first AUDIO after
// it; else what went wrong.
std::string armBeforeAudio(const pwtest::FakeAudioServer& server)
{
    using M = ClientAudio::msg_base;
    const auto records = server.received();
    const auto after = std::find_if(records.begin(), records.end(), [](const pwtest::ReceivedMessage& r) {
        return r.id() == M::ERROR_MESSAGE && r.message->error_message().error_message() == "after the reset";
    });
    if (after == records.end())
        return "no marker";
    const auto arm = std::find_if(after, records.end(), [](const pwtest::ReceivedMessage& r) {
        return r.id() == M::AUDIO_CMD && r.message->audio_cmd().cmd() == ClientAudio::msg_audio_cmd::ARM;
    });
    const auto audio = std::find_if(after, records.end(), [](const pwtest::ReceivedMessage& r) { return r.id() == M::AUDIO; });
    if (arm == records.end())
        return "no ARM after the reset";
    if (audio == records.end())
        return "no audio after the reset";
    if (arm < audio)
        return {};
    return "the restarted stream's first AUDIO came " + std::to_string(arm - audio) + " messages and "
           + std::to_string((int) (arm->receivedMs - audio->receivedMs)) + " ms before its ARM";
}
} // namespace

// A restarted stream sends nothing before its ARM. The "Session" thread, which queues
// the ARM, is held by a posted handler (as a slow log flush, a wait for the message
// thread or a ping behind a stalled socket would hold it) across a reset while
// streaming, for longer than the whole delay. The server must see the restarted
// stream's ARM before any of its AUDIO; once the ARM is out the stream primes in full
// and plays one latency behind, as any other.
TEST(SessionAudioRestart, ARestartedStreamSendsNoAudioBeforeItsArm)
{
    StreamSetup rig(2, 2); // 340 ms, FLAC 24-bit
    ASSERT_TRUE(rig.fixture.started);
    auto& server = rig.fixture.server;
    auto& s = rig.s;
    const int latency = rig.p.getLatencySamples();

    RealtimeHost host(rig.p, 48000.0, 4.0);
    host.beforeBlock = [&](juce::int64 pos) { host.head.time = pos; };
    rig.fixture.watch(host);
    host.start();
    ASSERT_TRUE(rig.fixture.connect(s));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 10000));
    ASSERT_TRUE(host.waitForPosition(host.position.load() + 24000, 10000));

    SessionThreadHold hold(s);
    ASSERT_TRUE(hold.waitUntilHeld());

    s.reset(true);
    ASSERT_TRUE(queueMarker(s));
    const juce::int64 resetAt = host.position.load();
    ASSERT_TRUE(host.waitForPosition(resetAt + 2 * latency, 10000));
    hold.release();
    ASSERT_TRUE(host.waitUntilDone(30000));
    EXPECT_EQ(armBeforeAudio(server), "");

    const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
    const int settled = settledStreamingBlock(host, (int) ((resetAt + 2 * latency) / blockSize), lastBlock);
    ASSERT_GT(settled, 0) << "the restarted stream did not play";
    const juce::int64 end = endBeforeCorrection(host, (juce::int64) lastBlock * blockSize);
    ASSERT_GT(end, afterFadeIn(host, settled) + 48000 / 2);
    expectDelayedInput(host, afterFadeIn(host, settled), end, latency, "the restarted stream");
}

//==============================================================================
// Restarts that meet the hand-over or a held "Session" thread, with the server's readings
// in band and its paced return: a Reset Stream inside the 150 ms join, one while the
// thread is held, and two in a row while it is held (two reflows waiting for their ARM).
// Each restarted stream sends no AUDIO before its ARM, and the last one plays the input
// exactly one latency behind, its own hand-over included.
TEST(SessionAudioRestart, RestartsInsideTheJoinAndBehindAHeldSessionThreadStaySampleExact)
{
    const struct
    {
        const char* name;
        bool held;      // the "Session" thread held across the resets
        int resets;
        bool inJoin;    // the (first) reset lands inside the hand-over's 150 ms
    } cases[] = {
        { "a reset inside the join", false, 1, true },
        { "a reset inside the join, the Session thread held", true, 1, true },
        { "two resets while the Session thread is held", true, 2, false },
    };

    for (const auto& c : cases)
    {
        StreamSetup rig(2, 2); // 340 ms, FLAC 24-bit
        ASSERT_TRUE(rig.fixture.started);
        auto& server = rig.fixture.server;
        auto& s = rig.s;
        const int latency = rig.p.getLatencySamples();

        RealtimeHost host(rig.p, 48000.0, 5.0);
        std::atomic<juce::int64> streamingFrom { -1 }; // the first stream's first streaming block
        host.beforeBlock = [&](juce::int64 pos) {
            host.head.time = pos;
            host.head.playing = true;
            if (streamingFrom.load() < 0 && s.getStreamState() == Session::streamStreaming)
                streamingFrom = pos;
        };
        rig.fixture.watch(host);
        host.start();
        ASSERT_TRUE(rig.fixture.connect(s));
        InBandReports reports(server, 5, 10);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return streamingFrom.load() >= 0; }, 10000)) << c.name;
        const int prime = s.getPrimeSamples();
        // Inside the join: 60 ms into the 150 ms after the buffered input has played.
        const juce::int64 at = c.inJoin ? streamingFrom.load() + prime + 2880 : streamingFrom.load() + 24000;
        ASSERT_TRUE(host.waitForPosition(at, 10000)) << c.name;

        std::unique_ptr<SessionThreadHold> hold;
        if (c.held)
        {
            hold = std::make_unique<SessionThreadHold>(s);
            ASSERT_TRUE(hold->waitUntilHeld()) << c.name;
        }

        s.reset(true);
        ASSERT_TRUE(queueMarker(s)) << c.name;
        juce::int64 resetAt = host.position.load();
        for (int r = 1; r < c.resets; ++r)
        {
            // The audio thread reflows once per reset: the next reset comes after it did.
            ASSERT_TRUE(host.waitForPosition(resetAt + 8 * blockSize, 10000)) << c.name;
            ASSERT_EQ(s.getStreamState(), Session::streamBuffering) << c.name;
            s.reset(true);
            resetAt = host.position.load();
        }
        if (c.held)
        {
            ASSERT_TRUE(host.waitForPosition(resetAt + 2 * latency, 10000)) << c.name;
            hold->release();
        }
        ASSERT_TRUE(host.waitUntilDone(30000)) << c.name;
        reports.stop();

        EXPECT_EQ(armBeforeAudio(server), "") << c.name;

        const int lastBlock = (int) (host.totalSamples() / blockSize) - 1;
        const int settled = settledStreamingBlock(host, (int) (resetAt / blockSize) + 1, lastBlock);
        ASSERT_GT(settled, 0) << c.name << ": the restarted stream did not play";
        const juce::int64 from = afterFadeIn(host, settled);
        const juce::int64 end = endBeforeCorrection(host, (juce::int64) lastBlock * blockSize);
        ASSERT_GT(end, from + prime + 48000 / 4) << c.name << ": the hand-over is not checked";
        expectDelayedInput(host, from, end, latency, c.name);
    }
}

// The hand-over through sample-rate conversion on both sides of the link: a host at
// 48000 Hz streaming FLAC at 44100 Hz, and a host at 44100 Hz streaming Opus at 48000 Hz,
// with readings in band and a paced return whose first unit comes late. The buffered
// input and its continuation are the input itself; the returned stream, converted twice
// (and coded with loss for Opus), must stand where the input does: its best match with
// the input is at the reported latency, to the sample.
TEST(SessionAudioStream, TheHandOverStaysInPlaceThroughRateConversion)
{
    const struct
    {
        const char* name;
        double hostRate;
        int format;
        float tolerance; // of the returned stream against the input
    } cases[] = {
        { "host 48000 Hz, FLAC at 44100 Hz", 48000.0, 1, 0.01f },
        { "host 44100 Hz, Opus at 48000 Hz", 44100.0, 9, 0.25f },
    };

    for (const auto& c : cases)
    {
        SettingsWritten settings(2, c.format); // 340 ms
        ServerFixture fixture;
        ASSERT_TRUE(fixture.started);
        MainProcessor p;
        p.prepareToPlay(c.hostRate, blockSize);
        auto& s = p.getSession();
        const int latency = p.getLatencySamples();

        RealtimeHost host(p, c.hostRate, 3.0);
        std::atomic<int> primeSamples { -1 }; // as the stream starts priming (a late return moves it later)
        host.beforeBlock = [&](juce::int64 pos) {
            host.head.time = pos;
            host.head.playing = true;
            if (primeSamples.load() < 0 && s.getStreamState() == Session::streamPriming)
                primeSamples = s.getPrimeSamples();
        };
        fixture.watch(host);
        host.start();
        ASSERT_TRUE(host.waitForPosition(12000, 10000));
        const juce::int64 connectAt = host.position.load();
        ASSERT_TRUE(fixture.connect(s));
        fixture.server.setFirstReturnLateMs(s.getPrimeSamples() * 1000 / (int) c.hostRate + 60);
        InBandReports reports(fixture.server, 5, 10);
        ASSERT_TRUE(host.waitUntilDone(30000));
        reports.stop();

        const auto [settled, runEnd] = firstStreamingRun(host, (int) (connectAt / blockSize));
        ASSERT_GE(settled, 0) << c.name << ": the stream did not play";
        const juce::int64 from = afterFadeIn(host, settled);
        const int prime = primeSamples.load();
        ASSERT_GT(prime, 0) << c.name;
        const auto window = (juce::int64) (ServerToClientChan::settleMs * c.hostRate / 1000.0);
        const int fade = FadeRamp(c.hostRate).length();
        const juce::int64 end = endBeforeCorrection(host, (juce::int64) runEnd * blockSize);
        // The first returned sample plays in the settling block, at most one block after
        // its start; the crossfade ends up to a block before or after this.
        const juce::int64 handOver = (juce::int64) settled * blockSize + prime + window;
        // The reset after a late first packet comes at the connect balance's first tick
        // once the log-in's reset is a second old, at the earliest about 0.3 s after the
        // crossfade: 0.1 s of the returned stream past it is asked for.
        ASSERT_GT(end, handOver + 2 * blockSize + (juce::int64) c.hostRate / 10)
            << c.name << ": the hand-over is not checked";

        // The input itself up to the crossfade.
        expectDelayedInput(host, from, handOver - fade - 2 * blockSize, latency, c.name);
        // The returned stream after it: in place, to the sample.
        for (int ch = 0; ch < 2; ++ch)
        {
            const juce::int64 a = handOver + 2 * blockSize, b = end;
            int bestLag = 0;
            double best = std::numeric_limits<double>::max();
            for (int lag = -24; lag <= 24; ++lag)
            {
                double e = 0.0;
                for (juce::int64 i = a; i < b; ++i)
                {
                    const double d = host.out[(size_t) ch][(size_t) i] - host.signal(ch, i - latency - lag);
                    e += d * d;
                }
                if (e < best)
                {
                    best = e;
                    bestLag = lag;
                }
            }
            float worst = 0.0f;
            for (juce::int64 i = a; i < b; ++i)
                worst = std::max(worst, std::abs(host.out[(size_t) ch][(size_t) i] - host.signal(ch, i - latency)));
            EXPECT_EQ(bestLag, 0) << c.name << ", channel " << ch << ": the returned stream stands " << bestLag
                                  << " samples late";
            EXPECT_LE(worst, c.tolerance) << c.name << ", channel " << ch;
        }
        // And the crossfade joins the two without a step beyond the sine's own (and what
        // the conversion adds).
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE(largestStep(host, ch, from, end), cleanStep(ch) * 48000.0f / (float) c.hostRate * 1.1f)
                << c.name << ", channel " << ch;
    }
}

//==============================================================================
// Blocks of odd and of changing sizes through the hand-over, with a companion route and a
// server-file channel at once.
namespace
{
// Feeds the processor blocks whose sizes follow a pattern (none above the prepared size),
// at the host rate's pace, and keeps the output and the stream state of every sample.
class ShapedHost
{
public:
    ShapedHost(MainProcessor& p, std::vector<int> sizes, double seconds) : processor(p), pattern(std::move(sizes))
    {
        const auto total = (size_t) (seconds * 48000.0);
        for (auto& o : out)
            o.assign(total, 0.0f);
        states.assign(total, -1);
        processor.setPlayHead(&head);
    }
    ~ShapedHost()
    {
        finish = true;
        if (thread.joinable())
            thread.join();
        processor.setPlayHead(nullptr);
    }

    void start() { thread = std::thread([this] { run(); }); }
    bool waitUntilDone(int ms) { return pwtest::runLoopUntil([this] { return done.load(); }, ms); }
    bool waitForPosition(juce::int64 samples, int ms)
    {
        return pwtest::runLoopUntil([this, samples] { return position.load() >= samples; }, ms);
    }
    juce::int64 total() const { return (juce::int64) out[0].size(); }

    // The samples of the first streaming run at or after `from`: its first and the one
    // after its last.
    std::pair<juce::int64, juce::int64> streamingRun(juce::int64 from) const
    {
        while (from < total() && states[(size_t) from] != Session::streamStreaming)
            ++from;
        juce::int64 end = from;
        while (end < total() && states[(size_t) end] == Session::streamStreaming)
            ++end;
        return { from, end };
    }
    // The first sample in [from, end) that channel 0 does not leave silent.
    juce::int64 firstSound(juce::int64 from, juce::int64 end) const
    {
        while (from < end && out[0][(size_t) from] == 0.0f)
            ++from;
        return from;
    }
    // How many samples of a channel in [from, end) are the input itself, undelayed.
    int undelayed(int channel, juce::int64 from, juce::int64 end) const
    {
        int count = 0;
        for (juce::int64 i = from; i < end; ++i)
            count += out[(size_t) channel][(size_t) i] == inputSample(channel, i) ? 1 : 0;
        return count;
    }

    MainProcessor& processor;
    TestPlayHead head;
    std::array<std::vector<float>, 2> out;
    std::vector<int> states;
    std::atomic<juce::int64> position { 0 };
    std::atomic<bool> done { false }, finish { false };
    // Allocations in blocks well into a buffering run.
    std::atomic<long> bufferingAllocations { 0 }, bufferingBlocks { 0 };
    std::atomic<bool> countBuffering { false };

private:
    void run()
    {
        int bufferingRun = 0;
        const int largest = *std::max_element(pattern.begin(), pattern.end());
        juce::AudioBuffer<float> buffer(2, largest);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        size_t k = 0;
        for (juce::int64 pos = 0; !finish.load();)
        {
            const int n = pattern[k++ % pattern.size()];
            if (pos + n > total())
                break;
            head.time = pos;
            buffer.setSize(2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(ch, i, inputSample(ch, pos + i));
            // Counted: blocks well into a buffering run (a reset's reflow, whose post may
            // allocate, runs in the first block after it).
            const bool counting = bufferingRun >= 4 && countBuffering.load();
            const long allocatedBefore = countedAllocations.load();
            countAllocations = counting;
            processor.processBlock(buffer, midi);
            countAllocations = false;
            const int state = processor.getSession().getStreamState();
            bufferingRun = state == Session::streamBuffering ? bufferingRun + 1 : 0;
            if (counting && state == Session::streamBuffering)
            {
                bufferingAllocations += countedAllocations.load() - allocatedBefore;
                ++bufferingBlocks;
            }
            for (int ch = 0; ch < 2; ++ch)
                std::copy(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + n, out[(size_t) ch].begin() + pos);
            std::fill(states.begin() + pos, states.begin() + pos + n, state);
            pos += n;
            position = pos;
            next += std::chrono::microseconds((juce::int64) (n * 1.0e6 / 48000.0));
            std::this_thread::sleep_until(next);
        }
        done = true;
    }

    std::vector<int> pattern;
    std::thread thread;
};
} // namespace

// Blocks of 37, of 4096, and of sizes that change from block to block, with a companion
// route (the DAW input delayed by two prepared blocks) and channel 1 playing a server file
// (the server plays channel 0's input there). Channel 0 is the input one latency behind
// from its first sound on; channel 1 plays nothing of its track: silence, then the file
// through one crossfade, then the file exactly. At 340 ms the queue is shorter than two
// blocks of 4096 with the route (and of 8192 without), so the prime is one block: the
// block that ended the buffering used to carry the stream into priming past the whole
// queue (a block after the ARM's slide, or a block of 4050 and one of 4096), and the
// stream never read its rings and played the input undelayed.
TEST(SessionAudioStream, OddAndChangingBlocksHandOverWithACompanionRouteAndAFileChannel)
{
    const struct
    {
        const char* name;
        int prepared;
        std::vector<int> sizes;
        bool companion;
    } cases[] = {
        { "blocks of 37", 37, { 37 }, true },
        { "blocks of 4096", 4096, { 4096 }, true },
        { "blocks of 8192, no companion route", 8192, { 8192 }, false },
        { "changing blocks up to 512", 512, { 512, 37, 300, 129, 512, 1, 480, 64 }, true },
        { "changing blocks up to 4096", 4096, { 4050, 4096 }, true },
    };

    for (const auto& c : cases)
    {
        StreamSetup rig(2, 2, c.prepared); // 340 ms, FLAC 24-bit
        auto& fixture = rig.fixture;
        ASSERT_TRUE(fixture.started);
        auto& server = fixture.server;
        auto& s = rig.s;
        const int latency = rig.p.getLatencySamples();
        if (c.companion)
            s.getAudioSourceMgr()->setRoute(2, RouteSlot::companionChannel("Gtr", 0));
        s.channelHasFile[1] = true;
        using Connection = pwtest::FakeAudioServer::Connection;
        server.setHandler(ClientAudio::msg_base::AUDIO, [&server](Connection& link, const pwtest::ReceivedMessage& m) {
            if (m.message->audio().channel() != 0)
                return;
            server.replyByDefault(link, m);
            auto file = m;
            auto message = std::make_shared<ClientAudio::msg_base>(*m.message);
            message->mutable_audio()->set_channel(1);
            file.message = message;
            server.replyByDefault(link, file);
        });

        ShapedHost host(rig.p, c.sizes, 3.5);
        host.start();
        ASSERT_TRUE(host.waitForPosition(12000, 10000)) << c.name;
        const juce::int64 connectAt = host.position.load();
        ASSERT_TRUE(fixture.connect(s)) << c.name;
        // A reset after the connect: the route is in place for it.
        ASSERT_TRUE(host.waitUntilDone(30000)) << c.name;
        ASSERT_EQ(s.getInputDelay(), c.companion ? 2 * c.prepared : 0) << c.name;
        ASSERT_EQ(fixture.corrections.load(), 0) << c.name << ": a correction moved the stream";

        // The first stream's streaming run.
        const auto [from, end] = host.streamingRun(connectAt);
        ASSERT_GT(end - from, 48000) << c.name << ": the stream did not play";
        const int fade = FadeRamp(48000.0).length();

        const juce::int64 firstSound = host.firstSound(from, end);
        const auto m = misplaced(host, 0, firstSound + fade, end, [&](juce::int64 i) { return inputSample(0, i - latency); });
        EXPECT_EQ(m.count, 0) << c.name << ", channel 0: " << m.count << " samples misplaced, the first "
                              << (m.first - firstSound) << " samples after its first sound";
        // The host's block left as it came (a few samples match by chance).
        const int undelayed = host.undelayed(0, firstSound, end);
        EXPECT_LT(undelayed, (end - firstSound) / 100) << c.name << ", channel 0: " << undelayed << " of the stream's "
                                << (end - firstSound) << " samples are the input itself, not delayed";

        // Channel 1: where the file plays exactly from on, and silence before its crossfade.
        auto file = [&](juce::int64 i) { return inputSample(0, i - latency); };
        juce::int64 fileFrom = end;
        while (fileFrom > from && host.out[1][(size_t) fileFrom - 1] == file(fileFrom - 1))
            --fileFrom;
        EXPECT_LT(fileFrom - from, (juce::int64) (0.5 * 48000)) << c.name << ": channel 1 never settles on the file";
        int loud = 0;
        juce::int64 firstLoud = -1;
        for (juce::int64 i = from; i < fileFrom - fade; ++i)
            if (host.out[1][(size_t) i] != 0.0f)
            {
                firstLoud = firstLoud < 0 ? i : firstLoud;
                ++loud;
            }
        EXPECT_EQ(loud, 0) << c.name << ", channel 1: " << loud << " samples not silent before the file, the first "
                           << (firstLoud - from) << " samples into the stream (the file from " << (fileFrom - from) << ")";
        int louder = 0;
        for (juce::int64 i = std::max(from, fileFrom - fade); i < fileFrom; ++i)
            louder += std::abs(host.out[1][(size_t) i]) > std::abs(file(i)) + 1e-6f ? 1 : 0;
        EXPECT_EQ(louder, 0) << c.name << ", channel 1: " << louder << " samples of the crossfade into the file louder than it";
    }
}

// Priming under block sizes that change every block (the largest twice the
// smallest prime's), blocks of 8192 without a companion route, and Reset Stream while
// the stream primes, all at 340 ms. The stream run checked (the first, or the one after
// the reset) is the input exactly one reported latency behind after its first sound's
// fade, and never the undelayed input.
TEST(SessionAudioStream, PrimingFromTheNewestSamplesHoldsForChangingBlocksAndAResetWhilePriming)
{
    const struct
    {
        const char* name;
        int prepared;
        std::vector<int> sizes;
        bool companion;
        bool resetWhilePriming;
    } cases[] = {
        { "4096, 37, 8192, 512, no companion route", 8192, { 4096, 37, 8192, 512 }, false, false },
        { "4096, 37, 2048, 512 with a companion route", 4096, { 4096, 37, 2048, 512 }, true, false },
        { "8192, 1, 8191, 37 no companion route", 8192, { 8192, 1, 8191, 37 }, false, false },
        { "blocks of 8192, no companion route, reset while priming", 8192, { 8192 }, false, true },
        { "4096, 37, 8192, 512, reset while priming", 8192, { 4096, 37, 8192, 512 }, false, true },
        { "blocks of 4096 with a companion route, reset while priming", 4096, { 4096 }, true, true },
    };

    for (const auto& c : cases)
    {
        StreamSetup rig(2, 2, c.prepared); // 340 ms, FLAC 24-bit
        auto& fixture = rig.fixture;
        ASSERT_TRUE(fixture.started);
        auto& s = rig.s;
        if (c.companion)
            s.getAudioSourceMgr()->setRoute(2, RouteSlot::companionChannel("Gtr", 0));

        ShapedHost host(rig.p, c.sizes, c.resetWhilePriming ? 6.0 : 3.5);
        host.start();
        ASSERT_TRUE(host.waitForPosition(12000, 10000)) << c.name;
        ASSERT_TRUE(fixture.connect(s)) << c.name;
        juce::int64 resetAt = 0;
        if (c.resetWhilePriming)
        {
            // The first priming, then the one after the reset's own buffering.
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamPriming; }, 10000))
                << c.name;
            // On the "Session" thread, where resets run: the host's position once it is done.
            std::atomic<juce::int64> doneAt { -1 };
            s.post([&] {
                s.reset(true);
                doneAt = host.position.load();
            });
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return doneAt.load() >= 0; }, 10000)) << c.name;
            resetAt = doneAt.load();
        }
        ASSERT_TRUE(host.waitUntilDone(30000)) << c.name;
        ASSERT_EQ(fixture.corrections.load(), 0) << c.name << ": a correction moved the stream";
        const int latency = rig.p.getLatencySamples();
        if (c.resetWhilePriming)
        {
            // The reset came while the stream primed: the samples the host had played by
            // then end in priming (the block that took the stream past it came later).
            const int largest = *std::max_element(c.sizes.begin(), c.sizes.end());
            bool primedThen = false;
            for (juce::int64 i = std::max<juce::int64>(0, resetAt - 2 * largest); i < resetAt; ++i)
                primedThen = primedThen || host.states[(size_t) i] == Session::streamPriming;
            EXPECT_TRUE(primedThen) << c.name << ": the reset did not come while priming";
        }

        const auto [from, end] = host.streamingRun(resetAt);
        ASSERT_GT(end - from, 48000) << c.name << ": the stream did not play (from " << from << ", reset at "
                                     << resetAt << ")";
        const int fade = FadeRamp(48000.0).length();
        const juce::int64 firstSound = host.firstSound(from, end);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto m = misplaced(host, ch, firstSound + fade, end,
                                     [&](juce::int64 i) { return inputSample(ch, i - latency); });
            const int wrong = m.count, undelayed = host.undelayed(ch, firstSound, end);
            // Where the output stands instead, for the report: the smallest lag at which a
            // stretch after the first sound is the input exactly (channel 0's 441 Hz repeats
            // every 16000 samples, so channel 1 tells the lag).
            int lag = -1;
            const juce::int64 probe = firstSound + fade + 2000;
            if (wrong > 0 && probe + 2400 < end)
                for (int l = 0; l < 60000 && lag < 0; ++l)
                {
                    bool fits = true;
                    for (juce::int64 i = probe; i < probe + 2400 && fits; ++i)
                        fits = host.out[(size_t) ch][(size_t) i] == inputSample(ch, i - l);
                    lag = fits ? l : -1;
                }
            EXPECT_EQ(wrong, 0) << c.name << ", channel " << ch << ": the stream's end stands " << lag
                                << " samples behind the input; " << wrong << " samples misplaced, the first "
                                << (m.first - firstSound) << " after the first sound (" << (firstSound - from)
                                << " into the streaming run; latency " << latency << ")";
            EXPECT_LT(undelayed, (end - firstSound) / 100)
                << c.name << ", channel " << ch << ": " << undelayed << " of " << (end - firstSound)
                << " samples are the input itself";
        }
    }
}

// While a restarted stream waits for its ARM (the "Session" thread held by a handler for
// a second and a half), the buffering slides on in every block: those blocks allocate
// nothing, and once the ARM is out the stream plays one latency behind.
TEST(SessionAudioRestart, TheBufferingThatWaitsForItsArmAllocatesNothing)
{
    SettingsWritten settings(2, 2); // 340 ms, FLAC 24-bit
    ServerFixture fixture;
    ASSERT_TRUE(fixture.started);
    MainProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    auto& s = p.getSession();
    const int latency = p.getLatencySamples();

    ShapedHost host(p, { 512, 200, 37 }, 4.0);
    host.start();
    ASSERT_TRUE(fixture.connect(s));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 10000));
    SessionThreadHold hold(s);
    ASSERT_TRUE(hold.waitUntilHeld());
    host.countBuffering = true;
    s.reset(true);
    const juce::int64 resetAt = host.position.load();
    ASSERT_TRUE(host.waitForPosition(resetAt + 72000, 10000));
    hold.release();
    ASSERT_TRUE(host.waitUntilDone(30000));
    EXPECT_GT(host.bufferingBlocks.load(), 100);
    EXPECT_EQ(host.bufferingAllocations.load(), 0) << "in " << host.bufferingBlocks.load() << " buffering blocks";

    const auto [from, end] = host.streamingRun(resetAt + 72000);
    const juce::int64 firstSound = host.firstSound(from, end);
    ASSERT_GT(end - firstSound, 24000);
    int wrong = 0;
    for (juce::int64 i = firstSound + FadeRamp(48000.0).length(); i < end; ++i)
        for (int ch = 0; ch < 2; ++ch)
            wrong += host.out[(size_t) ch][(size_t) i] != inputSample(ch, i - latency) ? 1 : 0;
    EXPECT_EQ(wrong, 0);
}
