#pragma once
// ClientToServer: the send half of the audio stream, with its thread "CTS".
//
// The session configures it at construction, at every stream reset and after a link
// loss, starts the thread once and stops it only when it is destroyed. The per-channel
// rings, resampling and encoding come with the audio stream; so far the object keeps
// the configuration and runs its thread.
#include <juce_core/juce_core.h>
#include <memory>

class Sender;
class AudioSourceMgr;

class ClientToServer : public juce::Thread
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

    ClientToServer();
    ~ClientToServer() override;

    // Rebuilds the channels for a format; sender may be empty, routing may be null.
    void configure(std::shared_ptr<Sender> sender, AudioSourceMgr* routing, int numChannels,
                   double clientRate, double transmitRate, int codecType, int bitDepth, int bitrate);

    Config getConfig() const;

    void run() override;

    // One pass over all channels.
    void process();

private:
    mutable juce::CriticalSection channelLock;
    Config config;
    std::shared_ptr<Sender> sender;
    AudioSourceMgr* routing = nullptr;

    JUCE_DECLARE_NON_COPYABLE(ClientToServer)
};
