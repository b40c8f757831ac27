#pragma once
// One running capture as the session holds it: the files library's AudioStreamSend
// (the thread that streams a live source into a new server file) seen as the target
// the companion forwarding feeds (AudioSourceMgr::CaptureTarget). The files library
// cannot know the sources library, so the session joins the two here.
//
// Streams are shared by the message thread, the companion forwarding thread and the
// session's threads; the audio thread never holds one (it reaches the DAW capture
// through Session's lock-free slot). Releasing a stream waits for its thread, so the
// last holder, when it is not the message thread, hands the stream to a StreamGraveyard
// that releases it there (or when the session ends, whichever comes first).
#include "AudioSourceMgr.h"
#include "AudioStreamSend.h"

#include <memory>
#include <mutex>
#include <vector>

class StreamGraveyard : public std::enable_shared_from_this<StreamGraveyard>
{
public:
    // Any thread but the audio thread: released at once on the message thread, else
    // kept and released by the next flush there.
    void retire(std::unique_ptr<AudioStreamSend> stream);
    // Releases every retired stream (message thread, or the session's destructor once no
    // other thread can retire any more).
    void flush();

private:
    std::mutex lock;
    std::vector<std::unique_ptr<AudioStreamSend>> retired;
};

class CaptureStream final : public AudioSourceMgr::CaptureTarget
{
public:
    CaptureStream(std::unique_ptr<AudioStreamSend> stream, std::shared_ptr<StreamGraveyard> graveyard);
    ~CaptureStream() override;

    AudioStreamSend& stream() noexcept { return *send; }
    const AudioStreamSend& stream() const noexcept { return *send; }
    const juce::String& getServerPath() const noexcept { return send->serverPath; }

    // CaptureTarget: the stream's own fields.
    int getNumChannels() const override { return send->numChannels; }
    bool isFinished() const override { return send->finishRequested.load(); }
    int64_t getStartPosition() const override { return send->startPosition.load(); }
    void setStart(int64_t startPosition, int framesToSkip) override;
    // All frames count as taken: the stream turns those that do not fit into silence.
    int pushFrames(const float* interleaved, int numFrames) override;
    void addDroppedFrames(int numFrames) override;

    // The DAW capture's start (audio thread): silent frames first, then the position.
    void setStart(juce::int64 startPosition, int framesToSkip, int silentFrames) noexcept;
    void finish() noexcept { send->finishRequested = true; }

private:
    std::unique_ptr<AudioStreamSend> send;
    std::shared_ptr<StreamGraveyard> graveyard;

    JUCE_DECLARE_NON_COPYABLE(CaptureStream)
};
