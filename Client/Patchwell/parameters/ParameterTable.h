#pragma once
// The rows of the host parameter table (ParameterTable.tsv, embedded at build time),
// one per host parameter in creation order.
#include <juce_core/juce_core.h>

#include <vector>

namespace pwparams
{
enum class ParameterKind
{
    integer,     // AudioParameterInt over min..max
    continuous,  // AudioParameterFloat over min..max with the default 0.01 interval
    stepped      // AudioParameterFloat over min..max with its own interval
};

struct ParameterRow
{
    juce::String key;         // list key (short name of the instance): "ALT_RS124_2"
    juce::String name;        // name prefix, ": ", control: "AD_HAM2_1: In/Out L"
    juce::String identifier;  // the name with every blank replaced by '_'
    ParameterKind kind = ParameterKind::integer;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    float interval = 0.0f;    // stepped only
};

struct ParsedTable
{
    std::vector<ParameterRow> rows;
    juce::StringArray errors;  // "line N: ..." for every line that could not be read
};

// Reads table text: tab-separated lines "key prefix "control" kind min max default
// [step]"; '#' lines and empty lines are skipped. A line with an error is left out
// and reported.
ParsedTable parseParameterTable(const char* text, size_t size);

// The embedded table, parsed on first use (thread-safe) and kept for the process.
const ParsedTable& builtInParameterTable();

// The identifier of a parameter name: every blank becomes '_', nothing else changes.
juce::String identifierForName(const juce::String& name);
}
