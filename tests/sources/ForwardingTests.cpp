// End to end: a fake companion streams over loopback, the audio callback's calls
// (measure, pull) run block by block, "TW-emit-send" encodes and hands the messages to
// the session link, which writes them to a fake audio server; decoded, they must give
// back the companion's samples. Also the capture feed and a refused send.
#include "AudioSourceMgr.h"
#include "Codec.h"
#include "FakeAudioServer.h"
#include "FakeCompanion.h"
#include "SourcesTestUtil.h"
#include "ThreadWakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace
{
using srctest::waitUntil;

RouteSlot tw(const juce::String& name, int chan)
{
    RouteSlot s;
    s.type = RouteSlot::twSource;
    s.twName = name;
    s.twChanIdx = chan;
    return s;
}

// The client end of the server link, as the session has it.
class ServerLink : public FramedConnection
{
public:
    ServerLink() : FramedConnection(false) {}
    ~ServerLink() override { disconnect(); }

protected:
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived(const juce::MemoryBlock&) override {}
};

std::vector<float> sine(int count, double rate, double freq = 440.0)
{
    std::vector<float> v((size_t) count);
    for (int i = 0; i < count; ++i)
        v[(size_t) i] = (float) (0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * freq * i / rate));
    return v;
}

// Everything the server received for one channel, decoded in order.
std::vector<float> decodedChannel(pwtest::FakeAudioServer& server, int channel, int bitDepth)
{
    FlacDecoder decoder(bitDepth);
    std::vector<float> all, unit;
    for (const auto& r : server.received(ClientAudio::msg_base::AUDIO))
    {
        const auto& a = r.message->audio();
        if (a.channel() != channel)
            continue;
        unit.clear();
        decoder.decode(a.data().data(), (int) a.data().size(), unit);
        all.insert(all.end(), unit.begin(), unit.end());
    }
    return all;
}

struct Rig
{
    Rig()
    {
        server.setEchoAudio(false);
        EXPECT_TRUE(server.start());
        EXPECT_TRUE(connection.connectToSocket("127.0.0.1", server.port(), 5000));
        mgr.setSessionLink(&session);

        EXPECT_TRUE(mgr.startListening());
        mgr.setDefaultRouting(0);
        mgr.setRoute(3, tw("Gtr", 0));
        EXPECT_TRUE(companion.connect(mgr.getListeningPort()));
        EXPECT_TRUE(companion.sendRegister("Gtr", 1, 48000.0));
        EXPECT_TRUE(companion.waitForRegistration(1, 20000));
    }

    ~Rig()
    {
        mgr.shutdown();
    }

    // Streams `input` in blocks of n at DAW rate, pulling each block c behind, as the
    // session's audio callback does while playing.
    void play(const std::vector<float>& input, int n, int c)
    {
        for (size_t pos = 0; pos + (size_t) n <= input.size(); pos += (size_t) n)
        {
            ASSERT_TRUE(companion.sendAudio(0, input.data() + pos, n, (juce::int64) pos));
            ASSERT_TRUE(waitUntil([&] { return mgr.getRing(3).newestEnd() == (int64_t) (pos + (size_t) n); }));
            mgr.measureArrival((int64_t) pos, n, c);
            mgr.pullAlignedAudio((int64_t) pos - c, n, false);
            // A real host paces its blocks; keep the forwarding thread from falling so far
            // behind on a loaded machine that its FIFO overflows and drops samples.
            ASSERT_TRUE(waitUntil([&] { return mgr.getSendFifo(3).getNumReady() <= 8192; }));
        }
    }

    srctest::LogCapture logs;
    pwtest::FakeAudioServer server;
    ServerLink connection;
    srctest::TestSessionLink session { &connection };
    AudioSourceMgr mgr { 0 };
    pwtest::FakeCompanionClient companion;
};
} // namespace

