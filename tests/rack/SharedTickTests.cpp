// The shared frame timer of the panels, strips and editor: every member on one timer,
// each at its own whole number of frames, and members that stop, go or come in the
// middle of a frame.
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
