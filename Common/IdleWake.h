#pragma once
// A wake-up for one worker thread that a real-time thread can give at the price of a
// memory fence and a load. The worker announces in an atomic flag that it is about to
// sleep; a waker posts the semaphore only when it takes that flag, so while the worker
// is busy (or has already been woken) a wake costs no system call. Before it blocks,
// the worker checks for work once more after announcing its sleep, so a wake given
// while it was still busy is never lost.
//
// One worker; any number of wakers. wake() never blocks, locks or allocates.
#include <atomic>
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
    // blocks until a wake or, with timeoutMs >= 0, until that time has passed. A wake
    // that races with the return leaves one pass without work at the next call.
    template <typename HasWork>
    void sleepUnless(HasWork&& hasWork, int timeoutMs = -1)
    {
        sleeping.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (hasWork() && sleeping.exchange(false, std::memory_order_acq_rel))
            return;
        block(timeoutMs);
        sleeping.store(false, std::memory_order_relaxed);
    }

    IdleWake(const IdleWake&) = delete;
    IdleWake& operator=(const IdleWake&) = delete;

private:
    void post() noexcept;
    void block(int timeoutMs) noexcept;

    struct Impl;
    std::unique_ptr<Impl> impl;
    std::atomic<bool> sleeping { false };
};