TEST(Forwarding, CompanionAudioReachesTheServerUnchangedAtTheSameRate)
{
    Rig rig;
    rig.mgr.prepare(48000.0, 48000.0, Codec::flac, 24, 512001);
    rig.mgr.streaming = true;

    const int n = 512, c = 1024;
    const auto input = sine(60 * n, 48000.0);
    rig.play(input, n, c);

    // The first c samples lie before the timeline's start; everything from 0 is sent,
    // in 540-sample frames (one sample held back by the encoder).
    const size_t sent = input.size() - (size_t) c;
    const size_t expected = (sent - 1) / 540 * 540;
    ASSERT_TRUE(waitUntil([&] { return decodedChannel(rig.server, 3, 24).size() >= expected; }));

    const auto decoded = decodedChannel(rig.server, 3, 24);
    for (size_t i = 0; i < expected; ++i)
        ASSERT_NEAR(decoded[i], input[i], 2.0e-7) << "sample " << i;

    for (const auto& r : rig.server.received(ClientAudio::msg_base::AUDIO))
    {
        const auto& a = r.message->audio();
        EXPECT_EQ(a.channel(), 3);
        EXPECT_FALSE(a.flag_1());
        EXPECT_EQ(a.values_4_size(), 0);
    }
    EXPECT_EQ(rig.mgr.getFirstPulled(), 0);
}

// Small host blocks: "TW-emit-send" runs about once per packet, not for every block,
// and every packet still goes out.
TEST(Forwarding, SmallBlocksWakeTheThreadPerPacketNotPerBlock)
{
    Rig rig;
    rig.mgr.prepare(48000.0, 48000.0, Codec::flac, 24, 512001);
    rig.mgr.streaming = true;

    const int n = 64, c = 128, blocks = 300;
    const auto input = sine(blocks * n, 48000.0);
    juce::Thread::sleep(50); // let the thread go to sleep
    const long before = pwtest::voluntarySwitchesOf("TW-emit-send");
    ASSERT_GE(before, 0);
    const auto start = juce::Time::getMillisecondCounter();
    rig.play(input, n, c);
    const auto elapsedMs = (long) (juce::Time::getMillisecondCounter() - start);

    const size_t sent = input.size() - (size_t) c;
    const size_t expected = (sent - 1) / 540 * 540;
    ASSERT_TRUE(waitUntil([&] { return decodedChannel(rig.server, 3, 24).size() >= expected; }));
    const long wakes = pwtest::voluntarySwitchesOf("TW-emit-send") - before;

    // About one wake per 540-sample packet (the thread wakes itself when a packet is
    // due, and a late pull costs a look or two more); a wake per block would be 300.
    const long packets = (long) (sent / 540);
    EXPECT_LE(wakes, blocks / 3) << packets << " packets in " << elapsedMs << " ms";

    const auto decoded = decodedChannel(rig.server, 3, 24);
    for (size_t i = 0; i < expected; ++i)
        ASSERT_NEAR(decoded[i], input[i], 2.0e-7) << "sample " << i;
}

TEST(Forwarding, ResampledFromTheDawRateToTheTransmitRate)
{
    Rig rig;
    rig.mgr.prepare(44100.0, 48000.0, Codec::flac, 24, 512001);
    rig.mgr.streaming = true;

    const int n = 441, c = 882;
    const auto input = sine(100 * n, 44100.0, 220.0);
    rig.play(input, n, c);

    // About 48000/44100 times as many samples come out.
    const auto sentSeconds = (double) (input.size() - (size_t) c) / 44100.0;
    const auto expected = (size_t) (sentSeconds * 48000.0) - 1200;
    ASSERT_TRUE(waitUntil([&] { return decodedChannel(rig.server, 3, 24).size() >= expected; }));

    // The same 220 Hz tone at 48000 Hz, allowing the filter a few samples of delay.
    const auto decoded = decodedChannel(rig.server, 3, 24);
    const auto ideal = sine((int) expected + 16, 48000.0, 220.0);
    double best = 1.0;
    for (int lag = -4; lag <= 4; ++lag)
    {
        double worst = 0.0;
        for (size_t i = 200; i < expected; ++i)
        {
            const auto j = (int64_t) i - lag;
            worst = std::max(worst, (double) std::abs(decoded[i] - ideal[(size_t) j]));
        }
        best = std::min(best, worst);
    }
    EXPECT_LT(best, 0.01);
}

