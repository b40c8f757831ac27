// Arrival measurement, the common shift and the aligned pull, driven block by block
// the way the session's audio callback drives them. The rings are filled directly, as
// a connection thread would fill them.
#include "AudioSourceMgr.h"
#include "SourcesTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
RouteSlot tw(const juce::String& name, int chan)
{
    RouteSlot s;
    s.type = RouteSlot::twSource;
    s.twName = name;
    s.twChanIdx = chan;
    return s;
}

// Companion i has delivered up to blockEnd - lags[i] when the block [pos, pos + n) is
// processed. 48000 Hz: a measurement pass needs 12000 samples of steady delivery.
void runBlocks(AudioSourceMgr& mgr, const std::vector<int64_t>& lags, int n, int c, int blocks,
               int64_t firstPos = 0)
{
    std::vector<float> data((size_t) n, 0.5f);
    for (int b = 0; b < blocks; ++b)
    {
        const int64_t pos = firstPos + (int64_t) b * n;
        for (size_t i = 0; i < lags.size(); ++i)
            mgr.getRing((int) i).write(pos + n - lags[i] - n, data.data(), n);
        mgr.measureArrival(pos, n, c);
    }
}

AudioSourceMgr& routed(AudioSourceMgr& mgr, int companions)
{
    mgr.setDefaultRouting(0);
    for (int i = 0; i < companions; ++i)
        mgr.setRoute(i, tw("S" + juce::String(i), 0));
    return mgr;
}
} // namespace

TEST(Alignment, CommonShiftFromTheLatestCompanion)
{
    struct Case
    {
        std::vector<int64_t> lags;
        int n, c;
        int64_t shift, spread;
        bool warning;
    };
    const Case cases[] = {
        { { 1500 }, 512, 1024, 0, 0, false },            // within twice the delay
        { { 2048 }, 512, 1024, 0, 0, false },            // exactly at the threshold
        { { 3000 }, 512, 1024, 3000, 0, false },
        { { 100, 5000 }, 512, 1024, 5000, 4900, false },
        { { 100, 9000 }, 1024, 2048, 9000, 8900, true }, // spread above 16384 - 4 * 2048
    };

    for (const auto& k : cases)
    {
        srctest::LogCapture logs;
        AudioSourceMgr mgr(0);
        routed(mgr, (int) k.lags.size());

        // 12000 samples of steady delivery complete every slot's pass.
        runBlocks(mgr, k.lags, k.n, k.c, 12000 / k.n + 2);

        const int64_t expectShift = k.shift;
        EXPECT_EQ(mgr.getCommonShift(), expectShift);
        EXPECT_EQ(mgr.getSpread(), k.spread);
        for (int i = 0; i < AudioSourceMgr::numSlots; ++i)
            EXPECT_EQ(mgr.getAppliedShift(i), expectShift) << "slot " << i;
        for (size_t i = 0; i < k.lags.size(); ++i)
            EXPECT_EQ(mgr.getMeasuredLag((int) i), k.lags[i]);

        mgr.logShiftReport(k.c);
        const auto lines = logs.lines();
        for (size_t i = 0; i < k.lags.size(); ++i)
            EXPECT_TRUE(lines.contains("[tw-shift] ch" + juce::String((int) i) + " S" + juce::String((int) i)
                                       + "#0 measured=" + juce::String(k.lags[i])))
                << lines.joinIntoString("\n").toStdString();

        juce::String common = "[tw-shift] COMMON applied=" + juce::String(expectShift) + " spread="
                              + juce::String(k.spread) + " (threshold=" + juce::String(2 * k.c) + ")";
        if (k.warning)
            common << " WARNING: spread near ring capacity, earliest sources may miss";
        EXPECT_TRUE(lines.contains(common)) << lines.joinIntoString("\n").toStdString();

        // Reported once.
        logs.clear();
        mgr.logShiftReport(k.c);
        EXPECT_TRUE(logs.lines().isEmpty());
    }
}

TEST(Alignment, SeeksAndStallsAreNotMeasured)
{
    AudioSourceMgr mgr(0);
    routed(mgr, 1);
    const int n = 512, c = 1024;
    std::vector<float> data((size_t) n, 0.5f);

    // Steady for a while with lag 3000, then the companion jumps 9 blocks ahead.
    runBlocks(mgr, { 3000 }, n, c, 10);
    int64_t pos = 10 * n;
    mgr.getRing(0).write(pos + 9 * n, data.data(), n);
    mgr.measureArrival(pos, n, c);

    // A block with no new samples does not count either.
    pos += n;
    mgr.measureArrival(pos, n, c);
    EXPECT_EQ(mgr.getCommonShift(), 0);

    // Regular updates continue the pass from the new place (lag of 3000 again), and the
    // measurement still completes after 12000 counted samples, not earlier.
    // Nine blocks counted before the jump; the first block after it only resumes the
    // pass; 24 counted blocks (12288 samples) complete it.
    for (int b = 0; b < 17; ++b, pos += n)
    {
        mgr.getRing(0).write(pos + n - 3000 - n, data.data(), n);
        mgr.measureArrival(pos, n, c);
        EXPECT_EQ(mgr.getCommonShift(), b < 15 ? 0 : 3000) << "block " << b;
    }
    EXPECT_EQ(mgr.getCommonShift(), 3000);
    EXPECT_EQ(mgr.getMeasuredLag(0), 3000);

    // A new pass starts from scratch.
    mgr.alignmentRestart = true;
    mgr.measureArrival(pos, n, c);
    EXPECT_EQ(mgr.getAppliedShift(0), 0);
}

