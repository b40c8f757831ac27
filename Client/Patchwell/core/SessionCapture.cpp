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

} // namespace

//==============================================================================
void Session::publishDawCapture()
{
    // Only a capture named "DAW" reaches the audio thread; without one, null is published and
    // acquireDawCapture() hands out nothing. Callers must still hold a reference to the old stream
    // while this runs, since the loop below waits for a push into it to end.
    const auto it = captures.find("DAW");
    dawCapture.store(it != captures.end() ? it->second.get() : nullptr);
    // The audio thread may still push into the stream it read before the store: the
    // old stream stays until it is done (one push, a few microseconds).
    while (dawCaptureInUse.load())
        juce::Thread::yield();
}

// Has to follow a change to captures or finishedCaptures while sessionLock is still held, as the
// callers here do; otherwise the two flags would disagree with the maps.
void Session::publishCaptureMirrors() noexcept
{
    captureRunningMirror = !captures.empty();
    // Busy outlasts running: once the last stream has ended and its file is still awaited on the
    // server, running is false and busy is true.
    captureBusyMirror = !captures.empty() || !finishedCaptures.empty();
}

// A non-null result leaves dawCaptureInUse set, so the caller must end with releaseDawCapture(),
// as computeBackoff() does; without it publishDawCapture() would spin forever while holding
// sessionLock. A null result has cleared the flag already and needs no release.
CaptureStream* Session::acquireDawCapture() noexcept
{
    // The flag goes up before the pointer is read, while publishDawCapture() stores the pointer
    // before it reads the flag. So either this thread sees the new pointer or the publisher sees
    // the flag and waits; with the two lines swapped, a stream could be released during a push.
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
    // The callback tells the plan which paths are taken. A path handed out earlier counts as taken
    // even if the server does not list it yet, so two captures started close together do not share
    // a file.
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

    // The end callback holds just a weak reference to the token: once the token has expired, a
    // late end no longer calls into the session.
    std::weak_ptr<int> alive = aliveToken;
    CaptureMap fresh;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const auto& source = sources[i];
        // plan.files runs parallel to sources, because the names were collected in the same order.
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
        // Source names must be distinct: a second source with the same name replaces the first
        // stream in the map.
        fresh[name] = std::make_shared<CaptureStream>(std::move(send), streamGraveyard);
    }

    {
        const juce::ScopedLock sl(sessionLock);
        // The swap keeps the old streams alive in fresh until publishDawCapture() has seen the
        // audio thread leave them. Rejections are forgotten because they are kept by name and the
        // new streams may reuse the names; finishedCaptures stays, since files of an earlier
        // capture can still be awaited.
        captures.swap(fresh);
        rejectedCaptures.clear();
        publishCaptureMirrors();
        publishDawCapture();
    }
    // fresh now holds the streams of an earlier capture, released here.
}

// A negative transferId ends whichever stream has the name; any other must match the current
// stream. If "DAW" with transfer 7 was replaced by one with transfer 9, a late end of 7 leaves the
// new stream in place.
void Session::onCaptureFinished(const juce::String& name, int transferId)
{
    // Keeps the stream alive beyond the erase, so that the audio thread can let go of it first and
    // this reference is given up outside sessionLock.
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

            // Erasing the name here also lets a later capture of the same source be rejected anew.
            // A rejection outranks a failure in the outcome, and a failure outranks a missing
            // start; a stream with none of the three is awaited on the server.
            const bool rejected = rejectedCaptures.erase(name) > 0;
            // A negative start position means that playback never set one; computeBackoff() sets
            // it at the first start.
            const bool started = ended->getStartPosition() >= 0;
            const bool failed = ended->stream().hasFailed();
            if (rejected)
                outcome = "rejected";
            else if (failed)
                outcome = "failed, dropped frames: " + juce::String(ended->stream().getDroppedFrames());
            else if (! started)
                outcome = "never started";
            else
                finishedCaptures.emplace(path, CapturePlan::AwaitedTake {});

            publishCaptureMirrors();
            // The total is taken once and kept until it is reset to 0: if the first capture ends
            // with 40 messages queued and the second with 70, it stays 40.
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
    // The insert fails on a repeated rejection, so finish() is called once per capture. The stream
    // stays in the map until onCaptureFinished() removes it, which finds the name here and does
    // not await the file.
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
        publishCaptureMirrors();
        publishDawCapture();
    }
    // Each stream still recording stops here and tells the server to drop its file; one
    // that drains after the playback stopped ends its file, which the server keeps.
}