TEST(Forwarding, RefusedSendsAreLoggedAndTheThreadCarriesOn)
{
    Rig rig;
    rig.mgr.prepare(48000.0, 48000.0, Codec::flac, 24, 512001);
    rig.mgr.streaming = true;
    const int n = 512, c = 0;

    rig.session.connected = false;
    const auto input = sine(20 * n, 48000.0);
    rig.play(input, n, c);
    ASSERT_TRUE(waitUntil([&] { return rig.logs.contains("TW-emit-send, send refused, server channel 3"); }));
    EXPECT_EQ(rig.server.count(ClientAudio::msg_base::AUDIO), 0);
    // The tab reads the refusal from the manager (one per run of refusals) to tell the
    // user, not only the log.
    EXPECT_EQ(1u, rig.mgr.getSendRefusals());
    EXPECT_EQ(3, rig.mgr.getLastRefusedChannel());

    rig.session.connected = true;
    std::vector<float> more(20 * (size_t) n, 0.25f);
    for (size_t pos = 0; pos < more.size(); pos += (size_t) n)
    {
        const auto at = (juce::int64) (input.size() + pos);
        ASSERT_TRUE(rig.companion.sendAudio(0, more.data() + pos, n, at));
        ASSERT_TRUE(waitUntil([&] { return rig.mgr.getRing(3).newestEnd() == at + n; }));
        rig.mgr.pullAlignedAudio(at, n, false);
    }
    EXPECT_TRUE(rig.server.waitFor(ClientAudio::msg_base::AUDIO, 10, 20000));
    EXPECT_TRUE(rig.mgr.hasSendThread());
}

namespace
{
class RecordingCapture : public AudioSourceMgr::CaptureTarget
{
public:
    explicit RecordingCapture(int channels, int room) : numChannels(channels), capacity(room) {}

    int getNumChannels() const override { return numChannels; }
    bool isFinished() const override { return finished.load(); }
    int64_t getStartPosition() const override { return start.load(); }
    void setStart(int64_t startPosition, int framesToSkip) override
    {
        skip = framesToSkip;
        start = startPosition;
    }
    int pushFrames(const float* interleaved, int numFrames) override
    {
        std::lock_guard<std::mutex> l(lock);
        const int fit = std::min(numFrames, capacity - (int) (frames.size() / (size_t) numChannels));
        frames.insert(frames.end(), interleaved, interleaved + (size_t) fit * (size_t) numChannels);
        return fit;
    }
    void addDroppedFrames(int n) override { dropped += n; }

    std::vector<float> copy() const
    {
        std::lock_guard<std::mutex> l(lock);
        return frames;
    }

    const int numChannels, capacity;
    std::atomic<bool> finished { false };
    std::atomic<int64_t> start { -1 };
    std::atomic<int> skip { 0 }, dropped { 0 };
    mutable std::mutex lock;
    std::vector<float> frames;
};
} // namespace

