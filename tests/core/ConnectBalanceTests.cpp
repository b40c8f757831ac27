// The connect-balance rounds tick by tick: stable time, waiting, the reseed reflow,
// the time-out, the round limits while playing and not playing, and the silent stop.
#include "ConnectBalance.h"

#include <gtest/gtest.h>

#include <deque>

namespace
{
// The session's side as a script: totals and deltas come from queues (the last value
// repeats; cycled totals go round), everything asked for is counted. The measured
// delta stays until a correction changes the balance.
struct ScriptedOps : ConnectBalance::Ops
{
    void stopTicks() override { ++stops; }
    bool takeReseed() override { return std::exchange(reseed, false); }
    void reflow() override { ++reflows; }
    float measure() override
    {
        ++measures;
        return measured.front();
    }
    double total() override
    {
        if (!cycleTotals)
            return next(totals);
        totals.push_back(totals.front());
        totals.pop_front();
        return totals.back();
    }
    float correct(const juce::String& reason) override
    {
        corrections.add(reason);
        next(measured);
        return next(correctionDeltas);
    }
    int filteredRoundTripMs() override { return 40; }
    void log(const juce::String& text) override { lines.add(text); }

    template <typename T>
    static T next(std::deque<T>& q)
    {
        const T v = q.front();
        if (q.size() > 1)
            q.pop_front();
        return v;
    }

    std::deque<double> totals { 100.0 };
    bool cycleTotals = false;
    std::deque<float> measured { 0.0f };       // the playing path's delta before it corrects
    std::deque<float> correctionDeltas { 50.0f };
    bool reseed = false;
    int stops = 0, reflows = 0, measures = 0;
    juce::StringArray corrections, lines;
};

struct Rounds
{
    explicit Rounds(bool playing) : playing(playing) { balance.start(playing, now, ops); }

    // One tick 500 ms after the last one.
    void tick(bool waiting = false)
    {
        now += ConnectBalance::tickMs;
        ConnectBalance::Seen seen;
        seen.granted = granted;
        seen.standalone = standalone;
        seen.playing = playing;
        seen.waiting = waiting;
        seen.nowMs = now;
        balance.tick(seen, ops);
    }

    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            tick();
    }

    ScriptedOps ops;
    ConnectBalance balance;
    juce::int64 now = 1'700'000'000'000;
    bool playing, granted = true, standalone = false;
};
} // namespace

TEST(ConnectBalance, CorrectsOnlyAfterFiveSecondsOfAStableTotal)
{
    Rounds r(false);
    EXPECT_EQ(r.ops.lines[0], "connect balance start");
    r.ticks(9);
    EXPECT_EQ(r.balance.getStableTimeMs(), 4500);
    EXPECT_TRUE(r.ops.corrections.isEmpty());
    r.tick(); // the tenth: 5000 ms within 10 ms of the last total
    EXPECT_EQ(r.ops.corrections, juce::StringArray("connect 1"));
    EXPECT_EQ(r.balance.getStableTimeMs(), 0);
    EXPECT_EQ(r.balance.getRounds(), 1);
}

TEST(ConnectBalance, AnUnstableTotalHoldsTheCountAt4500)
{
    Rounds r(false);
    r.ops.totals = { 100.0, 110.0, 120.0, 130.0, 140.0, 150.0, 160.0, 170.0, 180.0, 190.0, 200.0, 209.5 };
    r.ticks(11); // every step 10 ms: unstable; the count grows to 4500 and stays there
    EXPECT_EQ(r.balance.getStableTimeMs(), 4500);
    EXPECT_TRUE(r.ops.corrections.isEmpty());
    r.tick(); // 9.5 ms: stable at last, and the held count reaches 5000 at once
    EXPECT_EQ(r.ops.corrections.size(), 1);
}

