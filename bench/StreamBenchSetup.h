#pragma once
// What the streaming benchmarks set up alike: the product folders below a scratch
// folder (unless the caller chose them) and the stream the sessions use.
#include "UserSettings.h"

#include <juce_core/juce_core.h>

#include <cstdio>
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

// Starts the fake audio server program on a free port and returns the port it prints
// on its first line; 0 (with the error printed) when it does not start.
inline int startFakeAudioServer(juce::ChildProcess& server, const char* programPath)
{
    if (!server.start(juce::StringArray { programPath, "--port", "0" }, juce::ChildProcess::wantStdOut))
    {
        std::printf("error: the fake audio server did not start\n");
        return 0;
    }
    char line[32] = {};
    int got = 0;
    while (got < (int) sizeof(line) - 1)
    {
        const int n = server.readProcessOutput(line + got, 1);
        if (n <= 0 || line[got] == '\n')
            break;
        got += n;
    }
    const int port = std::atoi(line);
    if (port <= 0)
        std::printf("error: the fake audio server printed no port\n");
    return juce::jmax(0, port);
}
} // namespace bench
