/*
 * Streams live audio into a server file: a producer pushes blocks into a ring buffer, and the
 * stream's own thread packs and sends them. run() waits for startPosition, sends START and the
 * leading silence, then drains the ring until it is asked to finish, abort or exit. The two sides
 * meet in the FIFO and in gapFrames, which counts frames that found no room and holds the producer
 * back until silence has replaced them. A completed stream ends with END; one stopped or failed
 * after START ends with CANCEL.
 */
#include "AudioStreamSend.h"

#include "Transfers.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <random>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

int randomTransferId()
{
    std::random_device seed;
    std::mt19937 rng(seed());
    return std::uniform_int_distribution<int>(0, 2147483646)(rng);
}
} // namespace

// The buffer sizes depend on numChannels and sampleRate, so those two must stay declared before
// the buffers. Both are held at 1 or more, which keeps the sizes above zero. At 48000 Hz in stereo
// the FIFO has 96000 slots and the ring 192000 floats. The thread starts last, once everything it
// uses is built.
AudioStreamSend::AudioStreamSend(int rate, int channels, FileOutbox& o, std::function<void(int)> finished,
                                 const juce::String& path)
    : juce::Thread("AudioStreamSend"),
      transferId(randomTransferId()),
      serverPath(path),
      numChannels(juce::jmax(1, channels)),
      sampleRate(juce::jmax(1, rate)),
      outbox(o),
      onFinished(std::move(finished)),
      fifo(2 * sampleRate),
      ring((size_t) (2 * sampleRate) * (size_t) numChannels, 0.0f),
      readBlock((size_t) framesPerCall * (size_t) numChannels, 0.0f),
      silence((size_t) framesPerCall * (size_t) numChannels, 0.0f),
      words((size_t) framesPerCall * (size_t) numChannels, 0)
{
    log("audio stream send, id: " + juce::String(transferId) + ", start, file: " + serverPath);
    startThread();
}

// The thread must end here, while the members run() works on still exist.
AudioStreamSend::~AudioStreamSend()
{
    Transfers::stopThread(*this, "audio stream send, thread did not complete", stopLogAfterMs);
    log("audio stream send, id: " + juce::String(transferId) + ", complete");
}

//==============================================================================
void AudioStreamSend::addDroppedFrames(int numFrames) noexcept
{
    // Both push methods call this with whatever did not fit, which is usually 0.
    if (numFrames <= 0)
        return;
    droppedTotal.fetch_add(numFrames);
    // droppedTotal only grows and is for reporting, while gapFrames is taken back to 0 by the
    // thread. The release pairs with the thread's acquire: whoever sees the gap also sees the
    // frames written before it.
    gapFrames.fetch_add(numFrames, std::memory_order_release);
}

int AudioStreamSend::pushInterleaved(const float* frames, int numFrames) noexcept
{
    if (frames == nullptr || numFrames <= 0)
        return 0;
    // While a gap waits to be padded nothing is written, so the gap stays behind
    // everything the FIFO holds.
    if (gapFrames.load(std::memory_order_acquire) > 0)
    {
        addDroppedFrames(numFrames);
        return 0;
    }
    int start1, size1, start2, size2;
    // The free space may wrap round the end of the ring, hence two regions. With 512 frames
    // offered and 300 free, the two sizes add up to 300 and the other 212 become the gap.
    fifo.prepareToWrite(numFrames, start1, size1, start2, size2);
    const auto ch = (size_t) numChannels;
    if (size1 > 0)
        std::memcpy(ring.data() + (size_t) start1 * ch, frames, (size_t) size1 * ch * sizeof(float));
    if (size2 > 0)
        std::memcpy(ring.data() + (size_t) start2 * ch, frames + (size_t) size1 * ch, (size_t) size2 * ch * sizeof(float));
    fifo.finishedWrite(size1 + size2);
    addDroppedFrames(numFrames - size1 - size2);
    return size1 + size2;
}

