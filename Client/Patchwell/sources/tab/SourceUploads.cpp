// Local audio files to the server: which files one drop uploads and under which server
// paths (UploadWalk), the checks and questions before each upload, and the lanes that
// receive a file once its upload has finished.
#include "SourceComp.h"
#include "TabText.h"

#include "OverlayDialog.h"
#include "UploadWalk.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
using tabtext::lastName;
using tabtext::quoted;

const juce::Identifier stateId("state");
const juce::Identifier numChannelsId("num_channels");

// While readable is false the other two stay 0 and say nothing about the file, so test readable
// first.
struct AudioInfo
{
    bool readable = false;
    int channels = 0;
    int bits = 0;
};

// Gets the format data from a reader that is closed again on return. A relative path is turned
// away before a juce::File, which expects an absolute one, is made from it; it gives the same
// unreadable result as a file that no registered format accepts.
AudioInfo readInfo(const juce::String& localPath)
{
    AudioInfo info;
    if (! juce::File::isAbsolutePath(localPath))
        return info;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(localPath)));
    if (reader == nullptr)
        return info;
    info.readable = true;
    info.channels = (int) reader->numChannels;
    info.bits = (int) reader->bitsPerSample;
    return info;
}

// The placement of one item on the lanes of a drop: a stereo item at an odd lane takes
// the pair below while nothing is placed yet, the pair above once something is.
int placeAt(int current, int channels, bool placed)
{
    // A stereo item has to start at an even lane. Dropped first on lane 3 it goes to 2; after a
    // mono item on lane 2, current is 3 and it goes to 4, because lane 2 is taken.
    if (channels == 2 && (current & 1) != 0)
        return placed ? current + 1 : current - 1;
    return current;
}
} // namespace

//==============================================================================
void SourceComp::checkAndUpload(const juce::String& localPath, const juce::String& serverFolder, int lane)
{
    const juce::File local(juce::File::isAbsolutePath(localPath) ? localPath : juce::String());
    const auto name = local.getFileName();
    const auto info = readInfo(localPath);
    if (! info.readable)
    {
        OverlayDialog::showMessage(dialogParent(), "Unable to Read File", "Unable to read " + quoted(name) + ".", nullptr,
                                   160);
        return;
    }

    // A negative lane means upload without loading, so the channel limit is skipped and a
    // six-channel file, for example, may still go to the server.
    if (lane >= 0)
    {
        if (info.channels != 1 && info.channels != 2)
        {
            OverlayDialog::showMessage(dialogParent(), "Unsupported Channel Count",
                                       quoted(name) + " has " + juce::String(info.channels)
                                           + " channels. Only mono or stereo files can be loaded on the source lanes.",
                                       nullptr, 160);
            return;
        }
        // Clamped first, then rounded down: with at least six lanes a stereo drop on lane 5 starts
        // at 4. The other order could leave a stereo file starting on an odd last lane.
        lane = juce::jmin(lane, numLanes - 1);
        if (info.channels == 2)
            lane &= ~1;
    }

    // AIFF files of up to 24 bits pass on unchanged. After a yes the local path still names the
    // AIFF and just the server name changes, from kick.aif to kick.wav, so the overwrite question
    // is about the WAV name.
    if (local.hasFileExtension("aif;aiff;aifc") && info.bits > 24)
    {
        const auto wavName = local.withFileExtension("wav").getFileName();
        juce::Component::SafePointer<SourceComp> self(this);
        const auto serverPath = UploadWalk::joinServerPath(serverFolder, wavName);
        OverlayDialog::showQuestion(dialogParent(), "32-bit AIFF Not Supported",
                                    "32-bit AIFF is not supported. Should " + quoted(name)
                                        + " be uploaded as a 32-bit WAV file (" + quoted(wavName) + ")?",
                                    "Upload WAV", "Cancel",
                                    [self, localPath, serverPath, lane](bool upload) {
                                        if (! upload)
                                            return;
                                        // Posted rather than called, so that this question's
                                        // callback has returned before confirmServerOverwrite may
                                        // open the next one. The tab is looked up when the message
                                        // runs, since it can be deleted in between.
                                        juce::MessageManager::callAsync([self, localPath, serverPath, lane] {
                                            if (auto* tab = self.getComponent())
                                                tab->confirmServerOverwrite(localPath, serverPath, lane);
                                        });
                                    },
                                    400, 160);
        return;
    }

    confirmServerOverwrite(localPath, UploadWalk::joinServerPath(serverFolder, name), lane);
}

