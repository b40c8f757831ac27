#pragma once
// Tapwell's processor: passes the track's audio through unchanged and streams a
// copy, channel by channel, to the companion source server of a Patchwell instance
// on this computer. The audio thread copies each block into per-channel rings and
// wakes the sender thread; that thread connects, and sends everything queued as
// AUDIO messages stamped with their timeline positions. Registration (REG_REQ) is
// sent from the message thread on every connection and whenever the name or the
// mono option changes while connected.
#include "ChannelFifo.h"
#include "SenderWakeup.h"

#include "DebugOutput.h"
#include "FramedConnection.h"
#include "SourceAudioIntf.pb.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TapwellAudioProcessor : public juce::AudioProcessor,
                              public juce::Thread,
                              public FramedConnection
{
public:
    static constexpr int defaultPort = 47400;
    static constexpr int connectTimeoutMs = 500;
    static constexpr int retryDelayMs = 100;
    // Longest source name taken from the server's reply, in UTF-8 bytes.
    static constexpr size_t maxReplyNameBytes = 256;

    TapwellAudioProcessor();
    ~TapwellAudioProcessor() override;

    // The port of the companion link: env PATCHWELL_COMPANION_PORT when it holds a
    // valid port number, else 47400.
    static int companionPort();

    //==============================================================================
    const juce::String getName() const override { return "Tapwell"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;

    //==============================================================================
    // Naming (message thread).
    void setSourceName(const juce::String& text);
    void useTrackName();
    void setMono(bool on);
    juce::String getSourceName() const;
    bool getMono() const;
    bool isLinkUp() const noexcept { return connected.load(); }

    int getNumChannelsToSend() const;
    void sendRegistration();

protected:
    void run() override;
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived(const juce::MemoryBlock& payload) override;

private:
    // Protobuf's complaints go to this plug-in's log while an instance lives; first of
    // the members, so the last to go, after the destructor has ended the threads.
    DebugOutput::ProtobufLogRoute protobufLogRoute;

    bool applyTrackName();                    // stateLock held
    void send(const SourceAudio::msg_base& message);
    void sendQueuedAudio();

    std::vector<std::unique_ptr<ChannelFifo>> fifos;
    std::atomic<bool> connected { false };

    mutable juce::CriticalSection stateLock;
    juce::String name { "Source" };
    bool userSetName = false;
    bool isMono = false;
    juce::String trackName;
    juce::String restoredTrackName;

    // What the last registration announced (prepareToPlay registers again on a change).
    std::atomic<int> registeredChannels { -1 };
    std::atomic<double> registeredRate { -1.0 };

    // Mirror of isMono for the audio thread, written under stateLock.
    std::atomic<bool> monoForAudio { false };

    // Keeps the sender's pass away from the rings while prepareToPlay replaces them.
    std::mutex fifoLock;
    SenderWakeup wakeup;
    const int port;

    // Audio thread: timeline position of the next block when the host gives none.
    juce::int64 fallbackPosition = 0;

    // Sender thread: batches taken out of the rings, sent once fifoLock is released.
    struct Batch
    {
        int chan = 0;
        juce::int64 position = 0;
        std::vector<float> samples;
    };
    std::vector<Batch> batches;
    std::vector<float> scratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TapwellAudioProcessor)
};
