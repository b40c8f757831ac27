#pragma once
// Wakes the sender thread from the audio thread without taking a lock: a counting
// semaphore of the system (posting never blocks) behind a flag, so a burst of
// wake-ups between two passes costs one post.
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class SenderWakeup
{
public:
    SenderWakeup();
    ~SenderWakeup();

    // Any thread, including the audio thread: never blocks, never allocates.
    void signal() noexcept;

    // Sender thread: waits until signalled or timeoutMs passes (-1 = no limit).
    // True when it was signalled. Pending wake-ups are consumed.
    bool wait(int timeoutMs) noexcept;

private:
    struct Native;
    std::unique_ptr<Native> native;
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE(SenderWakeup)
};
