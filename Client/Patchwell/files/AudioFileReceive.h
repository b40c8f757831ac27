#pragma once
// One download being received: joins the WavPack stream's pieces, cuts whole frames,
// decodes them and appends the samples to a local audio file whose format follows the
// file name's extension (WAV or AIFF). The samples go into a hidden partial file beside
// the target; destroying the receive finishes it and, when it is complete, moves it
// over the target. A file that ends short of its announced length, fails or is
// abandoned is deleted, and an earlier local copy of the target stays as it was.
//
// Not thread-safe: the owner (CFSMgr) uses it under its lock.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

class AudioFileReceive
{
public:
    // Largest WavPack block and frame accepted; anything bigger is not a stream we can
    // take and counts as an invalid stream.
    static constexpr juce::uint32 maxBlockBytes = 16u * 1024u * 1024u;
    static constexpr juce::int64 maxFrameBytes = 64 * 1024 * 1024;
    // Largest frame unpacked, in samples over all channels (32-bit words).
    static constexpr juce::uint64 maxFrameWords = 16u * 1024u * 1024u;

    // totalFrames: the announced length in sample frames; 0 or less when unknown.
    AudioFileReceive(const juce::String& localPath, juce::int64 timeReference, juce::int64 totalFrames);
    ~AudioFileReceive();

    // Appends the next piece of the stream and decodes every frame it completes.
    // Throws std::runtime_error when the bytes are not a WavPack stream.
    void append(const void* data, size_t numBytes);

    // Decodes every complete frame in the buffer (throws like append).
    void decodeBuffered();

    // Decodes one frame (a run of blocks ending with the final-block flag) and writes
    // its samples.
    void decodeFrame(const void* data, int size);

    // Opens the partial file and makes the writer for the stream's format.
    void createWriter();

    // The transfer will not complete (timed out): the partial file is deleted at the end.
    void abandon() noexcept { abandoned = true; }

    // The hidden file the samples are written to until the transfer completes.
    static juce::File partialFileFor(const juce::File& target);

    juce::File localFile;
    bool failed = false;
    juce::MemoryBlock buffer;
    juce::int64 bufferedBytes = 0;
    int sampleRate = 0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::int64 timeReference = 0;
    juce::int64 totalFrames = 0;
    juce::int64 framesWritten = 0;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatWriter> writer;

private:
    void writeSamples(const juce::int32* interleaved, int frameChannels, int numFrames);

    juce::File partFile;             // where the samples go until the end
    bool fileOpened = false;         // this receive opened (and so emptied) the partial file
    bool abandoned = false;
    bool formatChangeLogged = false; // a frame of another format was reported

    JUCE_DECLARE_NON_COPYABLE(AudioFileReceive)
};
