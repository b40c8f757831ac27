/*
 * Wraps one system semaphore per platform in a Native struct with the same post() and wait(), so
 * the flag logic in SenderWakeup is written once. signal() posts only when it turns pending from
 * false to true, and wait() turns it back after the semaphore wait returns.
 */
#include "SenderWakeup.h"

#if JUCE_WINDOWS
 #include <windows.h>
#elif JUCE_MAC || JUCE_IOS
 #include <dispatch/dispatch.h>
#else
 #include <cerrno>
 #include <ctime>
 #include <semaphore.h>
#endif

#if JUCE_WINDOWS
struct SenderWakeup::Native
{
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
    ~Native() { CloseHandle(sem); }
    void post() noexcept { ReleaseSemaphore(sem, 1, nullptr); }
    bool wait(int ms) noexcept
    {
        return WaitForSingleObject(sem, ms < 0 ? INFINITE : (DWORD) ms) == WAIT_OBJECT_0;
    }
};
#elif JUCE_MAC || JUCE_IOS
struct SenderWakeup::Native
{
    dispatch_semaphore_t sem = dispatch_semaphore_create(0);
    ~Native() { dispatch_release(sem); }
    void post() noexcept { dispatch_semaphore_signal(sem); }
    bool wait(int ms) noexcept
    {
        // The cast comes before the product: 5000 ms is 5,000,000,000 ns, too large for a 32-bit
        // int.
        const auto when = ms < 0 ? DISPATCH_TIME_FOREVER : dispatch_time(DISPATCH_TIME_NOW, (int64_t) ms * 1000000);
        return dispatch_semaphore_wait(sem, when) == 0;
    }
};
#else
struct SenderWakeup::Native
{
    sem_t sem;
    Native() { sem_init(&sem, 0, 0); }
    ~Native() { sem_destroy(&sem); }
    void post() noexcept { sem_post(&sem); }
    bool wait(int ms) noexcept
    {
        if (ms < 0)
        {
            // A signal handler can interrupt the wait, which is no wake-up, so the wait is
            // repeated.
            while (sem_wait(&sem) != 0)
                if (errno != EINTR)
                    return false;
            return true;
        }

        // sem_timedwait takes an absolute time, so a retry after an interruption keeps the same
        // deadline.
        timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += (long) (ms % 1000) * 1000000L;
        // tv_nsec has to stay below one second: 2500 ms added at 700,000,000 ns gives
        // 1,200,000,000, which is carried over as 3 seconds in all and 200,000,000 ns.
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }

        while (sem_timedwait(&sem, &deadline) != 0)
            if (errno != EINTR)
                return false;
        return true;
    }
};
#endif

SenderWakeup::SenderWakeup() : native(std::make_unique<Native>()) {}
// Defined here because unique_ptr needs the complete Native to delete it.
SenderWakeup::~SenderWakeup() = default;

void SenderWakeup::signal() noexcept
{
    if (! pending.exchange(true, std::memory_order_acq_rel))
        native->post();
}

bool SenderWakeup::wait(int timeoutMs) noexcept
{
    const bool woken = native->wait(timeoutMs);
    // Cleared before the caller looks for work, so a signal that arrives during the
    // pass posts again and the next wait returns at once.
    pending.store(false, std::memory_order_release);
    return woken;
}