// Asks when the server already has a valid entry at serverPath and otherwise uploads at once.
// Without a file manager nothing is uploaded and no message appears.
void SourceComp::confirmServerOverwrite(const juce::String& localPath, const juce::String& serverPath, int lane)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    if (! files->getEntry(serverPath).isValid())
    {
        uploadFile(localPath, serverPath, lane);
        return;
    }
    juce::Component::SafePointer<SourceComp> self(this);
    OverlayDialog::showQuestion(dialogParent(), "Overwrite File",
                                "Are you sure you want to overwrite " + quoted(lastName(serverPath)) + " on the server?",
                                "Overwrite", "Cancel",
                                [self, localPath, serverPath, lane](bool overwrite) {
                                    if (auto* tab = self.getComponent(); tab != nullptr && overwrite)
                                        tab->uploadFile(localPath, serverPath, lane);
                                },
                                400, 160);
}

// Queues the transfer and, for a lane of 0 or more, leaves a PendingLoad behind; the lane itself
// is filled later by processPendingLoads.
void SourceComp::uploadFile(const juce::String& localPath, const juce::String& serverPath, int lane)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    files->queueUpload(localPath, serverPath);
    if (lane < 0)
        return;
    // A server path has one waiting load at most, and the newest wins: the same file sent to lane
    // 2 and then to lane 4 loads on lane 4.
    pendingLoads.erase(std::remove_if(pendingLoads.begin(), pendingLoads.end(),
                                      [&](const PendingLoad& p) { return p.serverPath == serverPath; }),
                       pendingLoads.end());
    pendingLoads.push_back({ {}, serverPath, { lane }, false });
}

void SourceComp::uploadLocalFiles(const juce::StringArray& localPaths, const juce::String& serverFolder, int lane)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    const auto items = UploadWalk::collect(localPaths, serverFolder);
    for (const auto& item : items)
        UploadWalk::ensureServerFolder(*files, item.serverFolder);

    if (lane < 0)
    {
        for (const auto& item : items)
            checkAndUpload(item.localPath, item.serverFolder, -1);
        return;
    }

    // A single top item is handled apart: checkAndUpload clamps and rounds the lane itself, so a
    // file that would start too far up is moved down instead of being left off the lanes.
    int tops = 0;
    for (const auto& item : items)
        tops += item.top ? 1 : 0;

    int current = lane;
    bool placed = false, ranOut = false;
    for (const auto& item : items)
    {
        if (! item.top || ranOut)
        {
            checkAndUpload(item.localPath, item.serverFolder, -1);
            continue;
        }
        if (tops == 1)
        {
            checkAndUpload(item.localPath, item.serverFolder, lane);
            continue;
        }
        const auto info = readInfo(item.localPath);
        if (! info.readable || (info.channels != 1 && info.channels != 2))
        {
            checkAndUpload(item.localPath, item.serverFolder, current); // shows why; the lane stays free
            continue;
        }
        const int at = placeAt(current, info.channels, placed);
        const int end = at + info.channels;
        // end is one past the last lane used, so end == numLanes still fits. Once a stereo file
        // has run out of room, a later mono file isn't given the lane left over.
        if (end > numLanes)
        {
            ranOut = true;
            checkAndUpload(item.localPath, item.serverFolder, -1);
            continue;
        }
        // at is below numLanes, and even for stereo, so the clamping and rounding in
        // checkAndUpload leave it as it is. The lanes count as taken from here on, even if the
        // user declines the upload.
        checkAndUpload(item.localPath, item.serverFolder, at);
        placed = true;
        current = end;
    }
}

// Moves finished uploads from pendingLoads to their lanes, then rebuilds the upload captions from
// what is still waiting. The captions are brought up to date even when a busy transfer skips the
// first part.
void SourceComp::processPendingLoads()
{
    auto* files = session.getCFSMgr();
    if (files != nullptr && ! pendingLoads.empty() && ! session.isTransferBusy())
    {
        for (auto it = pendingLoads.begin(); it != pendingLoads.end();)
        {
            const auto entry = files->getEntry(it->serverPath);
            const auto state = entry.isValid() ? entry.getProperty(stateId).toString() : juce::String();
            if (state == "uploading" || state == "pending")
            {
                ++it;
                continue;
            }
            // Copied because erase destroys the element that the iterator points to. A missing
            // entry or the state "failed" drops the load without touching the lane.
            const auto load = *it;
            it = pendingLoads.erase(it);
            if (entry.isValid() && state != "failed" && ! load.lanes.empty())
                dropOnLane(load.lanes.front(), load.serverPath);
        }
    }

    // Starts out empty, so a lane whose load has gone loses its caption. With two loads for one
    // lane, the later in the list gives the name.
    std::array<juce::String, numLanes> captions;
    for (const auto& load : pendingLoads)
        if (! load.lanes.empty() && juce::isPositiveAndBelow(load.lanes.front(), numLanes))
            captions[(size_t) load.lanes.front()] = lastName(load.serverPath);
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = *laneComps[(size_t) i];
        if (lane.uploadName != captions[(size_t) i])
        {
            lane.uploadName = captions[(size_t) i];
            lane.repaint();
        }
    }
}

