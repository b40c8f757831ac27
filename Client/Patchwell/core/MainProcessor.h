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
//     timestamp}, every "twRouting" replaced by the one of the companion routing, and
//     the rack completed by the session (its server and account; the kept rack when
//     the live one is empty: Session::completeSavedRack); the live state is left as it
//     is: hosts save from any thread;
//   - a restore needs a "Patchwell" tree whose "settings" has a "version" above
//     393223; it keeps the running instance's "rack" child (the saved one is kept for
//     the server's first configuration), restores the routing and takes in one child
//     of each kind.
//
// The live state tree has one writer, the message thread: its listener lists have no
// lock, and the state's flush timer, the rack's components and the session's rack work
// write it there. Hosts save, restore and destroy on threads of their own (in a VST3 on
// Linux the plug-in's message thread is a thread of its own while no view is attached),
// so off the message thread:
//   - a save reads parameter values from the parameters and the rest from a copy the
//     message thread makes whenever that part of the tree changes;
//   - a restore sets the parameters at once and leaves the tree to the message thread,
//     which takes the latest restore in when it next runs (no wait: a host may hold its
//     UI thread, the message thread while a view is attached, until the restore returns);
//   - the destruction first ends the message thread's work on the tree there, waiting
//     for it at most destroyWaitMs.
#include "Session.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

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

    // How long a destruction off the message thread waits for it to end its work on the
    // live tree before ending it from there.
    static constexpr int destroyWaitMs = 1000;

private:
    class SavedParts;
    struct RestoreInbox;

    // A parameter of the state, with the value the state keeps for it (the one its flush
    // writes into the parameter's child of the tree).
    struct StateParameter
    {
        juce::RangedAudioParameter* parameter;
        std::atomic<float>* value;
    };
    // The parameter a child of the root stands for (null for any other child).
    const StateParameter* findStateParameter(const juce::ValueTree& child) const;
    bool standsForParameter(const juce::ValueTree& child) const;
    juce::ValueTree copyOfLiveState() const;
    void setParametersFrom(const juce::ValueTree& loaded);
    void takeInRestoredState(const juce::ValueTree& loaded);
    void adoptRestoredState(const juce::ValueTree& loaded);
    void endMessageThreadWork();

    juce::AudioProcessorValueTreeState valueTreeState;
    Session session;
    std::vector<StateParameter> stateParameters;                    // host order; fixed once made
    std::unordered_map<juce::String, size_t> stateParameterIndex;  // by identifier
    std::unique_ptr<SavedParts> savedParts;
    std::shared_ptr<RestoreInbox> restoreInbox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainProcessor)
};
