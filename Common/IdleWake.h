#pragma once
// A wake-up for one worker thread that a real-time thread can give at the price of a
// memory fence and a load. The worker announces in an atomic flag that it is about to
// sleep; a waker posts the semaphore only when it takes that flag, so while the worker
// is busy (or has already been woken) a wake costs no system call. Before it blocks,
// the worker checks for work once more after announcing its sleep, so a wake given
// while it was still busy is never lost.
//
// One worker; any number of wakers. wake() never blocks, locks or allocates. With
// BlockPace (below) a worker can also wake itself on time, so that the real-time thread
// needs to wake it only when it has stopped expecting blocks or fell far behind.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

class IdleWake
{
public:
    IdleWake();
    ~IdleWake();

    // Waker: call after the work has been published (for example after a ring write).
    // Posts only when the worker sleeps or is about to.
    void wake() noexcept
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleeping.load(std::memory_order_relaxed) && sleeping.exchange(false, std::memory_order_acq_rel))
            post();
    }

    // Posts whether or not the worker sleeps (thread exit and other rare events).
    void wakeAlways() noexcept { post(); }

    // Worker: returns at once when hasWork() holds once the sleep is announced, else
    // blocks until a wake or, with timeoutUs >= 0, until that many microseconds have
    // passed. A wake that races with the return leaves one pass without work at the
    // next call.
    template <typename HasWork>
    void sleepUnless(HasWork&& hasWork, long long timeoutUs = -1)
    {
        sleeping.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (hasWork() && sleeping.exchange(false, std::memory_order_acq_rel))
            return;
        block(timeoutUs);
        sleeping.store(false, std::memory_order_relaxed);
    }

    IdleWake(const IdleWake&) = delete;
    IdleWake& operator=(const IdleWake&) = delete;

private:
    void post() noexcept;
    void block(long long timeoutUs) noexcept;

    struct Impl;
    std::unique_ptr<Impl> impl;
    std::atomic<bool> sleeping { false };
};

// The pace of the blocks a real-time thread delivers, so that a worker can wake itself
// when enough samples for its next step are due instead of being woken: the real-time
// thread notes each block (a clock read and two relaxed stores, no system call), the
// worker asks how long to sleep.
class BlockPace
{
public:
    // Real-time thread, once per block of `samples`.
    void noteBlock(int samples) noexcept { noteBlock(samples, nowUs()); }

    // The same with the block's time as the caller read it from nowUs().
    void noteBlock(int samples, long long now) noexcept
    {
        const long long previous = lastUs.load(std::memory_order_relaxed);
        // The time between blocks as the host keeps it, averaged over about eight.
        if (previous != 0 && now - previous < 1000000)
        {
            const double average = intervalUs.load(std::memory_order_relaxed);
            const double interval = (double) (now - previous);
            intervalUs.store(average <= 0.0 ? interval : average + (interval - average) / 8.0,
                             std::memory_order_relaxed);
        }
        lastUs.store(now, std::memory_order_relaxed);
        lastSamples.store(samples, std::memory_order_relaxed);
    }

    // Worker: microseconds until `needed` more samples have arrived, judged from the
    // last block and the blocks' measured pace (at first from `rate`), with a short
    // margin; -1 when no block has come for a while
    // or the block that was due is late (the worker then sleeps until it is woken, and
    // the real-time thread wakes it exactly when the samples are there).
    long long sleepFor(int needed, double rate) const noexcept
    {
        const int block = lastSamples.load(std::memory_order_relaxed);
        if (block <= 0 || rate <= 0.0)
            return -1;
        const double measured = intervalUs.load(std::memory_order_relaxed);
        const double periodUs = measured > 0.0 ? measured : (double) block * 1.0e6 / rate;
        const long long last = lastUs.load(std::memory_order_relaxed);
        const long long now = nowUs();
        if ((double) (now - last) > 4.0 * periodUs + stoppedAfterUs)
            return -1;
        const long long blocks = needed <= 0 ? 0 : (needed + block - 1) / block;
        const long long due = last + (long long) std::ceil((double) blocks * periodUs) + marginUs;
        // A block that is late already: the worker waits to be woken for it.
        return due > now + minSleepUs ? due - now : -1;
    }

    // The samples per block of the last block (0 before the first).
    int blockSamples() const noexcept { return lastSamples.load(std::memory_order_relaxed); }

    static long long nowUs() noexcept
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    static constexpr long long marginUs = 500;        // after the block is due
    static constexpr long long minSleepUs = 100;
    static constexpr double stoppedAfterUs = 20000.0; // beyond four periods

    std::atomic<long long> lastUs { 0 };
    std::atomic<int> lastSamples { 0 };
    std::atomic<double> intervalUs { 0.0 };
};