// Lays files that are already on the server onto consecutive lanes, by the same placeAt rule as a
// local drop. From lane 0, a mono and then a stereo file take lane 0 and lanes 2 and 3; lane 1
// stays free. Nothing happens while a capture runs.
void SourceComp::loadServerFilesOntoLanes(int lane, const juce::StringArray& serverPaths)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr || session.isCapturing())
        return;
    int current = juce::jlimit(0, numLanes - 1, lane);
    bool placed = false;
    for (const auto& path : serverPaths)
    {
        if (current >= numLanes)
            return;
        const auto entry = files->getEntry(path);
        if (! entry.isValid())
            continue;
        const int ch = (int) entry.getProperty(numChannelsId, 0);
        if (ch != 1 && ch != 2)
            continue;
        const int at = placeAt(current, ch, placed);
        // The first file that doesn't fit ends the run, even if a mono file further on would fit.
        if (at + ch > numLanes)
            return;
        dropOnLane(at, path);
        placed = true;
        current = at + ch;
    }
}

// Sets the folder that onLocalFileChosen uploads to, so it has to run before a file is chosen. The
// browser gets an empty File when no absolute path is stored.
void SourceComp::onUploadToFolder(const juce::String& serverFolder)
{
    uploadTargetFolder = serverFolder;
    const auto dir = session.getUserSettings().getValue("sourceWavDir");
    localBrowser.showFolder(juce::File::isAbsolutePath(dir) ? juce::File(dir) : juce::File());
}

void SourceComp::onLocalFileChosen(const juce::String& localPath)
{
    if (! juce::File::isAbsolutePath(localPath))
        return;
    session.getUserSettings().setValue("sourceWavDir", juce::File(localPath).getParentDirectory().getFullPathName());
    checkAndUpload(localPath, uploadTargetFolder, -1);
}

void SourceComp::showTransferProblems()
{
    const auto now = juce::Time::currentTimeMillis();
    if (auto* mgr = session.getAudioSourceMgr())
    {
        const auto refusals = (juce::int64) mgr->getSendRefusals();
        // A negative sendRefusalsSeen means there is no earlier count to compare with; such a call
        // just records the number, so old refusals aren't announced.
        if (sendRefusalsSeen >= 0 && refusals != sendRefusalsSeen)
        {
            const int channel = mgr->getLastRefusedChannel();
            juce::String name;
            if (juce::isPositiveAndBelow(channel, numLanes))
                name = mgr->getRoutes()[(size_t) channel].twName;
            captureStatusLabel.setText("Audio of " + (name.isNotEmpty() ? quoted(name) : juce::String("a companion"))
                                           + " could not be sent to the server (channel "
                                           + juce::String(channel + 1) + ")",
                                       juce::dontSendNotification);
            captureStatusLabel.setVisible(true);
            statusExpiryMs = now + problemShownMs;
        }
        sendRefusalsSeen = refusals;
    }

    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    for (const auto& problem : files->getTransferProblems(lastProblemSerial))
    {
        lastProblemSerial = problem.serial;
        transferNotice = problem.text;
        transferNoticeExpiryMs = now + problemShownMs;
        if (! problem.upload)
            continue;
        // The load of a failed upload has to go, or a later processPendingLoads could still act on
        // it.
        for (auto it = pendingLoads.begin(); it != pendingLoads.end();)
        {
            if (it->serverPath != problem.serverPath)
            {
                ++it;
                continue;
            }
            if (! it->lanes.empty() && juce::isPositiveAndBelow(it->lanes.front(), numLanes))
            {
                const int lane = it->lanes.front();
                laneComps[(size_t) lane]->uploadProblem = problem.text;
                laneComps[(size_t) lane]->repaint();
                laneProblemExpiryMs[(size_t) lane] = now + problemShownMs;
            }
            it = pendingLoads.erase(it);
        }
    }
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = *laneComps[(size_t) i];
        if (lane.uploadProblem.isNotEmpty() && (laneProblemExpiryMs[(size_t) i] <= now || lane.uploadName.isNotEmpty()))
        {
            lane.uploadProblem.clear();
            lane.repaint();
        }
    }
}

// Removes the waiting load along with the transfer, so processPendingLoads finds nothing to put on
// the lane and clears its caption at its next call.
void SourceComp::onCancelUpload(const juce::String& serverPath)
{
    if (auto* files = session.getCFSMgr())
        files->cancelUpload(serverPath);
    pendingLoads.erase(std::remove_if(pendingLoads.begin(), pendingLoads.end(),
                                      [&](const PendingLoad& p) { return p.serverPath == serverPath; }),
                       pendingLoads.end());
}