TEST(Alignment, PullStartsAndLengths)
{
    struct Case
    {
        int64_t start;
        int n;
        bool notPlaying;
        int pulled;
        int64_t firstPulled;
    };
    constexpr int64_t unset = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        { -300, 512, false, 212, 0 },
        { -600, 512, false, 0, unset },
        { -512, 512, false, 0, unset },
        { -300, 512, true, 512, unset },     // stopped: the negative start is pulled as is
        { 1000, 512, false, 512, 1000 },
        { 0, 8192, false, 8192, 0 },
        { 0, 8193, false, 0, unset },
        { 0, 0, false, 0, unset },
    };

    for (const auto& k : cases)
    {
        AudioSourceMgr mgr(0);
        routed(mgr, 1);
        mgr.pullAlignedAudio(k.start, k.n, k.notPlaying);
        EXPECT_EQ(mgr.getSendFifo(0).getNumReady(), k.pulled) << k.start << " " << k.n;
        EXPECT_EQ(mgr.getFirstPulled(), k.firstPulled) << k.start << " " << k.n;
        EXPECT_EQ(mgr.getSendFifo(1).getNumReady(), 0) << "unrouted slots pull nothing";
    }
}

TEST(Alignment, PullReadsTheShiftedPositionAndSilenceWhereNothingArrived)
{
    AudioSourceMgr mgr(0);
    routed(mgr, 2);
    const int n = 512, c = 1024;

    // Companion 0 lags 3000, companion 1 lags 100: the common shift is 3000.
    runBlocks(mgr, { 3000, 100 }, n, c, 30);
    ASSERT_EQ(mgr.getCommonShift(), 3000);

    // Put a ramp where the shifted pull will look: start 20000 reads from 17000.
    std::vector<float> ramp((size_t) n);
    for (int j = 0; j < n; ++j)
        ramp[(size_t) j] = (float) (j + 1);
    mgr.getRing(0).write(17000, ramp.data(), n);
    mgr.getRing(1).clear();

    mgr.pullAlignedAudio(20000, n, false);
    for (int slot = 0; slot < 2; ++slot)
    {
        auto& fifo = mgr.getSendFifo(slot);
        const float* p1;
        const float* p2;
        int n1, n2;
        fifo.getReadable(p1, n1, p2, n2);
        ASSERT_EQ(n1 + n2, n);
        std::vector<float> got(p1, p1 + n1);
        got.insert(got.end(), p2, p2 + n2);
        EXPECT_EQ(got, slot == 0 ? ramp : std::vector<float>((size_t) n, 0.0f)) << "slot " << slot;
        fifo.finishedRead(n1 + n2);
    }
}

TEST(Alignment, PrepareClearsRingsFifosAndFlags)
{
    AudioSourceMgr mgr(0);
    routed(mgr, 1);
    const float x[4] = { 1, 2, 3, 4 };
    mgr.getRing(0).write(0, x, 4);
    mgr.pullAlignedAudio(0, 4, false);
    mgr.streaming = true;
    mgr.playbackStartPosition = 77;
    ASSERT_EQ(mgr.getSendFifo(0).getNumReady(), 4);

    mgr.prepare(44100.0, 48000.0, 0, 24, 512001);
    EXPECT_FALSE(mgr.streaming.load());
    EXPECT_TRUE(mgr.alignmentRestart.load());
    EXPECT_EQ(mgr.playbackStartPosition.load(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(mgr.getFirstPulled(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(mgr.getRing(0).newestEnd(), AudioSourceMgr::ArrivalRing::noPosition);
    EXPECT_EQ(mgr.getSendFifo(0).getNumReady(), 0);
    EXPECT_TRUE(mgr.hasSendThread());

    mgr.shutdown();
    EXPECT_FALSE(mgr.hasSendThread());
}

TEST(Alignment, EveryPrepareForgetsWhatArrivedSinceTheOneBefore)
{
    // Rings nobody wrote since the last prepare are left alone by the next one; those
    // written are emptied whatever came before.
    AudioSourceMgr mgr(0);
    const float x[4] = { 1, 2, 3, 4 };
    struct Step
    {
        int64_t writeAt;   // < 0: this round writes nothing
    };
    for (const Step step : { Step { 0 }, Step { -1 }, Step { -1 }, Step { 100 }, Step { 100 }, Step { -1 } })
    {
        if (step.writeAt >= 0)
            mgr.getRing(3).write(step.writeAt, x, 4);
        mgr.prepare(48000.0, 48000.0, 0, 24, 512001);
        for (const int64_t at : { (int64_t) 0, (int64_t) 100 })
        {
            float got[4] = { -1, -1, -1, -1 };
            EXPECT_EQ(0, mgr.getRing(3).read(at, got, 4)) << step.writeAt << " " << at;
            EXPECT_EQ(0.0f, got[0]);
        }
        EXPECT_EQ(mgr.getRing(3).newestEnd(), AudioSourceMgr::ArrivalRing::noPosition);
    }
    mgr.shutdown();
}
