#include "WavPackOutput.h"

#include <wavpack/wavpack.h>

WavPackOutput::WavPackOutput(BlockSink s) : sink(std::move(s)) {}

WavPackOutput::~WavPackOutput()
{
    close();
}

int WavPackOutput::blockOut(void* id, void* data, int32_t bcount)
{
    auto* self = static_cast<WavPackOutput*>(id);
    try
    {
        if (self->sink && self->sink(data, (int) bcount))
            return 1;
    }
    catch (...)
    {
    }
    self->sinkRefused = true;
    return 0;
}

bool WavPackOutput::open(int numChannels, int sampleRate, int bitsPerSample, bool isFloat)
{
    close();
    sinkRefused = false;
    context = WavpackOpenFileOutput(blockOut, this, nullptr);
    if (context == nullptr)
    {
        lastError = "the packer could not be made";
        return false;
    }

    WavpackConfig config {};
    config.num_channels = numChannels;
    config.sample_rate = sampleRate;
    config.bits_per_sample = isFloat ? 32 : bitsPerSample;
    config.bytes_per_sample = isFloat ? 4 : (bitsPerSample + 7) / 8;
    config.float_norm_exp = isFloat ? 127 : 0;
    if (WavpackSetConfiguration64(context, &config, -1, nullptr) != 0 && WavpackPackInit(context) != 0)
        return true;
    noteError();
    close();
    return false;
}

bool WavPackOutput::pack(juce::int32* interleaved, int numFrames)
{
    if (context == nullptr || sinkRefused)
        return false;
    if (numFrames <= 0)
        return true;
    if (WavpackPackSamples(context, interleaved, (uint32_t) numFrames) != 0 && ! sinkRefused)
        return true;
    noteError();
    return false;
}

void WavPackOutput::noteError()
{
    if (sinkRefused)
        lastError = "the send queue refused a block";
    else if (context != nullptr)
        lastError = juce::String(WavpackGetErrorMessage(context));
    else
        lastError = "no packer";
}

bool WavPackOutput::finish()
{
    if (context == nullptr)
        return false;
    const bool flushed = ! sinkRefused && WavpackFlushSamples(context) != 0 && ! sinkRefused;
    if (! flushed)
        noteError();
    close();
    return flushed;
}

void WavPackOutput::close()
{
    if (context != nullptr)
        WavpackCloseFile(context);
    context = nullptr;
}

juce::String WavPackOutput::error() const
{
    return lastError;
}
