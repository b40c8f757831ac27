#include "DebugOutput.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#if defined(__unix__)
 #include <dlfcn.h>
#endif

namespace
{
using google::protobuf::LogHandler;
using google::protobuf::LogLevel;

void protobufLine(LogLevel level, const char* file, int line, const std::string& message)
{
    static const char* const names[] = { "INFO", "WARNING", "ERROR", "FATAL" };
    const auto name = level >= 0 && level < 4 ? names[level] : "?";
    DebugOutput::log(juce::String(" protobuf ") + name + " (" + juce::String(file != nullptr ? file : "") + ":"
                     + juce::String(line) + "): " + juce::String::fromUTF8(message.c_str()));
}
} // namespace

// The handler this module installs. Its own references use the hidden name, so another
// module's handler of the same exported name never stands in for it; the exported alias
// lets any module of this tree recognise it by name (see handlerIsLive).
extern "C" __attribute__((visibility("hidden"))) void pw_protobuf_log_handler_local(LogLevel level, const char* file,
                                                                                      int line, const std::string& message)
{
    try
    {
        protobufLine(level, file, line, message);
    }
    catch (...)
    {
        // Nothing may go back into protobuf's code.
    }
}

extern "C" __attribute__((visibility("default"), alias("pw_protobuf_log_handler_local"))) void
    pw_protobuf_log_handler(LogLevel, const char*, int, const std::string&);

namespace
{
LogHandler* const ownHandler = &pw_protobuf_log_handler_local;

// Whether a handler that was in place before ours may be put back: protobuf's own
// handlers and none at all may, and so may the handler of a module of this tree that
// is still loaded (its exported name at exactly that address). Anything else may point
// into a module that has been unloaded since.
bool handlerIsLive(LogHandler* handler)
{
    if (handler == nullptr)
        return true;
#if defined(__unix__)
    Dl_info found {};
    if (dladdr(reinterpret_cast<void*>(handler), &found) == 0 || found.dli_fbase == nullptr)
        return false;
    Dl_info protobuf {};
    if (dladdr(reinterpret_cast<void*>(&google::protobuf::SetLogHandler), &protobuf) != 0
        && protobuf.dli_fbase == found.dli_fbase)
        return true;
    return found.dli_saddr == reinterpret_cast<void*>(handler) && found.dli_sname != nullptr
           && std::strcmp(found.dli_sname, DebugOutput::protobufHandlerName) == 0;
#else
    return false;
#endif
}

// This module's share of protobuf's one handler. Constant-initialised, so it is there
// before any holder is made and after the last one goes.
struct ProtobufRoute
{
    std::mutex lock;
    int holders = 0;
    LogHandler* replaced = nullptr; // what the first holder replaced

    // When ours is protobuf's handler, puts back what it replaced if that is still
    // there to call, else none (protobuf then drops its lines). When another module's
    // handler came after ours, that one stays.
    void restoreIfOurs()
    {
        LogHandler* const current = google::protobuf::SetLogHandler(nullptr);
        if (current != ownHandler)
            google::protobuf::SetLogHandler(current);
        else
            google::protobuf::SetLogHandler(handlerIsLive(replaced) ? replaced : nullptr);
    }
};

ProtobufRoute route;

// The module may be unloaded without any holder left, after another module put our
// handler back when its own last holder went: the rule then runs once more.
struct RestoreAtUnload
{
    ~RestoreAtUnload()
    {
        const std::lock_guard<std::mutex> sl(route.lock);
        route.restoreIfOurs();
    }
} restoreAtUnload;
} // namespace

bool DebugOutput::toStandardError()
{
    const char* value = std::getenv(stderrVariable);
    return value != nullptr && *value != 0 && juce::String(value) != "0";
}

void DebugOutput::write(const juce::String& line)
{
    if (toStandardError())
        std::cerr << line << std::endl;
}

void DebugOutput::log(const juce::String& line)
{
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog(line);
    else
        write(line);
}

DebugOutput::ProtobufLogRoute::ProtobufLogRoute()
{
    const std::lock_guard<std::mutex> sl(route.lock);
    if (route.holders++ == 0)
        route.replaced = google::protobuf::SetLogHandler(ownHandler);
}

DebugOutput::ProtobufLogRoute::~ProtobufLogRoute()
{
    const std::lock_guard<std::mutex> sl(route.lock);
    if (--route.holders == 0)
        route.restoreIfOurs();
}
