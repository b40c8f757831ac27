/*
 * Turns a name into a direct child of a folder: the name is checked as text first, then the built
 * path is checked against the root.
 */
#include "LocalPaths.h"

namespace LocalPaths
{
bool isPlainComponent(const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.trim().isEmpty())
        return false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    }
    return true;
}

juce::File childOf(const juce::File& root, const juce::String& name)
{
    if (root == juce::File() || !isPlainComponent(name))
        return {};
    const auto child = root.getChildFile(name);
    // A second check, on the path as juce::File resolved it.
    if (child.getParentDirectory() != root || !child.isAChildOf(root))
        return {};
    return child;
}
}
