// One channel's ring: what the sender takes out, and the timeline positions each
// run carries after a start, a jump of the host position, a dropped block and a
// wrap of the ring.
#include "ChannelFifo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
// One run as the drain callback delivered it: position is the timeline place of samples[0], and
// samples[k] sits at position + k.
struct Run
{
    juce::int64 position;
    std::vector<float> samples;
};

// Empties the ring and keeps the runs in callback order. The samples are copied out of the
// callback's pointer, so they can still be compared after drain has returned.
std::vector<Run> drainAll(ChannelFifo& fifo)
{
    std::vector<Run> runs;
    std::vector<float> scratch;
    fifo.drain(scratch, [&](juce::int64 position, const float* s, int n) {
        runs.push_back({ position, std::vector<float>(s, s + n) });
    });
    return runs;
}

// Values rise by one per sample, so a lost, repeated or swapped sample shows up in a comparison:
// ramp(4, 3) gives 4, 5, 6.
std::vector<float> ramp(float from, int n)
{
    std::vector<float> v((size_t) n);
    std::iota(v.begin(), v.end(), from);
    return v;
}
} // namespace

TEST(ChannelFifo, RunsFollowTheTimeline)
{
    // Each write is (first sample value, count, timeline position); after all
    // writes the sender takes the expected runs (position, first value, count).
    struct Write { float first; int n; juce::int64 position; };
    struct Expected { juce::int64 position; float first; int n; };
    struct Case
    {
        const char* what;
        std::vector<Write> writes;
        std::vector<Expected> runs;
    };

    // A run continues only where a write's position equals the previous position plus its count.
    // In the first case 1000 + 4 = 1004 and 1004 + 4 = 1008, so twelve samples join; in the last,
    // 10 + 4 = 14 but the host says 13, so a second run begins.
    const std::vector<Case> cases = {
        { "consecutive blocks make one run from the first position",
          { { 0, 4, 1000 }, { 4, 4, 1004 }, { 8, 4, 1008 } },
          { { 1000, 0, 12 } } },
        { "a loop back while samples are queued starts a new run at the new position",
          { { 0, 4, 5000 }, { 4, 4, 5004 }, { 8, 4, 2000 } },
          { { 5000, 0, 8 }, { 2000, 8, 4 } } },
        { "a seek forward starts a new run",
          { { 0, 4, 0 }, { 4, 4, 96000 } },
          { { 0, 0, 4 }, { 96000, 4, 4 } } },
        { "a block that does not continue by count is not glued to the previous one",
          { { 0, 4, 10 }, { 4, 4, 13 } },
          { { 10, 0, 4 }, { 13, 4, 4 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets its own ring, so no position carries over; 64 slots leave room for the
        // twelve samples of the longest case.
        ChannelFifo fifo(64);
        for (const auto& w : c.writes)
        {
            const auto data = ramp(w.first, w.n);
            ASSERT_TRUE(fifo.write(data.data(), w.n, w.position));
        }

        const auto runs = drainAll(fifo);
        // Must stop the test on a mismatch, because the loop below indexes the expected runs by
        // the same i.
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i)
        {
            EXPECT_EQ(runs[i].position, c.runs[i].position) << i;
            ASSERT_EQ((int) runs[i].samples.size(), c.runs[i].n) << i;
            EXPECT_EQ(runs[i].samples, ramp(c.runs[i].first, c.runs[i].n)) << i;
        }
        EXPECT_EQ(fifo.getNumReady(), 0);
    }
}

TEST(ChannelFifo, FullRingDropsWholeBlocksAndTheNextRunKeepsItsPosition)
{
    ChannelFifo fifo(10); // holds at most 9

    const auto a = ramp(0, 6);
    const auto b = ramp(100, 4);
    const auto c = ramp(200, 3);
    ASSERT_TRUE(fifo.write(a.data(), 6, 0));
    EXPECT_FALSE(fifo.write(b.data(), 4, 6)) << "4 samples do not fit into 3 free slots";
    EXPECT_EQ(fifo.getNumReady(), 6) << "a block is never queued in part";
    // The refused block covered positions 6 to 9, so the host's next block is at 10. Its three
    // samples fill the slots that the refusal left free.
    ASSERT_TRUE(fifo.write(c.data(), 3, 10));
    EXPECT_EQ(fifo.getFreeSpace(), 0);

    const auto runs = drainAll(fifo);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].position, 0);
    EXPECT_EQ(runs[0].samples, a);
    EXPECT_EQ(runs[1].position, 10) << "the block after the dropped one sits where the host put it";
    EXPECT_EQ(runs[1].samples, c);
}

TEST(ChannelFifo, WrapsAroundTheRingAndContinuesTheCountAcrossDrains)
{
    // Thirty samples pass through eight slots, five at a time. Draining in every round is what
    // makes room for the next write.
    ChannelFifo fifo(8);
    std::vector<float> taken;
    juce::int64 expectedPosition = 700;

    for (int round = 0; round < 6; ++round)
    {
        const auto data = ramp((float) (round * 5), 5);
        ASSERT_TRUE(fifo.write(data.data(), 5, 700 + round * 5)) << round;

        const auto runs = drainAll(fifo);
        ASSERT_EQ(runs.size(), 1u) << round;
        EXPECT_EQ(runs[0].position, expectedPosition) << round;
        taken.insert(taken.end(), runs[0].samples.begin(), runs[0].samples.end());
        expectedPosition += 5;
    }
    EXPECT_EQ(taken, ramp(0, 30));
    // The count has followed the timeline through all drains: 700 + 6 * 5 = 730.
    EXPECT_EQ(fifo.getNextSampleNumber(), 730);
}

TEST(ChannelFifo, ManyJumpsBeyondTheMarkRingDropBlocksInsteadOfMisplacingThem)
{
    ChannelFifo fifo(4096);
    const float one = 1.0f;
    int accepted = 0;
    // Positions 100 apart make each one-sample write a jump: after position 0 the ring would
    // continue at 1, but 100 arrives. Marks therefore run out while sample slots remain, and the
    // last ten writes are refused.
    for (int i = 0; i < ChannelFifo::maxMarks + 10; ++i)
        accepted += fifo.write(&one, 1, (juce::int64) i * 100) ? 1 : 0;
    EXPECT_EQ(accepted, ChannelFifo::maxMarks);

    const auto runs = drainAll(fifo);
    ASSERT_EQ((int) runs.size(), ChannelFifo::maxMarks);
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].position, (juce::int64) i * 100);

    EXPECT_TRUE(fifo.write(&one, 1, 123456)) << "marks are free again once taken";
}