TEST(ConnectBalance, WaitingAndAReseedStartTheStableTimeOver)
{
    Rounds r(false);
    r.ticks(8);
    r.tick(true); // stream not settled (not streaming, paused, transfer, ...)
    EXPECT_EQ(r.balance.getStableTimeMs(), 0);
    EXPECT_EQ(r.ops.measures, 8);
    r.ticks(9);
    EXPECT_TRUE(r.ops.corrections.isEmpty());

    r.ops.reseed = true; // a measured round trip far from the filter reseeded it
    r.tick();
    EXPECT_EQ(r.ops.reflows, 1);
    EXPECT_TRUE(r.ops.lines.contains("connect balance, reflow after rtd reseed, filtered rtd: 40 ms"));
    EXPECT_EQ(r.balance.getStableTimeMs(), 500); // this tick counts as the first again
    EXPECT_TRUE(r.ops.corrections.isEmpty());
    r.ticks(9);
    EXPECT_EQ(r.ops.corrections.size(), 1);
    EXPECT_EQ(r.ops.reflows, 1);
}

TEST(ConnectBalance, RoundLimitsAndEnds)
{
    struct Case
    {
        const char* name;
        bool playing;
        std::deque<float> measured, corrected;
        int corrections;
        const char* reason;
    };
    const Case cases[] = {
        { "stopped: five corrections, never within 10 ms", false, { 0.0f }, { 50.0f, 40.0f, -30.0f, 20.0f, 11.0f }, 5, "max rounds" },
        { "stopped: the second correction within 10 ms", false, { 0.0f }, { 50.0f, -10.0f }, 2, "balanced" },
        { "playing: two corrections at most", true, { 31.0f, -45.0f }, { 31.0f }, 2, "max rounds" },
        { "playing: within 30 ms, no correction", true, { -30.0f }, { 0.0f }, 0, "close enough" },
        { "playing: one correction, then within 30 ms", true, { 60.0f, 12.0f }, { 60.0f }, 1, "close enough" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rounds r(c.playing);
        r.ops.measured = c.measured;
        r.ops.correctionDeltas = c.corrected;
        for (int i = 0; i < 80 && r.balance.isRunning(); ++i)
            r.tick();
        EXPECT_FALSE(r.balance.isRunning());
        EXPECT_EQ(r.balance.getFinishReason(), c.reason);
        EXPECT_EQ(r.ops.corrections.size(), c.corrections);
        EXPECT_EQ(r.balance.getRounds(), c.corrections);
        EXPECT_EQ(r.ops.stops, 1);
        EXPECT_EQ(r.ops.lines[r.ops.lines.size() - 1], juce::String("connect balance done (") + c.reason + "), rounds: "
                                                            + juce::String(c.corrections) + ", filtered rtd: 40 ms");
        if (c.playing && c.corrections > 0)
            EXPECT_EQ(r.ops.corrections[0], "connect playing 1");
    }
}

TEST(ConnectBalance, TimeOutPlaybackChangesAndTheSilentStop)
{
    {
        SCOPED_TRACE("a total that never settles times out after more than 60000 ms");
        Rounds r(false);
        r.ops.totals = { 100.0, 200.0 };
        r.ops.cycleTotals = true;
        r.ticks(120); // exactly 60000 ms after the start
        EXPECT_TRUE(r.balance.isRunning());
        r.tick();
        EXPECT_EQ(r.balance.getFinishReason(), "timed out");
        EXPECT_TRUE(r.ops.corrections.isEmpty());
    }
    for (const bool playingAtStart : { false, true })
    {
        SCOPED_TRACE(playingAtStart ? "playing at the start" : "stopped at the start");
        Rounds r(playingAtStart);
        EXPECT_EQ(r.ops.lines[0], playingAtStart ? "connect balance start (playing)" : "connect balance start");
        r.ticks(3);
        r.playing = !playingAtStart;
        r.tick();
        EXPECT_EQ(r.balance.getFinishReason(), playingAtStart ? "playback stopped" : "playback started");
        EXPECT_EQ(r.ops.stops, 1);
    }
    for (const bool standalone : { false, true })
    {
        SCOPED_TRACE(standalone ? "standalone program" : "link no longer granted");
        Rounds r(false);
        r.granted = standalone;
        r.standalone = standalone;
        const int lines = r.ops.lines.size();
        r.tick();
        EXPECT_FALSE(r.balance.isRunning());
        EXPECT_EQ(r.ops.stops, 1);
        EXPECT_EQ(r.balance.getFinishReason(), "");
        EXPECT_EQ(r.ops.lines.size(), lines); // no log line
        EXPECT_EQ(r.ops.measures, 0);
    }
}
