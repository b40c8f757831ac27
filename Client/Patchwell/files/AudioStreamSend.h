#pragma once
// One live capture: the audio of one source (the DAW input or a companion track)
// streamed into a new server file while the DAW plays. The producer (the audio thread,
// or the companion-source thread) pushes blocks into a two-second lock-free FIFO
// without allocating or locking; the stream's own thread waits for the start
// position, packs 32-bit float WavPack and sends AUDIO_FILE_CMD start, one
// AUDIO_FILE_DATA per block and AUDIO_FILE_CMD end.
//
// Frames that do not fit into a full FIFO are not lost from the timeline: the stream
// counts them and puts as many frames of silence where they were, so what follows
// keeps its timing. A stream stopped while it still records (destroyed, or its link
// refusing a message) sends CANCEL instead of END; one destroyed while it drains after
// its finish request writes what it holds and ends with END, so the take is kept.
//
// One producer per stream. The control fields are atomics that other threads set.
#include "FileLink.h"
#include "WavPackOutput.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AudioStreamSend : public juce::Thread
{
public:
    using Cmd = ClientAudio::msg_audio_file_cmd;

    static constexpr int framesPerCall = 4096;
    static constexpr int pollMs = 10;
    static constexpr int stopLogAfterMs = 1000;

    // Starts the thread at once. onFinished runs on the message thread with the
    // transfer id once the stream has ended by itself (end sent, or failed), or after
    // it drained and sent its end while being destroyed; not when it is stopped.
    AudioStreamSend(int sampleRate, int numChannels, FileOutbox& outbox, std::function<void(int)> onFinished,
                    const juce::String& serverPath);

    // Asks the thread to exit and waits until it has (never frees a running thread).
    // A stream that was asked to finish drains first and ends with END.
    ~AudioStreamSend() override;

    // Producer: copies the block's first numChannels channels into the FIFO. Never
    // blocks, allocates or locks; what does not fit becomes silence in the file.
    void pushAudio(const juce::AudioBuffer<float>& block) noexcept;
    // The same for interleaved frames of numChannels channels; returns the frames
    // that went into the FIFO (the rest counted as dropped).
    int pushInterleaved(const float* frames, int numFrames) noexcept;
    // Frames the producer could not deliver at all: silence in their place.
    void addDroppedFrames(int numFrames) noexcept;

    void run() override;

    bool sendCommand(Cmd::cmd_e command, const juce::String& path, juce::int64 position);
    bool sendData(const void* data, int size);

    // Frames dropped so far (padded with silence in the file).
    juce::int64 getDroppedFrames() const noexcept { return droppedTotal.load(); }
    // Whether the stream ended by itself after its end message, or failed.
    bool hasEnded() const noexcept { return ended.load(); }
    bool hasFailed() const noexcept { return failed.load(); }
    // Nothing buffered and no gap waiting to be padded: the thread has caught up.
    bool isDrained() const noexcept { return fifo.getNumReady() == 0 && gapFrames.load() == 0; }

    const int transferId;
    const juce::String serverPath;
    const int numChannels;
    const int sampleRate;

    // DAW sample position at which the file begins; -1 until set (the thread waits).
    std::atomic<juce::int64> startPosition { -1 };
    // Frames still to discard from the front of the buffered audio.
    std::atomic<int> dropFrames { 0 };
    // Frames of silence at the start of the file.
    std::atomic<int> leadingSilence { 0 };
    // End the file once the buffer is empty.
    std::atomic<bool> finishRequested { false };

    // The link to the server is gone: the stream ends as failed at once (what it still
    // buffers is dropped and counted, the server is told to drop the file) and reports
    // through its completion like any failure. Any thread; never blocks.
    void abort() noexcept { abortRequested = true; }
    bool isAborted() const noexcept { return abortRequested.load(); }

private:
    // Packs the next frames (interleaved, numChannels each); false when packing or
    // sending failed.
    bool packFrames(const float* interleaved, int numFrames);
    bool packSilence(juce::int64 numFrames);
    // Told to exit before it was asked to finish: nothing more is packed.
    bool mustStop() const;
    void finishOnMessageThread();

    FileOutbox& outbox;
    std::function<void(int)> onFinished;

    juce::AbstractFifo fifo;
    std::vector<float> ring;      // fifo's frames, interleaved
    std::vector<float> readBlock; // the thread's own
    std::vector<float> silence;   // framesPerCall frames of zeros

    // Frames dropped since the last padding; while above 0 the producer writes nothing,
    // so the gap always follows what the FIFO holds.
    std::atomic<juce::int64> gapFrames { 0 };
    std::atomic<juce::int64> droppedTotal { 0 };
    std::atomic<bool> ended { false }, failed { false };
    std::atomic<bool> abortRequested { false };

    std::unique_ptr<WavPackOutput> packer; // the thread's own
    std::vector<juce::int32> words;        // the thread's own: packer input

    JUCE_DECLARE_NON_COPYABLE(AudioStreamSend)
};
