// Uploads: a queue of local files, one AudioFileSend at a time, the storage check
// before each start, cancels, and the time-outs of every transfer. An upload counts
// once, as done when the server's tree lists it, or as skipped, failed, cancelled or
// timed out.
#include "CFSMgr.h"

#include "AudioFileReceive.h"
#include "AudioFileSend.h"
#include "Transfers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <limits>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

const juce::Identifier createdAtId("created_at");

constexpr juce::int64 int64Max = std::numeric_limits<juce::int64>::max();

// a + b held at the 64-bit ends instead of overflowing.
juce::int64 saturatingAdd(juce::int64 a, juce::int64 b) noexcept
{
    const __int128 sum = (__int128) a + (__int128) b;
    if (sum > (__int128) int64Max)
        return int64Max;
    if (sum < (__int128) std::numeric_limits<juce::int64>::min())
        return std::numeric_limits<juce::int64>::min();
    return (juce::int64) sum;
}

// Differences are held at the ends in the same way: the smallest value minus 1 stays the smallest
// value.
juce::int64 saturatingSub(juce::int64 a, juce::int64 b) noexcept
{
    const __int128 d = (__int128) a - (__int128) b;
    if (d > (__int128) int64Max)
        return int64Max;
    if (d < (__int128) std::numeric_limits<juce::int64>::min())
        return std::numeric_limits<juce::int64>::min();
    return (juce::int64) d;
}

// The uncompressed size of an audio file (frames x bytes per sample x channels); 0
// when it cannot be read as audio.
juce::int64 uncompressedSize(const juce::String& localPath)
{
    // juce::File expects an absolute path. A 0 here does not block the upload: checkStorageLimit
    // then refuses it only when the store is already above its limit.
    if (! juce::File::isAbsolutePath(localPath))
        return 0;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(localPath)));
    if (reader == nullptr)
        return 0;
    // Ten seconds of 24-bit stereo at 48 kHz are 480000 x 3 x 2 = 2880000 bytes. A negative length
    // counts as 0.
    const __int128 size = (__int128) juce::jmax((juce::int64) 0, reader->lengthInSamples)
                          * (__int128) (reader->bitsPerSample / 8) * (__int128) reader->numChannels;
    return size > (__int128) int64Max ? int64Max : (juce::int64) size;
}

void clearTransferState(juce::ValueTree entry)
{
    if (! entry.isValid())
        return;
    entry.removeProperty(FileEntryIds::state, nullptr);
    entry.removeProperty(FileEntryIds::progress, nullptr);
}
} // namespace

//==============================================================================
void CFSMgr::queueUpload(const juce::String& localFile, const juce::String& serverPath)
{
    const juce::ScopedLock sl(lock);
    // One upload per server path: while one is running or queued, another for the same path is
    // dropped, even from a different local file.
    for (const auto& [id, running] : runningUploads)
        if (running.send->serverPath == serverPath)
            return;
    for (const auto& queued : uploadQueue)
        if (queued.second == serverPath)
            return;

    // A path queued again while its earlier upload still waits for the server: that
    // earlier one counts now, so the batch never waits for a confirmation that can no
    // longer be told apart.
    if (awaitedUploads.erase(serverPath) > 0)
        countUploadDone();

    auto entry = findEntry(tree, serverPath);
    AwaitedUpload record;
    if (entry.isValid())
    {
        // Keeps how the entry looked before this upload, since the path alone cannot tell a
        // replaced file from the one already listed.
        record.existedWhenQueued = true;
        record.createdAtWhenQueued = entry.getProperty(createdAtId).toString();
        entry.setProperty(FileEntryIds::state, "pending", nullptr);
        entry.setProperty(FileEntryIds::progress, 0.0, nullptr);
        record.lastState = "pending";
    }

    uploadQueue.emplace_back(localFile, serverPath);
    // Count and record come before startNextUpload, which may refuse this very upload and then
    // erases the record and counts it done. Added afterwards, the record would be left waiting.
    ++uploadsTotal;
    awaitedUploads[serverPath] = record;
    startNextUpload();
    updateAudioMirrors();
}

