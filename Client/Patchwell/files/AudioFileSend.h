#pragma once
// One upload: a thread that reads a local audio file, packs it losslessly with WavPack
// and hands the result to the outbox as AUDIO_FILE_CMD start, one AUDIO_FILE_DATA per
// packed block and AUDIO_FILE_CMD end. The thread never takes the file manager's lock;
// when it ends it posts its completion to the owner's work queue.
//
// A file that cannot be opened or packed, or a send the outbox refuses, fails the
// transfer: once its start went out, the thread removes its waiting data and sends
// CANCEL ahead of the queue (before that the server knows nothing of it and is told
// nothing); it ends with the outcome "failed" and says why. Nothing throws out of the
// thread or out of the packer's callback.
#include "FileLink.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>

class AudioFileSend : public juce::Thread
{
public:
    using Cmd = ClientAudio::msg_audio_file_cmd;

    static constexpr int framesPerCall = 4096; // frames handed to the packer at a time
    static constexpr int backOffAbove = 100;   // queued messages that make the thread wait
    static constexpr int backOffMs = 20;
    static constexpr int stopLogAfterMs = 1000;

    // How the thread ended, as its completion reads it.
    enum class Outcome
    {
        running,  // the thread has not ended yet
        finished, // start, every block and end were handed to the outbox
        failed,   // the file could not be read or packed, or the outbox refused
        stopped   // asked to exit (cancel, link lost, shutdown): nothing more sent
    };

    // Starts the thread at once. onFinished runs on the owner's work queue with the
    // transfer id when the thread ends, whatever the outcome.
    AudioFileSend(int transferId, const juce::String& localFile, const juce::String& serverPath, FileOutbox& outbox,
                  FileHost& host, std::function<void(int)> onFinished);

    // Asks the thread to exit and waits until it has (never frees a running thread).
    ~AudioFileSend() override;

    void run() override;

    // Queues one AUDIO_FILE_CMD (ahead of the queue for a cancel); false when refused.
    bool sendCommand(Cmd::cmd_e command, const juce::String& path, juce::int64 totalFrames);
    // Queues one AUDIO_FILE_DATA and counts its bytes; false when refused.
    bool sendData(const void* data, int size);

    Outcome getOutcome() const noexcept { return outcome.load(); }
    // Whether the start message went out (the server knows the transfer).
    bool hasSentStart() const noexcept { return startSent.load(); }
    // Why the transfer failed; read once the thread has ended.
    juce::String getFailure() const { return failure; }

    const int transferId;
    const juce::File localFile;
    const juce::String serverPath;
    const juce::int64 rawFileSize;
    std::atomic<juce::int64> bytesSent { 0 };
    std::atomic<juce::int64> framesSent { 0 };

private:
    // Packs the file; false when reading, packing or sending failed.
    bool packFile(juce::AudioFormatReader& reader);
    void fail(const juce::String& why);

    FileOutbox& outbox;
    FileHost& host;
    std::function<void(int)> onFinished;
    std::atomic<Outcome> outcome { Outcome::running };
    std::atomic<bool> startSent { false };
    juce::String failure; // written by the thread before it ends

    JUCE_DECLARE_NON_COPYABLE(AudioFileSend)
};
