/*
 * Gives JUCE's device manager audio devices that are made from specs and need no hardware. A type
 * lists the names of its specs; when the manager or a selector asks for one, createDevice counts
 * the request, finds the spec by name and makes a device with its own copy of it. The device just
 * records what open, start and stop hand it. It never calls the audio callback for blocks, so a
 * test that wants audio has to pass the blocks itself.
 */
#pragma once
// A device type for the device selector's tests: devices described by a table (name,
// sample rates, buffer sizes, output channel names, own control panel), opened without
// hardware. It counts how often each device was made, so a test sees which devices the
// selector probed.
#include <juce_audio_devices/juce_audio_devices.h>

#include <map>
#include <utility>
#include <vector>

namespace pwtest
{
struct FakeDeviceSpec
{
    // Also the key createDevice searches by; if two specs share a name, the first one is used.
    juce::String name;
    // With an empty list the device can be made but open fails.
    juce::Array<double> rates;
    juce::StringArray outputs { "Out 1", "Out 2" };
    juce::StringArray inputs;
    // The first entry is the default size.
    juce::Array<int> bufferSizes { 256, 512 };
    bool controlPanel = false;
    bool creatable = true; // false: createDevice answers nothing
};

class FakeDevice : public juce::AudioIODevice
{
public:
    explicit FakeDevice(const FakeDeviceSpec& s, const juce::String& typeName)
        : juce::AudioIODevice(s.name, typeName), spec(s)
    {
    }

    juce::StringArray getOutputChannelNames() override { return spec.outputs; }
    juce::StringArray getInputChannelNames() override { return spec.inputs; }
    juce::Array<double> getAvailableSampleRates() override { return spec.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return spec.bufferSizes; }
    // An empty list still gives a usable size, 512.
    int getDefaultBufferSize() override { return spec.bufferSizes.isEmpty() ? 512 : spec.bufferSizes[0]; }

    // Takes rate and size as they come, without comparing them with the spec's lists. On failure
    // it returns a text and leaves the earlier state as it was; an empty string means success.
    juce::String open(const juce::BigInteger& ins, const juce::BigInteger& outs, double sampleRate, int bufferSize) override
    {
        if (spec.rates.isEmpty())
            return "no sample rate";
        activeInputs = ins;
        activeOutputs = outs;
        rate = sampleRate;
        size = bufferSize;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    // The callback hears about the start before it is stored, so isPlaying is still false during
    // audioDeviceAboutToStart. A null callback leaves the device not playing.
    void start(juce::AudioIODeviceCallback* cb) override
    {
        if (cb != nullptr)
            cb->audioDeviceAboutToStart(this);
        callback = cb;
    }
    // The pointer is cleared before the callback is told, so a second stop does nothing and no
    // callback is told twice.
    void stop() override
    {
        if (auto* cb = std::exchange(callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    bool hasControlPanel() const override { return spec.controlPanel; }

    // Sets the rate the device reports (a device may run at a rate it does not list).
    void forceRate(double r) { rate = r; }
    // Sets the block size the device announces.
    void forceBufferSize(int n) { size = n; }

private:
    // A copy, so the device does not depend on the type's table.
    FakeDeviceSpec spec;
    juce::BigInteger activeInputs, activeOutputs;
    double rate = 0.0;
    int size = 0;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    FakeDeviceType(const juce::String& typeName, std::vector<FakeDeviceSpec> devices)
        : juce::AudioIODeviceType(typeName), specs(std::move(devices))
    {
    }

    void scanForDevices() override { ++scans; }
    // Inputs give an empty list. For outputs even nameless and unmakeable specs are listed, which
    // keeps positions equal to those in specs.
    juce::StringArray getDeviceNames(bool wantInputs) const override
    {
        juce::StringArray names;
        if (!wantInputs)
            for (const auto& s : specs)
                names.add(s.name);
        return names;
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    // Answers -1 for no device and for a name that is not in the table.
    int getIndexOfDevice(juce::AudioIODevice* d, bool) const override
    {
        return d == nullptr ? -1 : getDeviceNames(false).indexOf(d->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // Counts before the search, so unknown and unmakeable names are counted as well. The caller
    // owns the device it gets.
    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String&) override
    {
        ++made[outputName];
        for (const auto& s : specs)
            if (s.name == outputName)
                return s.creatable ? new FakeDevice(s, getTypeName()) : nullptr;
        return nullptr;
    }

    // Uses find, since operator[] would add an entry and could not be used in a const method.
    int madeCount(const juce::String& name) const
    {
        const auto it = made.find(name);
        return it == made.end() ? 0 : it->second;
    }
    void resetCounts() { made.clear(); }

    int scans = 0;

private:
    std::vector<FakeDeviceSpec> specs;
    std::map<juce::String, int> made;
};
} // namespace pwtest