void AudioStreamSend::pushAudio(const juce::AudioBuffer<float>& block) noexcept
{
    const int n = block.getNumSamples();
    if (n <= 0)
        return;
    if (gapFrames.load(std::memory_order_acquire) > 0)
    {
        addDroppedFrames(n);
        return;
    }
    int start1, size1, start2, size2;
    fifo.prepareToWrite(n, start1, size1, start2, size2);
    // A stream channel the block lacks is written as zeros, so a mono block in a stereo stream
    // fills the left channel only. Surplus block channels are ignored.
    const int available = juce::jmin(block.getNumChannels(), numChannels);
    const auto copy = [&](int ringStart, int blockStart, int count) {
        for (int i = 0; i < count; ++i)
        {
            float* frame = ring.data() + (size_t) (ringStart + i) * (size_t) numChannels;
            for (int c = 0; c < numChannels; ++c)
                frame[c] = c < available ? block.getSample(c, blockStart + i) : 0.0f;
        }
    };
    copy(start1, 0, size1);
    copy(start2, size1, size2);
    fifo.finishedWrite(size1 + size2);
    addDroppedFrames(n - size1 - size2);
}

//==============================================================================
bool AudioStreamSend::sendCommand(Cmd::cmd_e command, const juce::String& path, juce::int64 position)
{
    auto m = Transfers::command(transferId, path, command, 0, position);
    return command == Cmd::CANCEL_TRANSFER ? outbox.sendAhead(std::move(m)) : outbox.send(std::move(m));
}

bool AudioStreamSend::sendData(const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return true;
    return outbox.send(Transfers::data(transferId, data, (size_t) size));
}

bool AudioStreamSend::packFrames(const float* interleaved, int numFrames)
{
    // Zero frames is a normal call: run() makes it when a whole block was discarded through
    // dropFrames.
    if (numFrames <= 0)
        return true;
    // Copies the bit patterns without converting them, because the packer was opened for 32-bit
    // float data: 1.0f goes in as 0x3F800000, not as 1. At most framesPerCall frames fit into
    // words.
    std::memcpy(words.data(), interleaved, (size_t) numFrames * (size_t) numChannels * sizeof(float));
    return packer->pack(words.data(), numFrames);
}

bool AudioStreamSend::mustStop() const
{
    // A stream asked to finish drains what it holds even when its thread is told to
    // exit: the take is complete and the server keeps it.
    return threadShouldExit() && ! finishRequested.load();
}

bool AudioStreamSend::packSilence(juce::int64 numFrames)
{
    while (numFrames > 0 && ! mustStop())
    {
        const int n = (int) juce::jmin((juce::int64) framesPerCall, numFrames);
        if (! packFrames(silence.data(), n))
            return false;
        numFrames -= n;
    }
    // Also reached when the stream has to stop midway; that is no failure, so callers check
    // mustStop() themselves.
    return true;
}

void AudioStreamSend::finishOnMessageThread()
{
    // Set before the callback is posted, so the callback finds hasEnded() true. Callers set failed
    // before coming here for the same reason. The callback carries only copies, since the stream
    // may be gone when it runs.
    ended = true;
    if (! onFinished)
        return;
    auto finished = onFinished;
    const int id = transferId;
    juce::MessageManager::callAsync([finished, id] { finished(id); });
}

