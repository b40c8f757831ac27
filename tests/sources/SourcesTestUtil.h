#pragma once
// Helpers shared by the companion-source tests: log capture and polling waits.
#include <juce_core/juce_core.h>

#include <functional>

namespace srctest
{
// Collects every log line written while it exists.
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(previous); }

    juce::StringArray lines() const
    {
        const juce::ScopedLock sl(lock);
        return all;
    }

    int countStartingWith(const juce::String& prefix) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }

    bool contains(const juce::String& line) const { return lines().contains(line); }

    void clear()
    {
        const juce::ScopedLock sl(lock);
        all.clear();
    }

protected:
    void logMessage(const juce::String& message) override
    {
        const juce::ScopedLock sl(lock);
        all.add(message);
    }

private:
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray all;
};

// Polls pred every 2 ms until it holds or timeoutMs passes.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(2);
    }
    return true;
}
}
