#pragma once
// What the streaming benchmarks set up alike: the product folders below a scratch
// folder (unless the caller chose them) and the stream the sessions use.
#include "UserSettings.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace bench
{
inline void useScratchFolders(const char* benchName)
{
    const auto root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(benchName);
    for (const char* name : { "PATCHWELL_USER_DIR", "PATCHWELL_COMMON_DIR", "PATCHWELL_DESKTOP_DIR" })
    {
        if (std::getenv(name) == nullptr)
        {
            const auto dir = root.getChildFile(name);
            dir.createDirectory();
            setenv(name, dir.getFullPathName().toRawUTF8(), 1);
        }
    }
}

// A delay of 340 ms and FLAC 24 bit at 48 kHz, stored where the sessions read them.
inline void chooseStreamFormat()
{
    UserSettings settings;
    settings.setValue("delaySize", 2);
    settings.setValue("format", 2);
}
} // namespace bench
