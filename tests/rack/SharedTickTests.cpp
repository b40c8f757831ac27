// The shared frame timer of the panels, strips and editor: every member on one timer,
// each at its own whole number of frames, and members that stop, go or come in the
// middle of a frame, a member's first period counted from its start, and frames taken
// from a window's vertical blanks.
#include "SharedTick.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST(SharedTick, PeriodsAreWholeFramesOfOneTimer)
{
    struct Case
    {
        int periodMs, frames;
    };
    for (const auto& c : { Case { 1, 1 }, Case { 10, 1 }, Case { 30, 1 }, Case { 44, 1 }, Case { 46, 2 },
                           Case { 100, 3 }, Case { 150, 5 }, Case { 250, 8 } })
    {
        SharedTick tick(c.periodMs, [] {});
        EXPECT_EQ(tick.getFrames(), c.frames) << c.periodMs;
        EXPECT_EQ(tick.getPeriodMs(), c.frames * SharedTick::frameMs) << c.periodMs;
    }

    // A frame member and one every third frame: the slower one comes on the frame's own
    // wake-up, after the faster one started before it.
    int fast = 0;
    std::vector<int> fastSeenBySlow;
    SharedTick a(30, [&] { ++fast; });
    SharedTick b(100, [&] { fastSeenBySlow.push_back(fast); });
    EXPECT_FALSE(SharedTick::isClockRunning());
    a.start();
    b.start();
    EXPECT_TRUE(SharedTick::isClockRunning());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return fastSeenBySlow.size() >= 3; }, 10000));
    EXPECT_EQ(std::vector<int>(fastSeenBySlow.begin(), fastSeenBySlow.begin() + 3), (std::vector<int> { 3, 6, 9 }));

    a.stop();
    EXPECT_TRUE(SharedTick::isClockRunning()) << "one member is left";
    b.stop();
    EXPECT_FALSE(SharedTick::isClockRunning());
    EXPECT_FALSE(a.isRunning());
}

TEST(SharedTick, MembersStoppedDestroyedOrStartedDuringAFrame)
{
    int first = 0, stopped = 0, destroyed = 0, late = 0, lateFirstSeen = -1;
    auto gone = std::make_unique<SharedTick>(30, [&] { ++destroyed; });
    SharedTick stoppedTick(30, [&] { ++stopped; });
    SharedTick lateTick(30, [&] {
        if (late++ == 0)
            lateFirstSeen = first;
    });
    SharedTick firstTick(30, [&] {
        if (++first == 1)
        {
            stoppedTick.stop();
            gone.reset();
            lateTick.start();
        }
    });
    firstTick.start();
    gone->start();
    stoppedTick.start();

    ASSERT_TRUE(pwtest::runLoopUntil([&] { return late >= 2; }, 10000));
    EXPECT_EQ(stopped, 0) << "stopped before its turn in the frame";
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(lateFirstSeen, 2) << "started during a frame: first called a period later";

    // The last members going from inside a tick: the timer stops with them.
    SharedTick last(30, [&] {
        firstTick.stop();
        lateTick.stop();
    });
    last.start();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! firstTick.isRunning(); }, 10000));
    last.stop();
    EXPECT_FALSE(SharedTick::isClockRunning());
}

// A window's blanks drive the frames while they come, ten in 300 ms at every rate (a
// frame every 30 ms, on the first blank at most 8 ms before it is due); once they stop,
// the frame timer takes over again within its watch period.
TEST(SharedTick, FramesFollowAWindowsBlanksUntilTheyStop)
{
    int frames = 0;
    SharedTick tick(30, [&] { ++frames; });
    tick.start();
    EXPECT_FALSE(SharedTick::isOnScreenFrames());

    struct Case
    {
        double hz;
        int blanks, frames;
    };
    double at = juce::Time::getMillisecondCounterHiRes();
    for (const auto& c : { Case { 60.0, 18, 10 }, Case { 100.0, 30, 10 }, Case { 144.0, 43, 10 }, Case { 50.0, 15, 10 } })
    {
        // The message loop does not run in between: every frame counted is a blank's.
        frames = 0;
        at += 100.0; // after a pause a frame is due on the first blank, none to catch up
        SharedTick::screenBlank(at);
        ASSERT_EQ(frames, 1) << c.hz;
        for (int i = 1; i <= c.blanks; ++i)
            SharedTick::screenBlank(at + i * 1000.0 / c.hz);
        at += c.blanks * 1000.0 / c.hz;
        EXPECT_EQ(frames, 1 + c.frames) << c.hz << " Hz";
        EXPECT_TRUE(SharedTick::isOnScreenFrames());
    }

    // No more blanks: the timer's own frames.
    frames = 0;
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return frames >= 3; }, 10000));
    EXPECT_FALSE(SharedTick::isOnScreenFrames());
    tick.stop();
    EXPECT_FALSE(SharedTick::isClockRunning());
    SharedTick::screenBlank(juce::Time::getMillisecondCounterHiRes()); // no members: nothing to call
    EXPECT_EQ(frames, 3);
}

// A member's first period counts from its start, wherever in a frame it starts: it is
// first called within half a frame of a period after it, then every period. The frames
// come from blanks at given times, one every 30 ms; a member started 1 ms before a frame
// must not count that frame as one of its own.
TEST(SharedTick, TheFirstPeriodCountsFromTheStart)
{
    double now = juce::Time::getMillisecondCounterHiRes() + 100.0;
    const auto blank = [&](double t) {
        now = t;
        SharedTick::screenBlank(t);
    };
    SharedTick frames(30, [] {});
    frames.start();
    blank(now); // a frame, and from here on one on every blank

    struct Case
    {
        int periodMs;
        double beforeFrameMs; // the start, this long before the next frame
    };
    for (const auto& c : { Case { 90, 1.0 }, Case { 90, 14.0 }, Case { 90, 29.0 }, Case { 1500, 1.0 },
                           Case { 1500, 16.0 }, Case { 30, 1.0 } })
    {
        SCOPED_TRACE(juce::String(c.periodMs) + " ms, started " + juce::String(c.beforeFrameMs) + " ms before a frame");
        std::vector<double> ticks;
        SharedTick member(c.periodMs, [&] { ticks.push_back(now); });
        const double nextFrame = now + 30.0;
        const double startedAt = nextFrame - c.beforeFrameMs;
        member.start(startedAt);
        for (int n = 0; ticks.size() < 2 && n < 200; ++n)
            blank(nextFrame + 30.0 * n);
        ASSERT_EQ(ticks.size(), 2u);
        EXPECT_GE(ticks[0] - startedAt, c.periodMs - 15.0);
        EXPECT_LE(ticks[0] - startedAt, c.periodMs + 15.0);
        EXPECT_NEAR(ticks[1] - ticks[0], member.getPeriodMs(), 1e-6);
    }
    frames.stop();
}
