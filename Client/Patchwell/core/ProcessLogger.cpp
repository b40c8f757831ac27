/*
 * Passes each log line to a replaceable target through one process-wide forwarder. The target
 * pointer is read and changed only under the lock.
 */
#include "ProcessLogger.h"

#include "DebugOutput.h"

ProcessLogger& ProcessLogger::instance()
{
    // Deliberately never destroyed: threads may still log while the process exits.
    static auto* forwarder = new ProcessLogger();
    return *forwarder;
}

bool ProcessLogger::install()
{
    auto& self = instance();
    if (juce::Logger::getCurrentLogger() != &self)
        juce::Logger::setCurrentLogger(&self);
    return true;
}

void ProcessLogger::setTarget(TimestampLogger& logger)
{
    {
        auto& self = instance();
        const juce::ScopedLock sl(self.lock);
        self.target = &logger;
    }
    install();
}

void ProcessLogger::clearTarget(TimestampLogger& logger)
{
    auto& self = instance();
    const juce::ScopedLock sl(self.lock);
    // Sessions may end in any order: after setTarget(A) and setTarget(B), clearTarget(A) must
    // leave B attached.
    if (self.target == &logger)
        self.target = nullptr;
}

TimestampLogger* ProcessLogger::getTarget()
{
    auto& self = instance();
    const juce::ScopedLock sl(self.lock);
    return self.target;
}

void ProcessLogger::logMessage(const juce::String& message)
{
    // Held for the whole forwarded call, not just the pointer read; this is what makes
    // clearTarget() wait for a line in progress.
    const juce::ScopedLock sl(lock);
    if (target != nullptr)
        target->logMessage(message);
    else
        DebugOutput::write(message);
}
