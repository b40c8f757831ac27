/*
 * Simulates a stereo sound card with a thread. open() settles the format and builds the buffers
 * and pointer lists, start() hands a callback to the pacing loop in run(), and stop() takes it
 * back and waits for the loop to end. callbackLock guards the handover of the callback, while the
 * format and the buffers carry no lock, so open() stops the thread through close() before it
 * changes them. The device type at the end offers this one device under index 0.
 */
#include "SilentAudioDevice.h"

#include <cmath>

namespace
{
constexpr int channelCount = 2;
// Further behind than this, the pacing starts a new time line instead of catching up.
constexpr int maxBlocksBehind = 4;
} // namespace

SilentAudioDevice::SilentAudioDevice() : juce::AudioIODevice(deviceName, typeName), juce::Thread("Silent device") {}

// run() reads members of this class, so the thread has to end here, before they are destroyed.
SilentAudioDevice::~SilentAudioDevice()
{
    close();
}

juce::StringArray SilentAudioDevice::getOutputChannelNames()
{
    return { "Output 1", "Output 2" };
}

juce::StringArray SilentAudioDevice::getInputChannelNames()
{
    return { "Input 1", "Input 2" };
}

juce::Array<double> SilentAudioDevice::getAvailableSampleRates()
{
    return { 44100.0, 48000.0, 88200.0, 96000.0 };
}

juce::Array<int> SilentAudioDevice::getAvailableBufferSizes()
{
    return { 64, 128, 256, 480, 512, 1024, 2048 };
}

int SilentAudioDevice::getDefaultBufferSize()
{
    return defaultBufferSize;
}

// Values outside the offered lists are replaced, not refused: 22050 Hz with 300 samples opens as
// 48000 Hz with 512, and the empty result still means success. The real format is what
// getCurrentSampleRate() and getCurrentBufferSizeSamples() report.
juce::String SilentAudioDevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                     double sampleRate, int bufferSizeSamples)
{
    close();

    rate = getAvailableSampleRates().contains(sampleRate) ? sampleRate : 48000.0;
    blockSize = getAvailableBufferSizes().contains(bufferSizeSamples) ? bufferSizeSamples : defaultBufferSize;

    activeInputs = inputChannels.getBitRange(0, channelCount);
    activeOutputs = outputChannels.getBitRange(0, channelCount);

    const int ins = activeInputs.countNumberOfSetBits();
    const int outs = activeOutputs.countNumberOfSetBits();
    // Resizing may move the samples, so it comes before the pointers are taken. Each buffer keeps
    // at least one channel even when none is active; the pointer list is then empty.
    inputBuffer.setSize(juce::jmax(1, ins), blockSize);
    inputBuffer.clear();
    outputBuffer.setSize(juce::jmax(1, outs), blockSize);
    inputPointers.assign((size_t) ins, nullptr);
    outputPointers.assign((size_t) outs, nullptr);
    // The lists are packed: with just the second input active, ins is 1 and entry 0 points at
    // buffer channel 0.
    for (int i = 0; i < ins; ++i)
        inputPointers[(size_t) i] = inputBuffer.getReadPointer(i);
    for (int i = 0; i < outs; ++i)
        outputPointers[(size_t) i] = outputBuffer.getWritePointer(i);

    opened = true;
    return {};
}

void SilentAudioDevice::close()
{
    stop();
    opened = false;
}

bool SilentAudioDevice::isOpen()
{
    return opened;
}

void SilentAudioDevice::start(juce::AudioIODeviceCallback* newCallback)
{
    // Returning before stop() means that a null callback leaves one that is already playing
    // undisturbed.
    if (!opened || newCallback == nullptr)
        return;
    stop();

    // Runs before the callback is published and the thread starts, so its preparation is complete
    // when the first block arrives.
    newCallback->audioDeviceAboutToStart(this);
    {
        const juce::ScopedLock sl(callbackLock);
        callback = newCallback;
    }
    blocksDelivered = 0;
    startThread(juce::Thread::Priority::highest);
}

void SilentAudioDevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;
    {
        // Taking the lock waits out a block in progress; after that the loop finds null and calls
        // nobody. A second stop() also finds null here and reports no further stop.
        const juce::ScopedLock sl(callbackLock);
        old = callback;
        callback = nullptr;
    }
    stopThread(2000);
    if (old != nullptr)
        old->audioDeviceStopped();
}

bool SilentAudioDevice::isPlaying()
{
    return isThreadRunning();
}

juce::String SilentAudioDevice::getLastError()
{
    return {};
}

int SilentAudioDevice::getCurrentBufferSizeSamples()
{
    return blockSize;
}

double SilentAudioDevice::getCurrentSampleRate()
{
    return rate;
}

int SilentAudioDevice::getCurrentBitDepth()
{
    return 32;
}

juce::BigInteger SilentAudioDevice::getActiveOutputChannels() const
{
    return activeOutputs;
}

juce::BigInteger SilentAudioDevice::getActiveInputChannels() const
{
    return activeInputs;
}

int SilentAudioDevice::getOutputLatencyInSamples()
{
    return 0;
}

int SilentAudioDevice::getInputLatencyInSamples()
{
    return 0;
}

void SilentAudioDevice::run()
{
    const double blockMs = 1000.0 * blockSize / rate;
    const juce::AudioIODeviceCallbackContext context;
    double origin = juce::Time::getMillisecondCounterHiRes();
    juce::int64 block = 0;

    while (!threadShouldExit())
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        // Counting from origin instead of adding up sleeps keeps timing errors from piling up.
        // With 480 samples at 48000 Hz a block lasts 10 ms, so block 3 is due 30 ms after origin.
        const double due = origin + (double) block * blockMs;
        if (now < due)
        {
            // Rounded down so as not to oversleep: with 9.7 ms left it asks for 9 and checks
            // again, and a last fraction is waited as 1 ms so that the loop does not spin.
            wait(juce::jmax(1, (int) std::floor(due - now)));
            continue;
        }
        // At 10 ms per block, a delay of 35 ms is made up by running the due blocks back to back,
        // while 45 ms makes this block number 0 of a new line, with the next due 10 ms from now.
        if (now - due > maxBlocksBehind * blockMs)
        {
            origin = now;
            block = 0;
        }

        {
            const juce::ScopedLock sl(callbackLock);
            if (callback != nullptr)
            {
                for (auto* out : outputPointers)
                    juce::FloatVectorOperations::clear(out, blockSize);
                callback->audioDeviceIOCallbackWithContext(inputPointers.data(), (int) inputPointers.size(),
                                                           outputPointers.data(), (int) outputPointers.size(),
                                                           blockSize, context);
            }
        }
        // The input stays silent whatever a callback did with the pointers it was given
        // (the buffer's own clear() would trust its flag and skip the work).
        for (int ch = 0; ch < (int) inputPointers.size(); ++ch)
            juce::FloatVectorOperations::clear(inputBuffer.getWritePointer(ch), blockSize);
        ++block;
        ++blocksDelivered;
    }
}

//==============================================================================
SilentAudioDeviceType::SilentAudioDeviceType() : juce::AudioIODeviceType(SilentAudioDevice::typeName) {}

juce::StringArray SilentAudioDeviceType::getDeviceNames(bool) const
{
    return { SilentAudioDevice::deviceName };
}

int SilentAudioDeviceType::getDefaultDeviceIndex(bool) const
{
    return 0;
}

// Matches by class, so null and devices of another type give -1.
int SilentAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool) const
{
    return dynamic_cast<SilentAudioDevice*>(device) != nullptr ? 0 : -1;
}

bool SilentAudioDeviceType::hasSeparateInputsAndOutputs() const
{
    return false;
}

juce::AudioIODevice* SilentAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                        const juce::String& inputDeviceName)
{
    // An empty name counts as no preference; a different name on either side yields no device.
    const auto matches = [](const juce::String& name) { return name.isEmpty() || name == SilentAudioDevice::deviceName; };
    if (!matches(outputDeviceName) || !matches(inputDeviceName))
        return nullptr;
    return new SilentAudioDevice();
}
