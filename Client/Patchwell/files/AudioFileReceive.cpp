/*
 * Turns WavPack bytes arriving in arbitrary pieces into an audio file on disk. append collects
 * bytes, decodeBuffered cuts off each complete frame, decodeFrame unpacks it, and writeSamples
 * converts the words to what the writer takes. The first frame that opens and has channels fixes
 * the format and creates the writer, so nothing touches the disk before then. The failed flag
 * stops all further decoding, and the destructor alone decides from it, abandoned and the frame
 * counts whether the partial file is moved into place or deleted.
 */
#include "AudioFileReceive.h"

#include <wavpack/wavpack.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

// One exception serves a wrong magic, a block size out of range and an overlong frame.
[[noreturn]] void throwInvalidStream()
{
    throw std::runtime_error("WavPackStreamDecoder: invalid block magic \xe2\x80\x94 not a WavPack stream");
}

// Byte offsets inside a WavPack block header.
constexpr int blockHeaderBytes = 32;
constexpr int sizeFieldOffset = 4;
constexpr int flagsOffset = 24;
constexpr juce::uint32 finalBlockFlag = 0x1000;

// Closes a decoder however the frame's decoding ends.
struct DecoderCloser
{
    void operator()(WavpackContext* c) const noexcept { WavpackCloseFile(c); }
};
using Decoder = std::unique_ptr<WavpackContext, DecoderCloser>;
}

// A path that is not absolute gives an empty file, which createWriter later refuses. partFile is
// built from localFile, so localFile must stay declared first.
AudioFileReceive::AudioFileReceive(const juce::String& localPath, juce::int64 timeRef, juce::int64 total)
    : localFile(juce::File::isAbsolutePath(localPath) ? juce::File(localPath) : juce::File()),
      timeReference(timeRef),
      totalFrames(total),
      partFile(partialFileFor(localFile))
{
    formats.registerBasicFormats();
    log("audio file receive, start: " + localPath);
}

// "take.wav" becomes ".take.wav.part" in the same folder.
juce::File AudioFileReceive::partialFileFor(const juce::File& target)
{
    if (target == juce::File())
        return {};
    return target.getSiblingFile("." + target.getFileName() + ".part");
}

AudioFileReceive::~AudioFileReceive()
{
    // The writer completes the file's headers when it goes.
    writer.reset();

    const auto path = localFile.getFullPathName();
    const auto discard = [&](const juce::String& what) {
        // Deletes the partial file only if this receive opened it, so a file of that name left by
        // something else is not touched.
        if (fileOpened)
        {
            log("audio file receive, " + what + ", deleting: " + path);
            partFile.deleteFile();
        }
        else
        {
            log("audio file receive, " + what + ", nothing written: " + path);
        }
    };

    // With 48000 frames announced and 47000 written the file is discarded. A total of 0 or less
    // skips this test, leaving the two flags to decide.
    if (totalFrames > 0 && framesWritten < totalFrames)
        discard("partial upload (" + juce::String(framesWritten) + "/" + juce::String(totalFrames) + " samples)");
    else if (failed)
        discard("failed");
    else if (abandoned)
        discard("abandoned");
    else if (! fileOpened)
        log("audio file receive, complete, no audio: " + path);
    else if (! partFile.moveFileTo(localFile))
    {
        log("audio file receive, cannot move into place: " + path);
        partFile.deleteFile();
    }
    else
        log("audio file receive, complete: " + path);
}

void AudioFileReceive::append(const void* data, size_t numBytes)
{
    if (failed || numBytes == 0)
        return;
    buffer.append(data, numBytes);
    bufferedBytes = (juce::int64) buffer.getSize();
    decodeBuffered();
}

