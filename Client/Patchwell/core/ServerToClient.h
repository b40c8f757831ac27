#pragma once
// ServerToClient: the receive half of the audio stream. The session configures it at
// construction and at every stream reset; the decoding rings come with the audio stream.
#include <juce_core/juce_core.h>

class ServerToClient
{
public:
    struct Config
    {
        int numChannels = 0;
        double clientRate = 48000.0;
        double transmitRate = 48000.0;
        int codecType = 0;
        int bitDepth = 24;
        int bitrate = 512001;
    };

    ServerToClient();
    ~ServerToClient();

    void configure(int numChannels, double clientRate, double transmitRate, int codecType, int bitDepth,
                   int bitrate);
    Config getConfig() const;

    // The receive-channel lock (taken after the session's reset lock).
    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    mutable juce::CriticalSection lock;
    Config config;

    JUCE_DECLARE_NON_COPYABLE(ServerToClient)
};
