#pragma once
// A periodic timer on a thread of its own, in the shape of juce::HighResolutionTimer,
// whose stop returns as soon as a running callback has: the thread waits on a condition
// and is joined, where the framework's timer polls for its thread's end every 2 ms (each
// stop of a running timer costs the caller a few milliseconds of sleep).
//
// startTimer and stopTimer may be called from any thread, the callback's own included
// (from there a stop only ends the ticks; the thread is joined by a later stop from
// another thread or by the destructor). A stop from another thread waits for a running
// callback to return. The callback must not throw, nor destroy its timer. A subclass
// whose callback uses its members stops the timer in its own destructor.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class WatchdogTimer
{
public:
    WatchdogTimer() = default;
    virtual ~WatchdogTimer();

    WatchdogTimer(const WatchdogTimer&) = delete;
    WatchdogTimer& operator=(const WatchdogTimer&) = delete;

    virtual void hiResTimerCallback() = 0;

    // Starts the ticks, or restarts the period when they already run (periods below
    // 1 ms count as 1 ms).
    void startTimer(int periodMs);
    void stopTimer() noexcept;

    // Asks for the next tick now rather than at the end of the period (which then starts
    // again); ignored while the timer is stopped. Safe on the audio thread: no allocation
    // and no lock wait (a try-lock and a wake). A kick that meets the timer thread busy
    // with its own bookkeeping is taken at its next regular tick instead, so a callback
    // must not rely on kicks alone: it finds its work from state it checks every tick.
    void kick() noexcept;

    int getTimerInterval() const noexcept { return period.load(); }
    bool isTimerRunning() const noexcept { return period.load() != 0; }

private:
    void run() noexcept;
    bool onTimerThread() const noexcept;

    std::atomic<int> period { 0 };
    std::mutex lock;                 // next, quit, restarted
    std::condition_variable changed;
    std::chrono::steady_clock::time_point next;
    bool quit = false;
    bool restarted = false;
    std::atomic<bool> kicked { false };

    std::mutex lifecycle;            // thread: one start or join at a time
    std::thread thread;
    std::atomic<std::thread::id> threadId {};
};
