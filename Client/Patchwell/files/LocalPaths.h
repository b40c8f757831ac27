#pragma once
// Local paths built from names the server sends. A server name is only ever used as
// one plain component of a path below a folder of ours.
#include <juce_core/juce_core.h>

namespace LocalPaths
{
// True for a name that can be one path component: not empty or blank, not "." or
// "..", and free of separators ('/', '\\'), ':' and control characters.
bool isPlainComponent(const juce::String& name);

// root/name when name is a plain component and the result lies directly inside root;
// otherwise an invalid juce::File.
juce::File childOf(const juce::File& root, const juce::String& name);
}
