/*
 * Each override has an empty body or returns a constant, so the class can be instantiated while
 * parameters or state attached to it change only through the test's own calls.
 */
#pragma once
// An audio processor that does nothing: a home for a value-tree state or for parameters
// in tests and benchmarks.
#include <juce_audio_processors/juce_audio_processors.h>

namespace pwtest
{
class BareProcessor : public juce::AudioProcessor
{
public:
    BareProcessor() = default;
    explicit BareProcessor(const BusesProperties& buses) : juce::AudioProcessor(buses) {}

    const juce::String getName() const override { return "BareProcessor"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    // Leaves the buffer as it came in: samples pass through unchanged and are not silenced.
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // One program, so that index 0 from getCurrentProgram() is in range.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    // Writes nothing to the block, so attached state is not saved through this call.
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};
} // namespace pwtest
