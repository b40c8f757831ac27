#include "CaptureStream.h"

#include <juce_events/juce_events.h>

namespace
{
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

//==============================================================================
void StreamGraveyard::retire(std::unique_ptr<AudioStreamSend> stream)
{
    if (stream == nullptr)
        return;
    if (onMessageThread())
    {
        stream.reset();
        return;
    }
    {
        const std::lock_guard<std::mutex> l(lock);
        retired.push_back(std::move(stream));
    }
    std::weak_ptr<StreamGraveyard> weak = weak_from_this();
    juce::MessageManager::callAsync([weak] {
        if (auto g = weak.lock())
            g->flush();
    });
}

void StreamGraveyard::flush()
{
    std::vector<std::unique_ptr<AudioStreamSend>> gone;
    {
        const std::lock_guard<std::mutex> l(lock);
        gone.swap(retired);
    }
    gone.clear(); // each waits for its thread, outside the lock
}

//==============================================================================
CaptureStream::CaptureStream(std::unique_ptr<AudioStreamSend> s, std::shared_ptr<StreamGraveyard> g)
    : send(std::move(s)), graveyard(std::move(g))
{
    jassert(send != nullptr);
}

CaptureStream::~CaptureStream()
{
    if (graveyard != nullptr)
        graveyard->retire(std::move(send));
}

void CaptureStream::setStart(int64_t startPosition, int framesToSkip)
{
    setStart(startPosition, framesToSkip, 0);
}

void CaptureStream::setStart(juce::int64 startPosition, int framesToSkip, int silentFrames) noexcept
{
    // The stream's thread starts as soon as it sees the position: the counts go first.
    send->dropFrames = juce::jmax(0, framesToSkip);
    send->leadingSilence = juce::jmax(0, silentFrames);
    send->startPosition = juce::jmax((juce::int64) 0, startPosition);
}

int CaptureStream::pushFrames(const float* interleaved, int numFrames)
{
    // The stream itself puts silence where frames did not fit: all of them are taken
    // care of, and none may be counted twice.
    send->pushInterleaved(interleaved, numFrames);
    return juce::jmax(0, numFrames);
}

void CaptureStream::addDroppedFrames(int numFrames)
{
    send->addDroppedFrames(numFrames);
}
