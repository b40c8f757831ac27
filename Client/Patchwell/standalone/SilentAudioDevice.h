#pragma once
// A device type of our own for machines without sound hardware (build machines,
// containers, a desktop with its audio stack gone): one device with two inputs and two
// outputs that plays nowhere and records silence. A thread of its own calls the
// device callback once per block, paced by the clock at the chosen sample rate and
// block size, so the processor runs as it would on a real card.
//
//   SilentAudioDeviceType   type name "Silent", device "Silent Output"; inputs and
//                           outputs are one device (no separate lists).
//   SilentAudioDevice       rates 44100, 48000, 88200 and 96000 Hz, buffer sizes 64 to
//                           2048 (default 512), no control panel. start() calls the
//                           callback's audioDeviceAboutToStart on the calling thread,
//                           stop() its audioDeviceStopped after the last block.
//
// The pacing thread keeps to its own time line (block n is due n × size / rate after
// the start) and does not catch up in a burst after a stall: when it falls more than
// a few blocks behind, it starts a new time line from now. It allocates nothing while
// it runs; the buffers are made in open().
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

class SilentAudioDevice : public juce::AudioIODevice, private juce::Thread
{
public:
    static constexpr const char* typeName = "Silent";
    static constexpr const char* deviceName = "Silent Output";
    static constexpr int defaultBufferSize = 512;

    SilentAudioDevice();
    ~SilentAudioDevice() override;

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;

    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;

    // Blocks delivered since the last start (any thread).
    juce::int64 getBlocksDelivered() const noexcept { return blocksDelivered.load(); }

private:
    void run() override;

    bool opened = false;
    double rate = 48000.0;
    int blockSize = defaultBufferSize;
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioBuffer<float> inputBuffer, outputBuffer;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;

    juce::CriticalSection callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
    std::atomic<juce::int64> blocksDelivered { 0 };
};

class SilentAudioDeviceType : public juce::AudioIODeviceType
{
public:
    SilentAudioDeviceType();

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;
};