void CFSMgr::startNextUpload()
{
    // Call with the lock held. At most one upload runs; a refused one makes the loop go on, so one
    // file too large does not hold up smaller ones behind it.
    while (runningUploads.empty() && ! uploadQueue.empty())
    {
        const auto [localFile, serverPath] = uploadQueue.front();
        uploadQueue.pop_front();

        const auto prefix = "Could not upload \"" + juce::File(localFile).getFileName() + "\"";
        const auto refusal = checkStorageLimit(uncompressedSize(localFile), prefix);
        if (refusal.isNotEmpty())
        {
            log("upload skipped, storage limit: " + serverPath);
            clearTransferState(findEntry(tree, serverPath));
            awaitedUploads.erase(serverPath);
            countUploadDone();
            if (onStorageFull)
                onStorageFull(refusal);
            continue;
        }

        auto entry = findEntry(tree, serverPath);
        if (entry.isValid())
            entry.setProperty(FileEntryIds::state, "uploading", nullptr);

        const int id = nextTransferId++;
        const auto serial = ++uploadSerial;
        // The callback may outlive this manager: the weak token tells whether it is gone, and the
        // locked copy keeps the token alive through completeUpload.
        std::weak_ptr<int> alive = aliveToken;
        auto finished = [this, alive, serial](int transferId) {
            const auto keep = alive.lock();
            if (keep == nullptr)
                return;
            completeUpload(transferId, serial);
        };
        // Destroys any earlier sender under this id before the new one is built; assignment alone
        // would build the new one first.
        runningUploads.erase(id);
        runningUploads[id] = { std::make_unique<AudioFileSend>(id, localFile, serverPath, outbox, host, finished),
                               serial };
    }
}

void CFSMgr::completeUpload(int transferId, juce::int64 serial)
{
    const juce::ScopedLock sl(lock);
    // The id and the serial must both match, so a late finish cannot end a newer upload that got
    // the same id.
    const auto found = runningUploads.find(transferId);
    if (found == runningUploads.end() || found->second.serial != serial)
        return; // cancelled, or the connection that started it is gone

    const auto path = found->second.send->serverPath;
    const auto outcome = found->second.send->getOutcome();
    const auto why = found->second.send->getFailure();
    runningUploads.erase(found);

    const auto record = awaitedUploads.find(path);
    if (outcome == AudioFileSend::Outcome::finished)
    {
        if (record != awaitedUploads.end())
        {
            // The deadline starts only once the send has finished, so time spent queued or sending
            // does not count against it. The record stays, and the upload is not counted by this
            // step itself.
            record->second.sent = true;
            record->second.deadlineMs = saturatingAdd(monotonicMs(), uploadConfirmTimeoutMs);
            reconcileUploads(false);
        }
    }
    else
    {
        // Failed or stopped without a cancel of ours: it ends here, once.
        log("upload failed: " + path);
        reportProblem(true, path, "failed: " + (why.isNotEmpty() ? why : juce::String("stopped")));
        clearTransferState(findEntry(tree, path));
        // Counted only if the record is still there, so that an upload already counted elsewhere
        // is not counted twice.
        if (record != awaitedUploads.end())
        {
            awaitedUploads.erase(record);
            countUploadDone();
        }
    }

    startNextUpload();
    updateAudioMirrors();
}

void CFSMgr::cancelUpload(const juce::String& serverPath)
{
    const juce::ScopedLock sl(lock);

    const auto waiting = std::find_if(uploadQueue.begin(), uploadQueue.end(),
                                      [&](const auto& q) { return q.second == serverPath; });
    if (waiting != uploadQueue.end())
    {
        uploadQueue.erase(waiting);
        clearTransferState(findEntry(tree, serverPath));
        awaitedUploads.erase(serverPath);
        // An upload that never started leaves the batch instead of counting as done. With 2 of 3
        // done, cancelling the third makes it 2 of 2, so the batch is over and both counts go to
        // 0.
        --uploadsTotal;
        if (uploadsTotal <= 0 || uploadsDone >= uploadsTotal)
            uploadsTotal = uploadsDone = 0;
        updateAudioMirrors();
        return;
    }

    for (auto it = runningUploads.begin(); it != runningUploads.end(); ++it)
    {
        if (it->second.send->serverPath != serverPath)
            continue;
        const int id = it->first;
        // Waits for the thread; it sends nothing more.
        Transfers::stopThread(*it->second.send, "audio file send, thread did not complete",
                              AudioFileSend::stopLogAfterMs);
        const bool started = it->second.send->hasSentStart();
        runningUploads.erase(it);

        // The server learns of a transfer only from its start: without one there is
        // nothing to cancel, and the path may name a file it already holds.
        if (started)
        {
            // The waiting data is removed first: the cancel jumps the queue, and blocks left
            // behind it would reach the server after the cancel.
            outbox.dropFileData(id);
            if (! outbox.sendAhead(Transfers::command(id, serverPath, Transfers::Cmd::CANCEL_TRANSFER)))
                log("audio file send, id: " + juce::String(id) + ", cancel not sent: " + serverPath);
        }

        // Unlike a queued upload, a running one counts as done and is not taken off the total
        // here.
        if (awaitedUploads.erase(serverPath) > 0)
            countUploadDone();
        startNextUpload();
        updateAudioMirrors();
        return;
    }

    // Neither queued nor running here, yet the tree may show it as uploading: the cancel then goes
    // by path, with 0 as the id.
    const auto entry = findEntry(tree, serverPath);
    if (entry.isValid() && entry.getProperty(FileEntryIds::state).toString() == "uploading")
        outbox.sendAhead(Transfers::command(0, serverPath, Transfers::Cmd::CANCEL_TRANSFER));
}

