#pragma once
// Small text helpers of the SOURCE tab's parts: a server path's last name, a name in
// double quotes as the tab's messages show it, and a log line.
#include <juce_core/juce_core.h>

namespace tabtext
{
// The text after the last "/", or the whole path when it has none or ends in "/".
inline juce::String lastName(const juce::String& path)
{
    const auto name = path.fromLastOccurrenceOf("/", false, false);
    return name.isEmpty() ? path : name;
}

inline juce::String quoted(const juce::String& s)
{
    return "\"" + s + "\"";
}

inline void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}
} // namespace tabtext
