#pragma once
// PresetStore: the factory and the user presets.xml files of equipment and chain presets.
//
// One store lives inside each Session. Construction never fails towards the session;
// setServer selects the section of the server a granted connection belongs to.
// The file handling itself is not written yet: the store starts empty.
#include <juce_core/juce_core.h>

class PresetStore
{
public:
    PresetStore();
    ~PresetStore();

    // The server name of a granted connection; remembered for the preset sections.
    void setServer(const juce::String& serverName);
    juce::String getServer() const;

private:
    mutable juce::CriticalSection lock;
    juce::String server;

    JUCE_DECLARE_NON_COPYABLE(PresetStore)
};
