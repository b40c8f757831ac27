#pragma once
// Collects every log line written while it exists (from any thread), in place of the
// logger that was current before.
#include <juce_core/juce_core.h>

namespace pwtest
{
class LogCapture : public juce::Logger
{
public:
    LogCapture() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(previous); }

    juce::StringArray lines() const
    {
        const juce::ScopedLock sl(lock);
        return captured;
    }

    // All lines, one per line of text.
    juce::String text() const { return lines().joinIntoString("\n"); }

    int count(const juce::String& line) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l == line ? 1 : 0;
        return n;
    }

    int countStartingWith(const juce::String& prefix) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }

    bool contains(const juce::String& line) const { return lines().contains(line); }

    // Waits until the line has been written; false after the time-out.
    bool waitFor(const juce::String& line, int timeoutMs = 20000) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (count(line) == 0)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep(5);
        }
        return true;
    }

    void clear()
    {
        const juce::ScopedLock sl(lock);
        captured.clear();
    }

protected:
    void logMessage(const juce::String& message) override
    {
        const juce::ScopedLock sl(lock);
        captured.add(message);
    }

private:
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray captured;
};
} // namespace pwtest