//==============================================================================
juce::String CFSMgr::checkStorageLimit(juce::int64 neededBytes, const juce::String& prefix)
{
    // An empty result means the upload may go ahead, also when no limit is known or set. With 1000
    // allowed and 900 used, 100 more fit and 101 do not; the 128-bit sum cannot overflow.
    const juce::ScopedLock sl(lock);
    if (! storage.valid || ! storage.limitEnabled || storage.limitBytes <= 0)
        return {};
    if ((__int128) storage.limitBytes >= (__int128) neededBytes + (__int128) storage.usedBytes)
        return {};
    return storageLimitMessage(prefix, neededBytes, storage.usedBytes, storage.limitBytes);
}

juce::String CFSMgr::storageLimitMessage(const juce::String& prefix, juce::int64 neededBytes, juce::int64 usedBytes,
                                         juce::int64 limitBytes)
{
    const auto used = formatByteSize(usedBytes);
    const auto limit = formatByteSize(limitBytes);
    if (neededBytes <= 0)
        return prefix + ". Your storage is full (" + used + " of " + limit + " used). Delete some files to make room.";

    // With 4.5 GB of 5 GB used, a file of 1 GB gets "It needs about 1.00 GB, but you only have
    // 500.0 MB of free space".
    const juce::int64 free = juce::jmax((juce::int64) 0, saturatingSub(limitBytes, usedBytes));
    const auto middle = free > 0 ? "you only have " + formatByteSize(free) + " of free space"
                                 : "your storage is full (" + used + " of " + limit + " used)";
    return prefix + ". It needs about " + formatByteSize(neededBytes) + ", but " + middle
           + ". Delete some files to make room.";
}

CFSMgr::BatchCounts CFSMgr::getBatchCounts()
{
    const juce::ScopedLock sl(lock);
    return { uploadsDone, uploadsTotal, downloadsDone, downloadsTotal };
}

// Takes no lock, so the caller must hold it. The name is the part after the last slash, or the
// whole path without one.
void CFSMgr::reportProblem(bool upload, const juce::String& serverPath, const juce::String& what)
{
    const auto name = serverPath.fromLastOccurrenceOf("/", false, false);
    problems.push_back({ ++problemSerial, upload, serverPath,
                         juce::String(upload ? "Upload of \"" : "Download of \"") + name + "\" " + what });
    while ((int) problems.size() > maxKeptProblems)
        problems.pop_front();
}

// Pass the highest serial already seen to get only newer problems, oldest first. Those pushed out
// by the limit meanwhile are not returned.
std::vector<CFSMgr::TransferProblem> CFSMgr::getTransferProblems(juce::int64 afterSerial)
{
    const juce::ScopedLock sl(lock);
    std::vector<TransferProblem> out;
    for (const auto& p : problems)
        if (p.serial > afterSerial)
            out.push_back(p);
    return out;
}

//==============================================================================
juce::int64 CFSMgr::monotonicMs() noexcept
{
    // A counter rather than the time of day, so a change of the system clock cannot trigger or
    // delay a time-out.
    return (juce::int64) juce::Time::getMillisecondCounterHiRes();
}

// nowMs must come from the same counter as monotonicMs, because the upload deadlines are set from
// it.
void CFSMgr::checkTimeouts(juce::int64 nowMs)
{
    const juce::ScopedLock sl(lock);

    for (auto it = awaitedUploads.begin(); it != awaitedUploads.end();)
    {
        if (it->second.deadlineMs > 0 && nowMs >= it->second.deadlineMs)
        {
            log("upload not confirmed by server (timed out): " + it->first);
            reportProblem(true, it->first, "timed out: the server did not confirm it");
            clearTransferState(findEntry(tree, it->first));
            it = awaitedUploads.erase(it);
            countUploadDone();
        }
        else
        {
            ++it;
        }
    }

    // One time, downloadActivityMs, stands for the whole download state, and a silence of exactly
    // the limit already ends it.
    if ((activeDownload.isNotEmpty() || ! receives.empty())
        && nowMs - downloadActivityMs >= downloadSilenceTimeoutMs)
        endActiveDownload("timed out");

    updateAudioMirrors();
}
