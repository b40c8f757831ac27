#pragma once
// MainProcessor: the product's audio processor, created once per plug-in instance by
// the plug-in factory (createPluginFilter) or by the standalone program's holder.
//
// It declares one stereo input bus "Input" and one stereo output bus "Output", owns
// the parameter and state store (state tree "Patchwell" with the children "settings",
// "rack" and, after a restore, "twRouting") and the instance's one
// Session, forwards every audio block to the session under an exception guard, and
// saves and restores the state:
//   - a save writes a copy of the state with "settings" {version 525069, connected,
//     timestamp} and "twRouting" replaced by the companion routing (the live state is
//     left as it is: hosts save from any thread);
//   - a restore needs a "Patchwell" tree whose "settings" has a "version" above
//     393223; it keeps the running instance's "rack" child and restores the routing.
#include "Session.h"

#include <juce_audio_processors/juce_audio_processors.h>

class MainProcessor : public juce::AudioProcessor
{
public:
    static constexpr int savedStateVersion = 525069;   // 8.3.13 packed
    static constexpr int oldestRestorableVersion = 393223; // 6.0.7: restores need more
    static constexpr juce::uint32 savedStateMagic = 0x21324356; // copyXmlToBinary's header

    MainProcessor();
    ~MainProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void numChannelsChanged() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The body of both block operations.
    void processAudio(juce::AudioBuffer<float>& buffer, bool bypassed);

    Session& getSession() noexcept { return session; }
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return valueTreeState; }

    // Block length in whole milliseconds for a host format (ceiling).
    static float blockLengthFor(double sampleRate, int blockSize);

private:
    juce::AudioProcessorValueTreeState valueTreeState;
    Session session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainProcessor)
};
