#include "DebugOutput.h"

#include <google/protobuf/stubs/logging.h>

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace
{
void protobufLine(google::protobuf::LogLevel level, const char* file, int line, const std::string& message)
{
    static const char* const names[] = { "INFO", "WARNING", "ERROR", "FATAL" };
    const auto name = level >= 0 && level < 4 ? names[level] : "?";
    DebugOutput::log(juce::String(" protobuf ") + name + " (" + juce::String(file != nullptr ? file : "") + ":"
                     + juce::String(line) + "): " + juce::String::fromUTF8(message.c_str()));
}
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

void DebugOutput::routeProtobufLog()
{
    // SetLogHandler is not thread-safe; install it once.
    static std::once_flag once;
    std::call_once(once, [] { google::protobuf::SetLogHandler(protobufLine); });
}
