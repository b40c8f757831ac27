/*
 * Reads a local audio file on its own thread, packs it block by block and queues the result for
 * the server between a START and an END command. run() opens the reader and calls packFile(),
 * which opens the packer, sends START and then loops over read, interleave and pack, with the
 * packed blocks coming back through sendData(). Failures meet in fail(), which cancels a transfer
 * that had started. The outcome is settled before the completion is posted, and the atomic
 * counters let other threads follow the progress.
 */
#include "AudioFileSend.h"

#include "Transfers.h"
#include "WavPackOutput.h"

#include <vector>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

// Prints six decimals, then strips the zeros and after them a bare point: 12.5 becomes "12.500000"
// and then "12.5", while 40 goes through "40." to "40". The zeros must go first, or the point
// would not be at the end.
juce::String shortNumber(float value)
{
    return juce::String(value, 6).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}
} // namespace

// A local path that is not absolute becomes an empty File, which run() reports as unreadable.
// rawFileSize is taken from localFile, so localFile has to stay declared before it in the class.
// The thread starts in the body, when the members it uses exist.
AudioFileSend::AudioFileSend(int id, const juce::String& local, const juce::String& path, FileOutbox& o, FileHost& h,
                             std::function<void(int)> finished)
    : juce::Thread(path.isNotEmpty() ? path : juce::String("AudioFileSend")),
      transferId(id),
      localFile(juce::File::isAbsolutePath(local) ? juce::File(local) : juce::File()),
      serverPath(path),
      rawFileSize(localFile.getSize()),
      outbox(o),
      host(h),
      onFinished(std::move(finished))
{
    log("audio file send, id: " + juce::String(transferId) + ", start, file: " + serverPath);
    startThread();
}

AudioFileSend::~AudioFileSend()
{
    Transfers::stopThread(*this, "audio file send, thread did not complete", stopLogAfterMs);
    log("audio file send, id: " + juce::String(transferId) + ", complete");
}

bool AudioFileSend::sendCommand(Cmd::cmd_e command, const juce::String& path, juce::int64 totalFrames)
{
    auto m = Transfers::command(transferId, path, command, totalFrames);
    return command == Cmd::CANCEL_TRANSFER ? outbox.sendAhead(std::move(m)) : outbox.send(std::move(m));
}

bool AudioFileSend::sendData(const void* data, int size)
{
    // An empty block counts as success, because false would make the packer's caller fail the
    // transfer. bytesSent grows only after the outbox took the block.
    if (data == nullptr || size <= 0)
        return true;
    if (! outbox.send(Transfers::data(transferId, data, (size_t) size)))
        return false;
    bytesSent += size;
    return true;
}

void AudioFileSend::fail(const juce::String& why)
{
    log("audio file send, id: " + juce::String(transferId) + ", failed (" + why + "): " + serverPath);
    failure = why;
    // Nothing of a failed transfer may reach the server behind its cancel. A transfer
    // whose start never went out is unknown to the server: a cancel naming its path
    // would reach the file already there (the one an overwrite was to replace).
    if (startSent.load())
    {
        outbox.dropFileData(transferId);
        sendCommand(Cmd::CANCEL_TRANSFER, serverPath, 0);
    }
    // Set after the failure text is written, so a thread that sees the failed outcome can read the
    // reason.
    outcome = Outcome::failed;
}

void AudioFileSend::run()
{
    try
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(localFile == juce::File() ? nullptr
                                                                                  : formats.createReaderFor(localFile));
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        bytesSent = 0;

        if (reader == nullptr)
            fail("cannot read the file as audio");
        else if (packFile(*reader))
        {
            // packFile() also returns true when it was interrupted, so the exit request is checked
            // before END. Without this check a partly packed file would be declared complete.
            if (threadShouldExit())
            {
                outcome = Outcome::stopped;
            }
            else if (! sendCommand(Cmd::END_TRANSFER, serverPath, reader->lengthInSamples))
            {
                fail("end refused");
            }
            else
            {
                outcome = Outcome::finished;
                // Share of the file size saved by packing: 1000000 bytes sent as 600000 gives 40.
                // A source that was already compressed can grow and give a negative figure. An
                // empty or missing size gives 0 instead of a division by zero.
                const float reduction = rawFileSize > 0 ? (float) (rawFileSize - bytesSent.load()) / (float) rawFileSize
                                                              * 100.0f
                                                        : 0.0f;
                const float seconds = (float) ((juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0);
                log("audio file send, id: " + juce::String(transferId) + ", reduction: " + shortNumber(reduction)
                    + " percent, dur: " + shortNumber(seconds) + " seconds");
            }
        }
        else if (outcome.load() == Outcome::running)
        {
            outcome = threadShouldExit() ? Outcome::stopped : Outcome::failed;
        }
    }
    catch (const std::exception& e)
    {
        fail(juce::String("exception: ") + e.what());
    }
    catch (...)
    {
        fail("exception");
    }

    // By now the reader is gone and the outcome is set. The posted work holds copies of the
    // callback and the id rather than this object, which may be destroyed before the work runs.
    if (onFinished)
    {
        auto finished = onFinished;
        const int id = transferId;
        try
        {
            host.post([finished, id] { finished(id); });
        }
        catch (...)
        {
            log("audio file send, id: " + juce::String(id) + ", completion not posted");
        }
    }
}

