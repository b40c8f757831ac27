#pragma once
// Waiting for a juce::Thread that was told to stop. The framework's own wait naps 2 ms
// between its looks at the thread, so each thread a tear-down waits for costs its caller
// a few milliseconds even when the thread ended at once. Here the first 50 ms are watched
// closely (a thread that was told to stop and woken is gone within microseconds); a
// thread still running after that is waited for as the framework does.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace ThreadEnd
{
// True once the thread has ended; false when it still runs after timeoutMs (-1: no
// limit, and then it returns only once the thread has ended).
inline bool waitFor(const juce::Thread& thread, int timeoutMs)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const auto closeWatch = milliseconds(timeoutMs < 0 ? 50 : std::min(timeoutMs, 50));
    while (thread.isThreadRunning())
    {
        const auto spent = steady_clock::now() - start;
        if (spent >= closeWatch)
        {
            if (timeoutMs < 0)
                return thread.waitForThreadToExit(-1);
            const int left = timeoutMs - (int) duration_cast<milliseconds>(spent).count();
            return left > 0 ? thread.waitForThreadToExit(left) : ! thread.isThreadRunning();
        }
        std::this_thread::sleep_for(microseconds(100));
    }
    return true;
}
} // namespace ThreadEnd
