// The session's captures of live sources: one AudioStreamSend per source, the files
// awaited on the server after they ended, the rejections, and the hand-over of the DAW
// capture to the audio thread without a lock.
#include "Session.h"

#include "CapturePlan.h"
#include "Sender.h"

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

const juce::Identifier sizeId("size");
const juce::Identifier durationId("duration_ms");
} // namespace

//==============================================================================
void Session::publishDawCapture()
{
    const auto it = captures.find("DAW");
    dawCapture.store(it != captures.end() ? it->second.get() : nullptr);
    // The audio thread may still push into the stream it read before the store: the
    // old stream stays until it is done (one push, a few microseconds).
    while (dawCaptureInUse.load())
        juce::Thread::yield();
}

CaptureStream* Session::acquireDawCapture() noexcept
{
    dawCaptureInUse.store(true);
    auto* stream = dawCapture.load();
    if (stream == nullptr)
        dawCaptureInUse.store(false);
    return stream;
}

//==============================================================================
void Session::startCapture(const std::vector<CaptureSource>& sources)
{
    juce::StringArray names;
    for (const auto& s : sources)
        names.add(s.name);

    auto* cfs = cfsMgr.get();
    const auto plan = CapturePlan::paths(names, CapturePlan::timestamp(juce::Time::getCurrentTime()),
                                         [this, cfs](const juce::String& path) {
                                             return capturePathsGiven.count(path) > 0
                                                    || (cfs != nullptr && cfs->getEntry(path).isValid());
                                         });
    if (plan.folder.isNotEmpty())
    {
        capturePathsGiven.insert(plan.folder);
        if (cfs != nullptr)
            cfs->createFolder({}, plan.folder);
    }

    std::weak_ptr<int> alive = aliveToken;
    CaptureMap fresh;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const auto& source = sources[i];
        const auto& path = plan.files[i];
        capturePathsGiven.insert(path);
        const auto name = source.name;
        auto send = std::make_unique<AudioStreamSend>(
            source.sampleRate, source.channels, getFileOutbox(),
            [this, alive, name](int transferId) {
                if (alive.lock() != nullptr)
                    onCaptureFinished(name, transferId);
            },
            path);
        log("capture start, source: " + name + ", channels: " + juce::String(source.channels) + ", rate: "
            + juce::String(source.sampleRate) + ", file: " + path);
        fresh[name] = std::make_shared<CaptureStream>(std::move(send), streamGraveyard);
    }

    {
        const juce::ScopedLock sl(sessionLock);
        captures.swap(fresh);
        rejectedCaptures.clear();
        publishDawCapture();
    }
    // fresh now holds the streams of an earlier capture, released here.
}

void Session::onCaptureFinished(const juce::String& name, int transferId)
{
    std::shared_ptr<CaptureStream> ended;
    juce::String path, outcome;
    {
        const juce::ScopedLock sl(sessionLock);
        const auto it = captures.find(name);
        if (it != captures.end() && (transferId < 0 || it->second->stream().transferId == transferId))
        {
            ended = it->second;
            path = ended->getServerPath();
            captures.erase(it);
            publishDawCapture();

            const bool rejected = rejectedCaptures.erase(name) > 0;
            const bool started = ended->getStartPosition() >= 0;
            const bool failed = ended->stream().hasFailed();
            if (rejected)
                outcome = "rejected";
            else if (failed)
                outcome = "failed, dropped frames: " + juce::String(ended->stream().getDroppedFrames());
            else if (! started)
                outcome = "never started";
            else
                finishedCaptures.emplace(path, false);

            if (captureSendTotal == 0 && sender != nullptr)
                captureSendTotal = sender->countFileDataMessages();
        }
    }

    if (ended != nullptr)
        log("capture finished, source: " + name + ", file: " + path + (outcome.isEmpty() ? juce::String() : ", " + outcome));
    sendActionMessage("capture finished:" + name);
    ended.reset();
}

void Session::onCaptureRejected(const juce::String& name)
{
    const juce::ScopedLock sl(sessionLock);
    const auto it = captures.find(name);
    if (it == captures.end() || ! rejectedCaptures.insert(name).second)
        return;
    log("capture rejected by server, stopping it: " + it->second->getServerPath());
    it->second->finish();
}

void Session::clearCaptures()
{
    CaptureMap old;
    {
        const juce::ScopedLock sl(sessionLock);
        old.swap(captures);
        rejectedCaptures.clear();
        finishedCaptures.clear();
        captureSendTotal = 0;
        publishDawCapture();
    }
    // Each stream still running stops here and tells the server to drop its file.
}

void Session::failCapturesOnLinkLoss()
{
    const juce::ScopedLock sl(sessionLock);
    for (auto& [name, stream] : captures)
    {
        log("capture failed, connection lost: " + stream->getServerPath());
        stream->stream().abort();
    }
    // What was awaited may never be listed: the lanes take a capture when the server
    // lists it again, nothing waits for it.
    for (auto& [path, seen] : finishedCaptures)
        log("capture no longer awaited, connection lost: " + path);
    finishedCaptures.clear();
    captureSendTotal = 0;
}

bool Session::isCapturing() const
{
    const juce::ScopedLock sl(sessionLock);
    return ! captures.empty();
}

Session::CaptureMap Session::getCaptures() const
{
    const juce::ScopedLock sl(sessionLock);
    return captures;
}

std::shared_ptr<CaptureStream> Session::findCaptureStream(const juce::String& sourceName) const
{
    const juce::ScopedLock sl(sessionLock);
    const auto it = captures.find(sourceName);
    return it != captures.end() ? it->second : nullptr;
}

std::shared_ptr<AudioSourceMgr::CaptureTarget> Session::findCapture(const juce::String& sourceName)
{
    return findCaptureStream(sourceName);
}

std::map<juce::String, bool> Session::getFinishedCaptures() const
{
    const juce::ScopedLock sl(sessionLock);
    return finishedCaptures;
}

int Session::getCaptureSendTotal() const
{
    const juce::ScopedLock sl(sessionLock);
    return captureSendTotal;
}

//==============================================================================
juce::StringArray Session::confirmFinishedCaptures()
{
    juce::StringArray removed;
    auto* cfs = cfsMgr.get();
    const juce::ScopedLock sl(sessionLock);
    if (finishedCaptures.empty() || cfs == nullptr)
        return removed;

    juce::StringArray done;
    for (auto& [path, seen] : finishedCaptures)
    {
        const auto entry = cfs->getEntry(path);
        if (entry.isValid())
        {
            seen = true;
            const auto size = (juce::int64) entry.getProperty(sizeId, 0);
            const auto duration = (juce::int64) entry.getProperty(durationId, 0);
            if (size > 0 || duration > 0)
                done.add(path);
        }
        else if (seen)
        {
            log("capture upload removed by server (rejected): " + path);
            done.add(path);
            removed.add(path);
        }
    }
    for (const auto& path : done)
        finishedCaptures.erase(path);
    if (finishedCaptures.empty())
        captureSendTotal = 0;
    return removed;
}

juce::StringArray Session::rejectFailedCaptures()
{
    juce::StringArray failed;
    auto* cfs = cfsMgr.get();
    if (cfs == nullptr)
        return failed;
    for (const auto& [name, stream] : getCaptures())
    {
        const auto entry = cfs->getEntry(stream->getServerPath());
        if (entry.isValid() && entry.getProperty(FileEntryIds::state).toString() == "failed")
        {
            failed.add(stream->getServerPath());
            onCaptureRejected(name);
        }
    }
    return failed;
}
