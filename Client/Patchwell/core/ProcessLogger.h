#pragma once
// ProcessLogger: the logger JUCE sees as the process's current logger, installed once
// and never removed, which hands every line to the logger of the session made last.
//
// juce::Logger keeps its current logger in a plain pointer that every thread reads on
// each writeToLog. Swapping that pointer as plug-in instances come and go races with
// the other instances' threads and can leave one of them writing into a logger that is
// being destroyed. Instead the pointer is set once, to this forwarder, and the target
// changes under a lock:
//   setTarget(logger)    the logger of the newest session receives every line;
//   clearTarget(logger)  when logger is the target, nobody does any more (lines then
//                        go to the debug output, DebugOutput::write: dropped unless
//                        PATCHWELL_LOG_STDERR asks for standard error). Once it
//                        returns, no thread is inside logger's logMessage through this
//                        forwarder, so the logger may be destroyed.
//   getTarget()          the logger lines go to now, or null.
//   install()            makes the forwarder the current logger before any session
//                        exists, so the first lines of a session's construction
//                        reach no console.
#include "TimestampLogger.h"

#include <juce_core/juce_core.h>

class ProcessLogger : public juce::Logger
{
public:
    static bool install();
    static void setTarget(TimestampLogger& logger);
    static void clearTarget(TimestampLogger& logger);
    static TimestampLogger* getTarget();

    void logMessage(const juce::String& message) override;

private:
    ProcessLogger() = default;
    static ProcessLogger& instance();

    juce::CriticalSection lock;
    TimestampLogger* target = nullptr;
};