void Session::failCapturesOnLinkLoss()
{
    // The loop leaves the aborted streams in captures, and the DAW pointer is therefore not
    // published again.
    const juce::ScopedLock sl(sessionLock);
    for (auto& [name, stream] : captures)
    {
        log("capture failed, connection lost: " + stream->getServerPath());
        stream->stream().abort();
    }
    // What was awaited may never be listed: the lanes take a capture when the server
    // lists it again, nothing waits for it.
    for (auto& [path, take] : finishedCaptures)
        log("capture no longer awaited, connection lost: " + path);
    finishedCaptures.clear();
    captureSendTotal = 0;
    publishCaptureMirrors();
}

bool Session::isCapturing() const
{
    const juce::ScopedLock sl(sessionLock);
    return ! captures.empty();
}

Session::CaptureMap Session::getCaptures() const
{
    // The copy shares ownership of the streams, so callers can walk it without the lock while
    // captures end and leave the session's own map.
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
    std::map<juce::String, bool> out;
    for (const auto& [path, take] : finishedCaptures)
        out.emplace(path, take.seen);
    return out;
}

int Session::getCaptureSendTotal() const
{
    const juce::ScopedLock sl(sessionLock);
    return captureSendTotal;
}

//==============================================================================
juce::StringArray Session::confirmFinishedCaptures(juce::int64 nowMs)
{
    juce::StringArray removed;
    auto* cfs = cfsMgr.get();
    const juce::ScopedLock sl(sessionLock);
    if (finishedCaptures.empty() || cfs == nullptr)
        return removed;

    // File data still waiting to go out may be the takes' own: the server cannot have
    // them whole yet, so their time-out waits.
    const bool dataWaiting = sender != nullptr && sender->countFileDataMessages() > 0;
    // Settled paths are collected first and erased after the loop, since erasing inside it would
    // invalidate the iterator. With one take complete, one removed and one waiting, done holds two
    // paths, removed holds one, and the waiting take keeps captureSendTotal as it is.
    juce::StringArray done;
    for (auto& [path, take] : finishedCaptures)
    {
        switch (CapturePlan::checkTake(take, cfs->getEntry(path), dataWaiting, nowMs))
        {
            case CapturePlan::TakeVerdict::complete:
                done.add(path);
                break;
            case CapturePlan::TakeVerdict::removed:
                log("capture upload removed by server (rejected): " + path);
                done.add(path);
                removed.add(path);
                break;
            case CapturePlan::TakeVerdict::timedOut:
                log("capture not confirmed by server (timed out): " + path);
                done.add(path);
                removed.add(path);
                break;
            case CapturePlan::TakeVerdict::waiting:
                break;
        }
    }
    for (const auto& path : done)
        finishedCaptures.erase(path);
    publishCaptureMirrors();
    if (finishedCaptures.empty())
        captureSendTotal = 0;
    noteDroppedTakes(removed);
    return removed;
}

juce::StringArray Session::rejectFailedCaptures()
{
    juce::StringArray failed;
    auto* cfs = cfsMgr.get();
    if (cfs == nullptr)
        return failed;
    // Works on a copy of the map, so sessionLock is not held while the listing is searched. A
    // rejected stream that has not ended yet is found again at the next check, which is why
    // noteDroppedTakes() skips paths it already has.
    for (const auto& [name, stream] : getCaptures())
    {
        const auto entry = cfs->getEntry(stream->getServerPath());
        if (entry.isValid() && entry.getProperty(FileEntryIds::state).toString() == "failed")
        {
            failed.add(stream->getServerPath());
            onCaptureRejected(name);
        }
    }
    if (! failed.isEmpty())
    {
        const juce::ScopedLock sl(sessionLock);
        noteDroppedTakes(failed);
    }
    return failed;
}

// The caller must hold sessionLock, which guards droppedTakes.
void Session::noteDroppedTakes(const juce::StringArray& paths)
{
    for (const auto& path : paths)
        droppedTakes.addIfNotAlreadyThere(path);
    // Nobody may take them while no editor is open: only the newest few matter.
    constexpr int keep = 64;
    // New paths are appended, so the oldest are at the front: with 70 entries the first 6 go.
    if (droppedTakes.size() > keep)
        droppedTakes.removeRange(0, droppedTakes.size() - keep);
}

juce::StringArray Session::takeDroppedCaptures()
{
    const juce::ScopedLock sl(sessionLock);
    // Swapping with an empty list hands over the paths and clears the store in one step under the
    // lock.
    juce::StringArray out;
    out.swapWith(droppedTakes);
    return out;
}

void Session::checkCaptures()
{
    if (cfsMgr == nullptr)
        return;
    {
        const juce::ScopedLock sl(sessionLock);
        if (captures.empty() && finishedCaptures.empty())
            return;
    }
    confirmFinishedCaptures(CFSMgr::monotonicMs());
    rejectFailedCaptures();
}
