#include "WatchdogTimer.h"

#include <pthread.h>

#include <algorithm>

WatchdogTimer::~WatchdogTimer()
{
    stopTimer();
    // A stop from the callback's own thread left the thread waiting: it ends here.
    const std::lock_guard<std::mutex> ll(lifecycle);
    if (thread.joinable())
    {
        {
            const std::lock_guard<std::mutex> sl(lock);
            quit = true;
        }
        changed.notify_all();
        thread.join();
    }
}

bool WatchdogTimer::onTimerThread() const noexcept
{
    return threadId.load() == std::this_thread::get_id();
}

void WatchdogTimer::startTimer(int periodMs)
{
    const int ms = std::max(1, periodMs);
    {
        const std::lock_guard<std::mutex> sl(lock);
        period = ms;
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        restarted = true;
    }
    changed.notify_all();

    // The callback's own thread runs already.
    if (onTimerThread())
        return;

    const std::lock_guard<std::mutex> ll(lifecycle);
    if (!thread.joinable())
    {
        {
            const std::lock_guard<std::mutex> sl(lock);
            quit = false;
        }
        thread = std::thread([this] { run(); });
    }
}

void WatchdogTimer::stopTimer() noexcept
{
    {
        const std::lock_guard<std::mutex> sl(lock);
        period = 0;
    }
    changed.notify_all();

    // From the callback: the ticks end; the thread waits to be joined or started again.
    if (onTimerThread())
        return;

    try
    {
        const std::lock_guard<std::mutex> ll(lifecycle);
        if (!thread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> sl(lock);
            // A start from another thread came after this stop: it has the last word.
            if (period.load() != 0)
                return;
            quit = true;
        }
        changed.notify_all();
        thread.join();
        threadId = std::thread::id();

        bool startedMeanwhile = false;
        {
            const std::lock_guard<std::mutex> sl(lock);
            quit = false;
            startedMeanwhile = period.load() != 0;
        }
        // A start that found the old thread still there while it was being joined:
        // its ticks go on in a new one.
        if (startedMeanwhile)
            thread = std::thread([this] { run(); });
    }
    catch (...)
    {
    }
}

void WatchdogTimer::kick() noexcept
{
    kicked.store(true);
    // Holding the lock for a moment shows that the timer thread is not between its look
    // at the flags and its wait, so the wake cannot fall into that gap.
    if (lock.try_lock())
    {
        lock.unlock();
        changed.notify_all();
    }
}

void WatchdogTimer::run() noexcept
{
    threadId = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), "pw-watchdog");
    std::unique_lock<std::mutex> sl(lock);
    while (!quit)
    {
        if (period.load() == 0)
        {
            kicked = false;
            changed.wait(sl, [this] { return quit || period.load() != 0; });
            continue;
        }

        restarted = false;
        if (changed.wait_until(sl, next, [this] { return quit || restarted || period.load() == 0 || kicked.load(); })
            && ! kicked.load())
            continue;
        if (quit || period.load() == 0)
            continue;
        kicked = false;

        const int ms = period.load();
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        sl.unlock();
        hiResTimerCallback();
        sl.lock();
    }
}
