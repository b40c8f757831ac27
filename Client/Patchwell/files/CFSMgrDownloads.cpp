// Downloads: one request to the server at a time; the server's transfer (start, a run
// of WavPack data, end) is received into a local audio file by an AudioFileReceive.
#include "CFSMgr.h"
#include "MessageUtils.h"

#include "AudioFileReceive.h"
#include "LocalPaths.h"
#include "Transfers.h"

#include <algorithm>
#include <cmath>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

// Folder levels below a downloaded folder that a folder download still walks.
constexpr int maxFolderDepth = 16;

const juce::Identifier dirType("dir");
const juce::Identifier fileType("file");

// "take (2).wav", "take (3).wav", ...: the first name beside the file that is free.
juce::File freeSiblingOf(const juce::File& file)
{
    const auto stem = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    for (int n = 2;; ++n)
    {
        const auto candidate = file.getSiblingFile(stem + " (" + juce::String(n) + ")" + extension);
        if (! candidate.exists())
            return candidate;
    }
}

// The download folder of the settings; invalid when the setting holds no absolute path.
juce::File downloadFolder(FileHost& host)
{
    const auto text = host.getSetting("recorderWavDir");
    return juce::File::isAbsolutePath(text) ? juce::File(text) : juce::File();
}
}

void CFSMgr::queueDownload(const juce::String& serverPath, bool keepExisting)
{
    const juce::ScopedLock sl(lock);
    queueDownloadLocked(serverPath, keepExisting);
}

bool CFSMgr::queueDownloadLocked(const juce::String& serverPath, bool keepExisting)
{
    if (serverPath == activeDownload
        || std::find(downloadQueue.begin(), downloadQueue.end(), serverPath) != downloadQueue.end())
        return false;

    auto entry = findEntry(tree, serverPath);
    if (entry.isValid())
    {
        if (entry[FileEntryIds::state].toString() == "downloading")
            return false;
        entry.setProperty(FileEntryIds::state, "pending", nullptr);
        entry.setProperty(FileEntryIds::progress, 0.0, nullptr);
    }

    if (keepExisting)
        keepExistingTargets.insert(serverPath);
    else
        keepExistingTargets.erase(serverPath);
    downloadQueue.push_back(serverPath);
    ++downloadsTotal;
    startNextDownload();
    updateAudioMirrors();
    return true;
}

void CFSMgr::queueDownloadToFolder(const juce::String& serverPath, const juce::String& subFolder)
{
    const juce::ScopedLock sl(lock);
    auto folder = downloadFolder(host);
    if (folder == juce::File())
    {
        log("audio file receive, no download folder: " + serverPath);
        return;
    }
    // Each component is a server name: one plain name below the one before, so the
    // folder stays inside the download folder whatever the server calls it.
    for (const auto& name : juce::StringArray::fromTokens(subFolder, "/", ""))
    {
        folder = LocalPaths::childOf(folder, name);
        if (folder == juce::File())
        {
            log("audio file receive, refused unsafe name: " + serverPath);
            return;
        }
    }
    if (! folder.isDirectory() && ! folder.createDirectory())
        log("audio file receive, cannot create folder: " + folder.getFullPathName());

    const auto before = downloadTargets.find(serverPath);
    const bool hadTarget = before != downloadTargets.end();
    const auto previous = hadTarget ? before->second : juce::File();
    downloadTargets[serverPath] = folder;
    if (! queueDownloadLocked(serverPath, true))
    {
        // Already on its way: it keeps the place it was queued for.
        if (hadTarget)
            downloadTargets[serverPath] = previous;
        else
            downloadTargets.erase(serverPath);
    }
}

void CFSMgr::downloadEntry(const juce::String& serverPath)
{
    juce::StringArray paths;
    {
        const juce::ScopedLock sl(lock);
        const auto entry = findEntry(tree, serverPath);
        if (! entry.isValid())
            return;
        const auto root = downloadFolder(host);
        if (root == juce::File())
        {
            log("audio file receive, no download folder: " + serverPath);
            return;
        }
        const auto localFolder = LocalPaths::childOf(root, entry[FileEntryIds::name].toString());
        if (localFolder == juce::File())
        {
            log("audio file receive, refused unsafe name: " + serverPath);
            return;
        }
        collectFolderDownloads(entry, serverPath, localFolder, 0, paths);
    }

    for (const auto& p : paths)
        queueDownload(p);
}

void CFSMgr::collectFolderDownloads(const juce::ValueTree& folder, const juce::String& folderPath,
                                    const juce::File& localFolder, int depth, juce::StringArray& out)
{
    if (depth > maxFolderDepth)
        return;

    bool folderMade = false;
    for (const auto& child : folder)
    {
        const bool isDir = child.hasType(dirType);
        if (! isDir && ! child.hasType(fileType))
            continue;

        const auto name = child[FileEntryIds::name].toString();
        const auto childPath = folderPath + "/" + name;
        const auto local = LocalPaths::childOf(localFolder, name);
        if (local == juce::File())
        {
            log("audio file receive, refused unsafe name: " + childPath);
            continue;
        }

        if (isDir)
        {
            collectFolderDownloads(child, childPath, local, depth + 1, out);
            continue;
        }

        if (! folderMade)
        {
            folderMade = true;
            // A folder that cannot be made shows up as a write failure of its files.
            if (! localFolder.createDirectory())
                log("audio file receive, cannot create folder: " + localFolder.getFullPathName());
        }
        out.add(childPath);
        downloadTargets[childPath] = localFolder;
    }
}

