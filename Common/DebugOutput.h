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
// limit) through log() instead of protobuf's default of standard error, for as long as
// one holder lives in this module: every plug-in instance holds one.
//
// Protobuf keeps one handler for the whole process, and both plug-ins may share one
// protobuf library, so each module takes its turn:
// - the first holder of a module installs the module's handler and keeps the one it
//   replaced;
// - when the module's last holder goes and its handler is still protobuf's, the one it
//   replaced comes back, but only when that is protobuf's own, none, or the handler of a
//   module of this tree that is still loaded (recognised by its exported name,
//   protobufHandlerName, at that address); anything else may point into an unloaded
//   module, so protobuf is left with none and drops its lines;
// - when another module installed its handler after ours, that one stays;
// - the same rule runs once more when the module is unloaded, for a handler of ours
//   that another module put back after our last holder had gone.
// So the lines of the plug-in that stays go to its own log once the other module is
// gone, and no handler ever points into an unloaded module. While both modules are
// loaded, every line goes to the log of the module whose handler is in place.
class ProtobufLogRoute
{
public:
    ProtobufLogRoute();
    ~ProtobufLogRoute();
    ProtobufLogRoute(const ProtobufLogRoute&) = delete;
    ProtobufLogRoute& operator=(const ProtobufLogRoute&) = delete;
};

// The exported name of every module's handler.
constexpr const char* protobufHandlerName = "pw_protobuf_log_handler";
} // namespace DebugOutput