bool AudioFileSend::packFile(juce::AudioFormatReader& reader)
{
    const int channels = (int) reader.numChannels;
    const bool isFloat = reader.usesFloatingPointData;
    const int bits = isFloat ? 32 : (int) reader.bitsPerSample;
    const juce::int64 length = juce::jmax((juce::int64) 0, reader.lengthInSamples);
    if (channels < 1 || bits < 1 || bits > 32 || reader.sampleRate < 1.0)
    {
        fail("unsupported format: " + juce::String(channels) + " channels, " + juce::String(bits) + " bits");
        return false;
    }

    // A block the outbox refuses goes back to the packer as false, so a refused send surfaces as a
    // failed pack() or finish().
    WavPackOutput packer([this](const void* data, int size) { return sendData(data, size); });
    // Opened before START is sent: if the format is refused here, startSent is still false and
    // fail() has nothing to cancel.
    if (! packer.open(channels, (int) reader.sampleRate, bits, isFloat))
    {
        fail("packer refused the format: " + packer.error());
        return false;
    }

    if (! sendCommand(Cmd::START_TRANSFER, serverPath, length))
    {
        fail("start refused");
        return false;
    }
    startSent = true;

    // One reading buffer per channel and one interleaved buffer, sized once.
    std::vector<std::vector<int>> planar((size_t) channels, std::vector<int>((size_t) framesPerCall));
    // These pointers stay valid because the planar buffers are not resized after this point.
    std::vector<int*> dest((size_t) channels);
    for (int c = 0; c < channels; ++c)
        dest[(size_t) c] = planar[(size_t) c].data();
    std::vector<juce::int32> interleaved((size_t) framesPerCall * (size_t) channels);
    // The reader delivers integer samples in the top bits of 32, while the packer gets them in the
    // low bits. A 16-bit sample of 1000 arrives as 65536000, and shifting by 16 gives 1000 again.
    // Float samples arrive as raw bit patterns, so they must not be shifted.
    const int shift = isFloat ? 0 : 32 - bits;

    juce::int64 position = 0;
    while (position < length)
    {
        if (threadShouldExit())
            break;
        // The last round takes what is left: 10000 frames go as 4096, 4096 and 1808.
        const int n = (int) juce::jmin((juce::int64) framesPerCall, length - position);
        // Keeps a fast disk from filling the outbox faster than the link empties it. Testing for
        // exit here lets a stop take effect even while the queue does not shrink.
        while (outbox.queuedCount() > backOffAbove && ! threadShouldExit())
            juce::Thread::sleep(backOffMs);
        if (threadShouldExit())
            break;

        if (! reader.read(dest.data(), channels, position, n, true))
        {
            packer.close();
            fail("read error at frame " + juce::String(position));
            return false;
        }
        // Frame by frame, channel by channel: in stereo, frame 2 of channel 1 lands at index 2 * 2
        // + 1 = 5.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) i * (size_t) channels + (size_t) c] = planar[(size_t) c][(size_t) i] >> shift;

        if (! packer.pack(interleaved.data(), n))
        {
            packer.close();
            fail("packing failed: " + packer.error());
            return false;
        }
        position += n;
        framesSent = position;
    }

    if (threadShouldExit())
    {
        // Nothing more of a stopped transfer goes out.
        packer.close();
        // True means only that nothing failed; run() tests the exit request again and records the
        // transfer as stopped.
        return true;
    }
    // Blocks the packer still holds have to be queued before run() sends END behind them.
    if (! packer.finish())
    {
        fail("packing failed: " + packer.error());
        return false;
    }
    return true;
}