TEST(Forwarding, CaptureFeedInterleavesChannelsAndSetsTheStart)
{
    srctest::LogCapture logs;
    srctest::TestSessionLink session; // answers for captures, sends nowhere; outlives mgr
    AudioSourceMgr mgr(0);
    mgr.setDefaultRouting(0);
    mgr.setRoute(3, tw("Gtr", 1));
    mgr.setRoute(4, tw("Gtr", 0));
    mgr.setRoute(5, tw("Gtr", 2));   // not below the stream's channel count: adds nothing

    auto capture = std::make_shared<RecordingCapture>(2, 1500);
    session.addCapture("Gtr", capture);
    mgr.setSessionLink(&session);

    mgr.prepare(48000.0, 48000.0, Codec::flac, 24, 512001);
    mgr.playbackStartPosition = 96000;
    mgr.captureFeed = true;

    const int n = 512;
    std::vector<float> left((size_t) n), right((size_t) n);
    for (int b = 0; b < 4; ++b)
    {
        const int64_t pos = 95000 + (int64_t) b * n;
        for (int j = 0; j < n; ++j)
        {
            left[(size_t) j] = (float) (pos + j);
            right[(size_t) j] = -(float) (pos + j);
        }
        mgr.getRing(4).write(pos, left.data(), n);
        mgr.getRing(3).write(pos, right.data(), n);
        mgr.pullAlignedAudio(pos, n, false);
    }

    // 2048 frames pulled, 1500 fit: the rest is counted as dropped.
    ASSERT_TRUE(waitUntil([&] { return capture->dropped.load() + (int) capture->copy().size() / 2 == 4 * n; }));
    EXPECT_EQ(capture->start.load(), 96000);
    EXPECT_EQ(capture->skip.load(), 1000);
    EXPECT_EQ(capture->dropped.load(), 4 * n - 1500);

    const auto frames = capture->copy();
    ASSERT_EQ(frames.size(), 3000u);
    for (size_t f = 0; f < 1500; ++f)
    {
        ASSERT_EQ(frames[2 * f], (float) (95000 + (int64_t) f)) << f;
        ASSERT_EQ(frames[2 * f + 1], -(float) (95000 + (int64_t) f)) << f;
    }
    EXPECT_TRUE(logs.lines().isEmpty()) << logs.lines().joinIntoString("\n");
}

TEST(Forwarding, LargeBacklogAtAHighRatioIsSentWhole)
{
    // The forwarding thread fell behind: 30000 samples wait in one slot's FIFO, read as
    // one piece, at 16000 Hz going to 48000 Hz (three output samples per input sample).
    // More than one encoder call's worth for either codec.
    struct Case { const char* name; int codec; int bitrate; double tolerance; };
    const Case cases[] = { { "flac", Codec::flac, 512001, 0.01 }, { "opus", Codec::opus, 256000, 0.05 } };

    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        Rig rig;
        rig.mgr.prepare(16000.0, 48000.0, k.codec, 24, k.bitrate);
        const auto input = sine(30000, 16000.0, 200.0);
        ASSERT_EQ(rig.mgr.getSendFifo(3).write(input.data(), (int) input.size()), (int) input.size());

        // Nothing woke the forwarding thread; this thread stands in for it.
        rig.mgr.streaming = true;
        rig.mgr.emitAudio();
        EXPECT_EQ(rig.mgr.getSendFifo(3).getNumReady(), 0);

        const size_t expected = 90000 - 1200;
        auto decodeAll = [&] {
            if (k.codec == Codec::flac)
                return decodedChannel(rig.server, 3, 24);
            OpusDec decoder;
            std::vector<float> all;
            for (const auto& r : rig.server.received(ClientAudio::msg_base::AUDIO))
                decoder.decode(r.message->audio().data().data(), (int) r.message->audio().data().size(), all);
            return all;
        };
        ASSERT_TRUE(waitUntil([&] { return decodeAll().size() >= expected; }));
        const auto decoded = decodeAll();
        EXPECT_LE(decoded.size(), 90000u);

        const auto ideal = sine((int) expected + 16, 48000.0, 200.0);
        double best = 1.0;
        for (int lag = -4; lag <= 4; ++lag)
        {
            double worst = 0.0;
            for (size_t i = 2000; i < expected; ++i)
                worst = std::max(worst, (double) std::abs(decoded[i] - ideal[(size_t) ((int64_t) i - lag)]));
            best = std::min(best, worst);
        }
        EXPECT_LT(best, k.tolerance);
    }
}