void AudioFileReceive::decodeBuffered()
{
    while (! failed)
    {
        if (bufferedBytes < blockHeaderBytes)
            return;

        const auto* bytes = static_cast<const juce::uint8*>(buffer.getData());
        juce::int64 offset = 0;
        // Walks block by block until one carries the final flag. Returning early leaves the buffer
        // untouched, so the next append starts again from the frame's first block.
        for (;;)
        {
            const auto* block = bytes + offset;
            if (std::memcmp(block, "wvpk", 4) != 0)
                throwInvalidStream();
            const auto blockSize = juce::ByteOrder::littleEndianInt(block + sizeFieldOffset);
            // The size counts the bytes after the first eight; a block holds at least
            // its header.
            if (blockSize < (juce::uint32) (blockHeaderBytes - 8) || blockSize > maxBlockBytes)
                throwInvalidStream();
            // A size field of 1000 means 1008 bytes in all; with 900 buffered, the block has to
            // wait for more data.
            if (bufferedBytes - offset < (juce::int64) blockSize + 8)
                return;
            const auto flags = juce::ByteOrder::littleEndianInt(block + flagsOffset);
            offset += (juce::int64) blockSize + 8;
            if ((flags & finalBlockFlag) != 0)
                break;
            // Checked after each non-final block, so a run that never sets the final flag ends in
            // an exception instead of growing the buffer without end.
            if (offset > maxFrameBytes)
                throwInvalidStream();
            if (bufferedBytes - offset < blockHeaderBytes)
                return;
        }

        // bytes points into the buffer, so the frame is decoded before anything is removed. The
        // frame is then dropped from the buffer even if decodeFrame skipped it.
        decodeFrame(bytes, (int) offset);

        if (offset >= bufferedBytes)
        {
            buffer.reset();
            bufferedBytes = 0;
        }
        else
        {
            buffer.removeSection(0, (size_t) offset);
            bufferedBytes = (juce::int64) buffer.getSize();
        }
    }
}

// A frame that is skipped here does not set failed, but adds nothing to framesWritten, so it
// counts towards a short file when a length was announced.
void AudioFileReceive::decodeFrame(const void* data, int size)
{
    char error[256] = {};
    // OPEN_NORMALIZE asks for float samples scaled to the range of -1 to 1, which the integer
    // conversion in writeSamples builds on.
    Decoder decoder(WavpackOpenRawDecoder(const_cast<void*>(data), size, nullptr, 0, 0, error, OPEN_NORMALIZE, 0));
    if (decoder == nullptr)
    {
        log("audio file receive, error, WavpackOpenRawDecoder failed: " + juce::String(error));
        return;
    }

    auto* wpc = decoder.get();
    const int frameRate = (int) WavpackGetSampleRate(wpc);
    const int frameChannels = WavpackGetNumChannels(wpc);
    const int frameBits = WavpackGetBitsPerSample(wpc);
    const bool frameFloat = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;

    if (writer == nullptr)
    {
        if (frameChannels < 1)
        {
            log("audio file receive, error, frame without channels: " + localFile.getFullPathName());
            return;
        }
        sampleRate = frameRate;
        numChannels = frameChannels;
        bitsPerSample = frameBits;
        isFloat = frameFloat;
        createWriter();
        if (failed)
            return;
    }
    else if (frameChannels != numChannels || frameBits != bitsPerSample || frameFloat != isFloat
             || frameRate != sampleRate)
    {
        // The file's format was fixed by the first frame; a frame of another format
        // cannot go into it.
        if (! formatChangeLogged)
        {
            formatChangeLogged = true;
            log("audio file receive, frame format differs from the stream's, skipping such frames: "
                + localFile.getFullPathName());
        }
        return;
    }

    const auto n = WavpackGetNumSamplesInFrame(wpc);
    // WavPack gives -1 for an unknown sample count, which would otherwise be taken as a huge
    // length.
    if (n == 0 || n == (uint32_t) -1)
        return;
    // The count is per channel: a stereo frame may hold 8388608 samples, a mono frame twice that.
    // The product is taken in 64 bits so that it cannot wrap.
    if ((juce::uint64) n * (juce::uint64) frameChannels > maxFrameWords)
    {
        log("audio file receive, error, frame too long (" + juce::String((juce::int64) n)
            + " samples), skipped: " + localFile.getFullPathName());
        return;
    }

    std::vector<int32_t> words((size_t) n * (size_t) frameChannels);
    const auto got = WavpackUnpackSamples(wpc, words.data(), n);
    decoder.reset();
    if (got == 0)
        return;

    writeSamples(words.data(), frameChannels, (int) juce::jmin(got, n));
}

