#pragma once
// A WavPack packer whose blocks go to a callback, one call per block: the lossless
// encoder of uploads and capture streams. Integer samples are handed over
// right-justified in 32-bit words, floats as their bit patterns.
//
// The callback runs inside the library: it must not throw; returning false makes the
// packer fail, and pack or finish then return false.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

struct WavpackContext;

class WavPackOutput
{
public:
    using BlockSink = std::function<bool(const void* data, int size)>;

    explicit WavPackOutput(BlockSink sink);
    ~WavPackOutput();

    // Lossless, default block size, length unknown. False when the library refuses.
    bool open(int numChannels, int sampleRate, int bitsPerSample, bool isFloat);
    // Packs numFrames interleaved frames.
    bool pack(juce::int32* interleaved, int numFrames);
    // Flushes what is buffered (emitting its blocks) and closes.
    bool finish();
    // Closes without flushing.
    void close();

    // Why the last open, pack or finish failed.
    juce::String error() const;

private:
    static int blockOut(void* id, void* data, int32_t bcount);
    void noteError();

    BlockSink sink;
    WavpackContext* context = nullptr;
    bool sinkRefused = false;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE(WavPackOutput)
};
