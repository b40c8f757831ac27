// The worker wake-up that the audio thread gives: no wake is lost however the worker's
// sleep and the wakes interleave, wakes given while the worker is busy cost it at most
// one extra pass, and the forced and timed wake-ups return.
#include "IdleWake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// A worker that takes everything published so far in each pass, as the stream threads do.
struct Worker
{
    IdleWake wake;
    std::atomic<long> published { 0 };
    std::atomic<long> taken { 0 };
    std::atomic<long> passes { 0 };
    std::atomic<bool> stop { false };
    std::atomic<int> passDelayMs { 0 };

    void run()
    {
        while (! stop.load())
        {
            passes.fetch_add(1);
            if (const int ms = passDelayMs.load(); ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            taken.store(published.load());
            wake.sleepUnless([this] { return stop.load() || published.load() != taken.load(); });
        }
    }

    void publish()
    {
        published.fetch_add(1);
        wake.wake();
    }

    bool waitTaken(long n, int timeoutMs = 20000) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (taken.load() < n)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    void finish(std::thread& t)
    {
        stop = true;
        wake.wakeAlways();
        t.join();
    }
};
} // namespace

TEST(IdleWake, NoWakeIsLostWhateverTheInterleaving)
{
    Worker w;
    std::thread t([&] { w.run(); });
    // Bursts of wakes with pauses between, so that they land while the worker passes,
    // announces its sleep, re-checks and blocks. A lost wake leaves work untaken.
    long n = 0;
    for (int round = 0; round < 2000; ++round)
    {
        for (int k = 0; k < round % 7; ++k)
        {
            w.publish();
            ++n;
        }
        if (round % 3 == 0)
            std::this_thread::yield();
        else
            ASSERT_TRUE(w.waitTaken(n)) << "round " << round;
    }
    EXPECT_TRUE(w.waitTaken(n));
    w.finish(t);
}

TEST(IdleWake, WakesDuringABusyPassCostOneMorePassAtMost)
{
    Worker w;
    std::thread t([&] { w.run(); });
    ASSERT_TRUE(w.waitTaken(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // asleep now

    w.passDelayMs = 200;
    w.publish();                      // starts a long pass
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = w.passes.load();
    for (int i = 0; i < 1000; ++i)    // all while the worker is busy
        w.publish();
    w.passDelayMs = 0;
    ASSERT_TRUE(w.waitTaken(1001));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A semaphore posted per wake would run up to 1000 passes here.
    EXPECT_LE(w.passes.load() - before, 2);
    w.finish(t);
}

TEST(IdleWake, ForcedAndTimedWakesReturn)
{
    IdleWake wake;
    std::atomic<bool> woke { false };
    std::thread t([&] {
        wake.sleepUnless([] { return false; });
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    wake.wake();   // no work was published, but the sleeper takes its own flag
    wake.wakeAlways();
    t.join();
    EXPECT_TRUE(woke.load());

    IdleWake idle;
    const auto start = std::chrono::steady_clock::now();
    idle.sleepUnless([] { return false; }, 30000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(25));
    EXPECT_LT(took, std::chrono::seconds(10));
}