void AudioFileReceive::writeSamples(const juce::int32* interleaved, int frameChannels, int numFrames)
{
    std::vector<juce::int32> planar((size_t) numFrames * (size_t) frameChannels);
    // JUCE writers take one pointer per channel and a null pointer after the last, hence the extra
    // element.
    std::vector<const int*> channels((size_t) frameChannels + 1, nullptr);
    for (int c = 0; c < frameChannels; ++c)
        channels[(size_t) c] = planar.data() + (size_t) c * (size_t) numFrames;

    const bool floatWriter = writer->isFloatingPoint();
    const auto at = [&](int c, int i) -> juce::int32& { return planar[(size_t) c * (size_t) numFrames + (size_t) i]; };

    for (int i = 0; i < numFrames; ++i)
    {
        for (int c = 0; c < frameChannels; ++c)
        {
            const auto word = interleaved[(size_t) i * (size_t) frameChannels + (size_t) c];
            auto& out = at(c, i);
            if (isFloat)
            {
                if (floatWriter)
                {
                    out = word; // the float's bit pattern, as the writer expects
                }
                else
                {
                    float f;
                    std::memcpy(&f, &word, sizeof(f));
                    // 0.5 becomes 1073741824. Full scale 1.0 would give 2147483648, one more than
                    // the type holds, so it is limited to 2147483647.
                    out = (juce::int32) juce::jlimit(-2147483648.0, 2147483647.0, (double) f * 2147483648.0);
                }
            }
            else if (floatWriter)
            {
                // A 16-bit word of 16384 is divided by 32768 and gives 0.5.
                const float f = (float) ((double) word / (double) (1LL << (bitsPerSample - 1)));
                std::memcpy(&out, &f, sizeof(f));
            }
            else
            {
                // Integer writers expect samples in the top bits of 32: a 16-bit 1 is shifted by
                // 16 to 65536. Shifting as unsigned keeps negative words well defined.
                out = (juce::int32) ((juce::uint32) word << (32 - bitsPerSample));
            }
        }
    }

    if (! writer->write(channels.data(), numFrames))
    {
        log("audio file receive, write failed: " + localFile.getFullPathName());
        failed = true;
        return;
    }
    // Counted only after a successful write, since the destructor compares this with the announced
    // total.
    framesWritten += numFrames;
}

void AudioFileReceive::createWriter()
{
    const auto path = localFile.getFullPathName();
    const auto extension = localFile.getFileExtension();
    // Looked up before any file is opened, so an unknown extension leaves the disk as it was.
    auto* format = formats.findFormatForFileExtension(extension);
    if (format == nullptr)
    {
        log("audio file receive, no format for extension '" + extension + "': " + path);
        failed = true;
        return;
    }

    if (partFile == juce::File())
    {
        log("audio file receive, cannot create output file: " + path);
        failed = true;
        return;
    }
    auto out = std::make_unique<juce::FileOutputStream>(partFile, 32768);
    // JUCE opens an existing file for appending, so a leftover partial file is rewound and emptied
    // first.
    if (out->failedToOpen() || ! out->setPosition(0) || out->truncate().failed())
    {
        log("audio file receive, cannot create output file: " + path);
        failed = true;
        return;
    }
    fileOpened = true;

    juce::StringPairArray metadata;
    metadata.set("bwav time reference", juce::String(timeReference));

    // The writer takes over the stream only on success, so out keeps ownership until the result is
    // known.
    writer.reset(format->createWriterFor(out.get(), (double) sampleRate, (unsigned int) numChannels, bitsPerSample,
                                         metadata, 0));
    if (writer == nullptr)
    {
        log("audio file receive, format '" + format->getFormatName() + "' can't write " + juce::String(bitsPerSample)
            + "-bit / " + juce::String(sampleRate) + " Hz: " + path);
        // The stream is closed before its file is deleted, and clearing fileOpened tells the
        // destructor there is nothing left to remove.
        out.reset();
        partFile.deleteFile();
        fileOpened = false;
        failed = true;
        return;
    }
    out.release(); // the writer owns the stream now
}
