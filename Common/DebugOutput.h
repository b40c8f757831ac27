#pragma once
// Where log lines go when no logger takes them. The framework would print them on the
// process's standard error, which in a host is the DAW's console: a line for every
// instance, logging switched on or not. Instead such lines are dropped, unless the
// environment variable PATCHWELL_LOG_STDERR is set (to anything but "0"), which asks
// for them on standard error.
#include <juce_core/juce_core.h>

namespace DebugOutput
{
constexpr const char* stderrVariable = "PATCHWELL_LOG_STDERR";

// Whether PATCHWELL_LOG_STDERR asks for standard error (read at every call).
bool toStandardError();

// One line that no logger takes: standard error when asked for, else nowhere.
void write(const juce::String& line);

// A line for the current logger (juce::Logger::writeToLog) when one is installed,
// else for write(). For code that installs no logger of its own.
void log(const juce::String& line);

// Sends protobuf's own complaints (a string field that is not valid UTF-8, a size
// limit) through log() instead of protobuf's default of standard error. Idempotent.
void routeProtobufLog();
} // namespace DebugOutput