void CFSMgr::startNextDownload()
{
    if (activeDownload.isNotEmpty() || ! receives.empty() || downloadQueue.empty())
        return;

    activeDownload = downloadQueue.front();
    downloadQueue.pop_front();

    auto entry = findEntry(tree, activeDownload);
    if (entry.isValid())
        entry.setProperty(FileEntryIds::state, "downloading", nullptr);

    downloadActivityMs = monotonicMs();
    // Sent under our lock: the outbox's lock comes after it.
    if (! sendToServer(Transfers::command(0, activeDownload, Transfers::Cmd::REQUEST_DOWNLOAD)))
        log("audio file receive, download request not sent: " + activeDownload);
}

void CFSMgr::handleFileCmd(const ClientAudio::msg_audio_file_cmd& msg)
{
    using Cmd = ClientAudio::msg_audio_file_cmd;
    const int id = msg.transfer_id();
    const auto serverPath = textFromWire(msg.file_name());

    if (msg.cmd() == Cmd::START_TRANSFER)
    {
        downloadActivityMs = monotonicMs();
        auto fileName = serverPath.fromLastOccurrenceOf("/", false, false);
        if (fileName.isEmpty())
            fileName = serverPath;

        const auto target = downloadTargets.find(serverPath);
        const auto folder = target != downloadTargets.end() ? target->second : downloadFolder(host);

        receives.erase(id); // an older receive under this id finishes first
        receivePaths[id] = serverPath;

        auto localFile = LocalPaths::childOf(folder, fileName);
        if (localFile != juce::File() && keepExistingTargets.count(serverPath) > 0 && localFile.exists())
        {
            // A download that must not replace a local file gets a free name beside it.
            localFile = freeSiblingOf(localFile);
            log("audio file receive, " + fileName + " exists locally, writing " + localFile.getFileName());
        }
        if (localFile == juce::File())
        {
            // No receive: the transfer's data is dropped, and its end still ends the
            // request so the queue moves on.
            if (folder == juce::File())
                log("audio file receive, no download folder: " + serverPath);
            else
                log("audio file receive, refused unsafe name: " + serverPath);
            return;
        }
        receives[id] = std::make_unique<AudioFileReceive>(localFile.getFullPathName(), msg.time_reference(),
                                                          msg.total_frames());
        return;
    }

    if (msg.cmd() != Cmd::END_TRANSFER)
        return;

    const auto path = receivePaths.find(id);
    if (path == receivePaths.end())
        return; // no transfer of that id was started: nothing ends

    auto entry = findEntry(tree, path->second);
    if (entry.isValid())
    {
        entry.removeProperty(FileEntryIds::state, nullptr);
        entry.removeProperty(FileEntryIds::progress, nullptr);
    }
    if (path->second == activeDownload)
        activeDownload.clear();
    downloadTargets.erase(path->second);
    keepExistingTargets.erase(path->second);
    receivePaths.erase(path);

    receives.erase(id); // the receive finishes its file

    countDownloadDone();
    updateAudioMirrors();
    startNextDownload();
}

void CFSMgr::countDownloadDone()
{
    ++downloadsDone;
    if (downloadsTotal > 0 && downloadsDone >= downloadsTotal)
    {
        downloadsTotal = 0;
        downloadsDone = 0;
        writeFailureReported = false;
    }
}

void CFSMgr::endActiveDownload(const juce::String& why)
{
    // Every receive still open is abandoned (its partial file goes, an earlier local
    // copy stays); each transfer counts once.
    juce::StringArray ended;
    for (auto& [id, receive] : receives)
        receive->abandon();
    for (const auto& [id, path] : receivePaths)
        ended.addIfNotAlreadyThere(path);
    if (activeDownload.isNotEmpty())
        ended.addIfNotAlreadyThere(activeDownload);
    receives.clear();
    receivePaths.clear();
    activeDownload.clear();

    for (const auto& path : ended)
    {
        log("audio file receive, " + why + ": " + path);
        reportProblem(false, path, why + ": the server stopped sending it");
        auto entry = findEntry(tree, path);
        if (entry.isValid())
        {
            entry.removeProperty(FileEntryIds::state, nullptr);
            entry.removeProperty(FileEntryIds::progress, nullptr);
        }
        downloadTargets.erase(path);
        keepExistingTargets.erase(path);
        countDownloadDone();
    }
    updateAudioMirrors();
    startNextDownload();
}

void CFSMgr::handleFileData(const ClientAudio::msg_audio_file_data& msg)
{
    const auto found = receives.find(msg.transfer_id());
    if (found == receives.end())
        return; // no transfer of that id is being received
    downloadActivityMs = monotonicMs();

    auto& receive = *found->second;
    if (! receive.failed)
    {
        const auto& bytes = msg.data();
        const auto framesBefore = receive.framesWritten;
        if (! bytes.empty())
            receive.append(bytes.data(), bytes.size());

        if (! receive.failed)
        {
            // Only a message that wrote samples shows that writing works again; one
            // that just waits in the buffer (a piece of a header) proves nothing, or a
            // batch of failing files would be reported once per file.
            if (receive.framesWritten > framesBefore)
                writeFailureReported = false;
            const auto path = receivePaths.find(msg.transfer_id());
            if (path == receivePaths.end())
                return;
            const float p = receive.totalFrames < 1
                                ? 0.0f
                                : (float) receive.framesWritten / (float) receive.totalFrames;
            const float v = std::round(p * 100.0f) / 100.0f;
            auto entry = findEntry(tree, path->second);
            if (entry.isValid() && (double) entry.getProperty(FileEntryIds::progress, 0.0) != (double) v)
                entry.setProperty(FileEntryIds::progress, (double) v, nullptr);
            return;
        }
    }

    if (! writeFailureReported)
    {
        writeFailureReported = true;
        sendActionMessage("download write failed: " + receive.localFile.getFullPathName());
    }
}
