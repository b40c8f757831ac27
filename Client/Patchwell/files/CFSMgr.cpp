#include "CFSMgr.h"

#include "AudioFileReceive.h"
#include "Sender.h"
#include "UserSettings.h"

#include <stdexcept>
#include <string>

namespace FileEntryIds
{
const juce::Identifier name("name");
const juce::Identifier progress("progress");
const juce::Identifier state("state");
}

CFSMgr::CFSMgr(std::shared_ptr<Sender> s, UserSettings& us)
    : sender(std::move(s)), settings(us), aliveToken(std::make_shared<int>(0))
{
}

CFSMgr::~CFSMgr()
{
    aliveToken.reset();
    const juce::ScopedLock sl(lock);
    receives.clear();
}

void CFSMgr::handleMessage(MessagePtr message)
{
    const juce::ScopedLock sl(lock);
    if (message == nullptr)
        return;
    using M = ClientAudio::msg_base;
    switch (message->id())
    {
        case M::AUDIO_FILE_CMD: handleFileCmd(message->audio_file_cmd()); break;
        case M::AUDIO_FILE_DATA: handleFileData(message->audio_file_data()); break;
        case M::AUDIO_FILE_STATUS: handleFileStatus(message->audio_file_status()); break;
        case M::AUDIO_FILE_PROPERTY: handleFileProperty(message->audio_file_property()); break;
        case M::AUDIO_FILE_PEAKS: handleFilePeaks(message->audio_file_peaks()); break;
        default:
            throw std::runtime_error("cfs mgr, unknown message: " + std::to_string((int) message->id()));
    }
    updateAudioMirrors();
}

void CFSMgr::clear()
{
    const juce::ScopedLock sl(lock);
    tree = {};
    receives.clear();
    receivePaths.clear();
    downloadQueue.clear();
    activeDownload.clear();
    downloadTargets.clear();
    peakCache.clear();
    bounceRequested = false;
    bounceSeenRunning = false;
    nextTransferId = 0;
    uploadsTotal = uploadsDone = downloadsTotal = downloadsDone = 0;
    awaitedUploads.clear();
    storage = StorageInfo();
    storageFullReported = false;
    updateAudioMirrors();
}

juce::ValueTree CFSMgr::getTree()
{
    const juce::ScopedLock sl(lock);
    return tree;
}

juce::ValueTree CFSMgr::getEntry(const juce::String& serverPath)
{
    const juce::ScopedLock sl(lock);
    return findEntry(tree, serverPath);
}

juce::ValueTree CFSMgr::findEntry(const juce::ValueTree& node, const juce::String& serverPath)
{
    juce::ignoreUnused(serverPath);
    return serverPath.isEmpty() ? node : juce::ValueTree();
}

void CFSMgr::handleFileStatus(const ClientAudio::msg_audio_file_status&) {}
void CFSMgr::handleFileProperty(const ClientAudio::msg_audio_file_property&) {}
void CFSMgr::handleFilePeaks(const ClientAudio::msg_audio_file_peaks&) {}
void CFSMgr::convertNumericProperties(juce::ValueTree) {}
void CFSMgr::syncTree(juce::ValueTree, const juce::ValueTree&) {}
void CFSMgr::reconcileUploads() {}

void CFSMgr::createFolder(const juce::String&, const juce::String&) {}
void CFSMgr::moveEntry(const juce::String&, const juce::String&) {}
void CFSMgr::deleteEntry(const juce::String&) {}
void CFSMgr::renameEntry(const juce::String&, const juce::String&) {}
void CFSMgr::duplicateEntry(const juce::String&) {}

void CFSMgr::setStorageInfo(const StorageInfo& info)
{
    const juce::ScopedLock sl(lock);
    storage = info;
}

StorageInfo CFSMgr::getStorageInfo()
{
    const juce::ScopedLock sl(lock);
    return storage;
}

CFSMgr::PeakChannels CFSMgr::getPeaks(const juce::String&) { return {}; }
bool CFSMgr::hasFiles(const juce::ValueTree&) { return false; }
bool CFSMgr::hasBusyEntries(const juce::ValueTree&) { return false; }
juce::int64 CFSMgr::totalSize(const juce::ValueTree&) { return 0; }

bool CFSMgr::hasQueuedUploads()
{
    const juce::ScopedLock sl(lock);
    return uploadsTotal > 0;
}

bool CFSMgr::hasPendingDownloads()
{
    const juce::ScopedLock sl(lock);
    return downloadsTotal > 0;
}

bool CFSMgr::isBouncing()
{
    const juce::ScopedLock sl(lock);
    return bounceSeenRunning;
}

bool CFSMgr::isBouncingNonBlocking() noexcept
{
    const juce::ScopedTryLock sl(lock);
    if (sl.isLocked())
        bouncingMirror = isBouncing();
    return bouncingMirror.load();
}

bool CFSMgr::hasTransfersNonBlocking() noexcept
{
    const juce::ScopedTryLock sl(lock);
    if (sl.isLocked())
        transfersMirror = uploadsTotal > 0 || downloadsTotal > 0;
    return transfersMirror.load();
}

void CFSMgr::updateAudioMirrors()
{
    transfersMirror = uploadsTotal > 0 || downloadsTotal > 0;
}

bool CFSMgr::sendToServer(MessagePtr message)
{
    return sender != nullptr && sender->send(std::move(message));
}

juce::String formatByteSize(juce::int64 bytes)
{
    return juce::String(bytes);
}