void AudioStreamSend::run()
{
    packer = std::make_unique<WavPackOutput>([this](const void* data, int size) { return sendData(data, size); });
    if (! packer->open(numChannels, sampleRate, 32, true))
    {
        log("audio stream send, id: " + juce::String(transferId) + ", packer refused: " + packer->error());
        packer.reset();
        return;
    }

    while (startPosition.load() < 0 && ! threadShouldExit())
    {
        if (abortRequested.load())
        {
            // The link went before the capture began: nothing was sent.
            log("audio stream send, id: " + juce::String(transferId) + ", aborted before its start: " + serverPath);
            packer.reset();
            failed = true;
            finishOnMessageThread();
            return;
        }
        if (finishRequested.load())
        {
            // Playback stopped before the capture began: nothing was sent.
            log("audio stream send, id: " + juce::String(transferId) + ", never started: " + serverPath);
            packer.reset();
            finishOnMessageThread();
            return;
        }
        juce::Thread::sleep(pollMs);
    }
    if (threadShouldExit())
    {
        packer.reset();
        return;
    }

    // The total length is not known while capturing, so the command carries the start position and
    // a total of 0.
    bool ok = sendCommand(Cmd::START_TRANSFER, serverPath, startPosition.load());
    ok = ok && packSilence(leadingSilence.load());

    while (ok && ! mustStop() && ! abortRequested.load())
    {
        // The gap must be read before the ready count. In the reverse order the producer could
        // fill the FIFO and open a gap between the two reads, and the silence would be packed
        // ahead of audio that came first.
        const auto gap = gapFrames.load(std::memory_order_acquire);
        const int ready = fifo.getNumReady();
        if (ready > 0)
        {
            const int h = juce::jmin(ready, framesPerCall);
            int start1, size1, start2, size2;
            // A read across the end of the ring comes in two parts: with 96000 slots, 4096 frames
            // from slot 94000 are 2000 frames and then 2096 from slot 0.
            fifo.prepareToRead(h, start1, size1, start2, size2);
            const auto ch = (size_t) numChannels;
            std::memcpy(readBlock.data(), ring.data() + (size_t) start1 * ch, (size_t) size1 * ch * sizeof(float));
            if (size2 > 0)
                std::memcpy(readBlock.data() + (size_t) size1 * ch, ring.data() + (size_t) start2 * ch,
                            (size_t) size2 * ch * sizeof(float));
            // The slots are given back before packing, so the producer can refill them while this
            // thread packs and sends.
            fifo.finishedRead(size1 + size2);

            int d = 0;
            // Takes up to one block off dropFrames. Another thread may change the value meanwhile,
            // so the exchange is retried with a fresh one, and d returns to 0 in case nothing is
            // left to discard. With 5000 to drop, a block of 4096 vanishes whole, and the next one
            // loses 904 and packs 3192.
            for (int want = dropFrames.load(); want > 0; want = dropFrames.load())
            {
                d = juce::jmin(want, h);
                if (dropFrames.compare_exchange_weak(want, want - d))
                    break;
                d = 0;
            }
            ok = packFrames(readBlock.data() + (size_t) d * ch, h - d);
        }
        else if (gap > 0)
        {
            // Everything before the gap is packed: the dropped frames follow as silence.
            juce::int64 frames = gapFrames.exchange(0);
            // Dropped frames belong to the timeline too, so a pending discard shortens the
            // silence: a gap of 1000 with 300 to discard leaves 700.
            for (int want = dropFrames.load(); want > 0 && frames > 0; want = dropFrames.load())
            {
                const int d = (int) juce::jmin((juce::int64) want, frames);
                if (dropFrames.compare_exchange_weak(want, want - d))
                {
                    frames -= d;
                    break;
                }
            }
            ok = packSilence(frames);
        }
        else if (finishRequested.load())
        {
            // Reached only with an empty FIFO and no gap, so a finish request does not cut off
            // buffered audio.
            break;
        }
        else if (! threadShouldExit())
        {
            juce::Thread::sleep(pollMs);
        }
    }

    // An abort is turned into a failure here, so that it takes the cancel path below and reports
    // its completion.
    if (abortRequested.load() && ok && ! mustStop())
    {
        // What the FIFO still holds never reaches the server: it counts as dropped.
        const int left = fifo.getNumReady();
        fifo.finishedRead(left);
        droppedTotal.fetch_add(left + gapFrames.exchange(0));
        ok = false;
    }

    const auto dropped = droppedTotal.load();
    if (dropped > 0)
        log("audio stream send, id: " + juce::String(transferId) + ", dropped frames: " + juce::String(dropped)
            + " (silence in their place)");

    if (ok && ! mustStop())
    {
        // The packer's last blocks must be queued before END. If either step fails, the stream
        // goes on to the cancel below.
        ok = packer->finish() && sendCommand(Cmd::END_TRANSFER, serverPath, 0);
        packer.reset();
        if (ok)
        {
            finishOnMessageThread();
            return;
        }
    }
    packer.reset();

    // Stopped before its end, or failed: the server is told to drop the file.
    outbox.dropFileData(transferId);
    // Goes ahead of the queue, and this transfer's waiting data was removed first, so none of it
    // can follow the cancel.
    sendCommand(Cmd::CANCEL_TRANSFER, serverPath, 0);
    // A stream that was merely told to exit arrives with ok still true and posts no completion.
    if (! ok)
    {
        failed = true;
        log("audio stream send, id: " + juce::String(transferId) + ", failed, cancelled: " + serverPath);
        finishOnMessageThread();
    }
    else
    {
        log("audio stream send, id: " + juce::String(transferId) + ", stopped, cancelled: " + serverPath);
    }
}
