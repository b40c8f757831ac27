// The watchdog timer of the session and the Sender: ticks after a start, a stop from
// another thread that waits for a running callback, a stop and a restart from inside
// the callback, and starts and stops racing from several threads.
#include "WatchdogTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{
constexpr int deadlineMs = 30000;

bool waitUntil(const std::function<bool()>& pred, int timeoutMs = deadlineMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CountingTimer : public WatchdogTimer
{
public:
    ~CountingTimer() override { stopTimer(); }

    void hiResTimerCallback() override
    {
        ++ticks;
        if (onTick)
            onTick();
    }

    std::atomic<int> ticks { 0 };
    std::function<void()> onTick; // set before the first start
};
} // namespace

TEST(WatchdogTimerTests, TicksUntilStoppedAndAgainAfterARestart)
{
    CountingTimer timer;
    EXPECT_FALSE(timer.isTimerRunning());
    timer.startTimer(0); // below 1 ms counts as 1 ms
    EXPECT_EQ(timer.getTimerInterval(), 1);
    ASSERT_TRUE(waitUntil([&] { return timer.ticks.load() >= 3; }));

    timer.stopTimer();
    EXPECT_FALSE(timer.isTimerRunning());
    const int atStop = timer.ticks.load();
    timer.startTimer(2);
    EXPECT_EQ(timer.getTimerInterval(), 2);
    ASSERT_TRUE(waitUntil([&] { return timer.ticks.load() >= atStop + 3; }));
}

TEST(WatchdogTimerTests, StopFromAnotherThreadWaitsForTheRunningCallback)
{
    CountingTimer timer;
    std::atomic<bool> inside { false }, release { false }, returned { false };
    std::atomic<bool> stopReturned { false };
    timer.onTick = [&] {
        if (timer.ticks.load() != 1)
            return;
        inside = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        returned = true;
    };
    timer.startTimer(1);
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));

    std::atomic<int> ticksAtStop { -1 };
    std::thread stopper([&] {
        timer.stopTimer();
        // The callback has returned by the time the stop does.
        EXPECT_TRUE(returned.load());
        ticksAtStop = timer.ticks.load();
        stopReturned = true;
    });
    // The stop cannot return while the callback is held (the release may still come
    // before the stopper reaches the stop, when a further tick may run: the period is
    // 1 ms).
    EXPECT_FALSE(stopReturned.load());
    release = true;
    stopper.join();
    EXPECT_TRUE(stopReturned.load());
    EXPECT_FALSE(timer.isTimerRunning());
    EXPECT_GE(ticksAtStop.load(), 1);
    EXPECT_EQ(timer.ticks.load(), ticksAtStop.load());
}

TEST(WatchdogTimerTests, StopAndRestartFromTheCallbackItself)
{
    CountingTimer timer;
    std::atomic<int> stoppedAt { 0 };
    timer.onTick = [&] {
        const int n = timer.ticks.load();
        if (n == 2)
            timer.startTimer(3); // a new period from the callback, as the session's does
        if (n == 4)
        {
            timer.stopTimer();
            stoppedAt = n;
        }
    };
    timer.startTimer(1);
    ASSERT_TRUE(waitUntil([&] { return stoppedAt.load() == 4; }));
    EXPECT_FALSE(timer.isTimerRunning());
    EXPECT_EQ(timer.ticks.load(), 4);

    // The thread the callback stopped waits; a start from here gets it ticking again.
    timer.startTimer(1);
    ASSERT_TRUE(waitUntil([&] { return timer.ticks.load() >= 6; }));
}

TEST(WatchdogTimerTests, StartsAndStopsFromManyThreadsLeaveTheLastWord)
{
    CountingTimer timer;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&timer, t] {
            for (int i = 0; i < 200; ++i)
            {
                if ((i + t) % 2 == 0)
                    timer.startTimer(1);
                else
                    timer.stopTimer();
            }
        });
    for (auto& t : threads)
        t.join();

    timer.startTimer(1);
    const int before = timer.ticks.load();
    ASSERT_TRUE(waitUntil([&] { return timer.ticks.load() >= before + 3; }));
    timer.stopTimer();
    EXPECT_FALSE(timer.isTimerRunning());
}

TEST(WatchdogTimerTests, DestroyedWhileRunningOrAfterAStopFromItsCallback)
{
    {
        CountingTimer running;
        running.startTimer(1);
        ASSERT_TRUE(waitUntil([&] { return running.ticks.load() >= 1; }));
    }
    {
        CountingTimer stoppedInside;
        std::atomic<bool> stopped { false };
        stoppedInside.onTick = [&] {
            stoppedInside.stopTimer();
            stopped = true;
        };
        stoppedInside.startTimer(1);
        ASSERT_TRUE(waitUntil([&] { return stopped.load(); }));
    }
}

// A kick brings the next tick forward from a period far beyond the test's deadline; a
// kick from inside the callback (as a block that arrives during one would) is not lost.
TEST(WatchdogTimerTests, AKickTicksAtOnceAlsoFromInsideTheCallback)
{
    CountingTimer timer;
    std::atomic<bool> kickFromCallback { false };
    timer.onTick = [&] {
        if (kickFromCallback.exchange(false))
            timer.kick();
    };
    timer.startTimer(10 * 60 * 1000);
    // A kick that meets the timer thread in its bookkeeping waits for a tick: keep
    // kicking until one is taken.
    ASSERT_TRUE(waitUntil([&] {
        timer.kick();
        return timer.ticks.load() >= 1;
    }));
    EXPECT_EQ(timer.getTimerInterval(), 10 * 60 * 1000);

    const int before = timer.ticks.load();
    kickFromCallback = true;
    ASSERT_TRUE(waitUntil([&] {
        if (timer.ticks.load() == before)
            timer.kick();
        return timer.ticks.load() >= before + 2;
    }));
}
