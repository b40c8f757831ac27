// CFSMgr: the user's requests on the server's store, the storage figures, the peak
// cache, the queries over entries and the transfer and bounce state.
#include "CFSMgr.h"
#include "MessageUtils.h"

#include <algorithm>
#include <limits>
#include <locale>
#include <sstream>

namespace
{
// Made once for the whole program: building an Identifier from text looks it up in a shared pool,
// while comparing two that exist is a pointer comparison.
const juce::Identifier dirType("dir");
const juce::Identifier fileType("file");
const juce::Identifier sizeId("size");

// Peak messages that announce more channels than this are refused: the channel
// vectors are made before any value is read, so the count alone must stay sane.
constexpr int maxPeakChannels = 1024;

// The entry's "state" equals the text; absent or non-text states match nothing.
// Allocates nothing (the audio thread walks "Bounces" with it).
bool stateIs(const juce::ValueTree& node, const char* text) noexcept
{
    const auto* v = node.getPropertyPointer(FileEntryIds::state);
    return v != nullptr && v->isString() && v->toString() == text;
}

bool nameIs(const juce::ValueTree& node, const char* text) noexcept
{
    const auto* v = node.getPropertyPointer(FileEntryIds::name);
    return v != nullptr && v->toString() == text;
}

// Any entry below the node in the state "bouncing"; only folders are walked into.
bool hasBouncingEntry(const juce::ValueTree& node) noexcept
{
    // The node's own state is not tested, only what lies below it. A bouncing file in Bounces/Mix
    // is found because the folder Mix is walked into.
    for (int i = 0; i < node.getNumChildren(); ++i)
    {
        const auto child = node.getChild(i);
        if (stateIs(child, "bouncing"))
            return true;
        if (child.hasType(dirType) && hasBouncingEntry(child))
            return true;
    }
    return false;
}

std::string utf8(const juce::String& s)
{
    return s.toStdString();
}

} // namespace

//==============================================================================
void CFSMgr::createFolder(const juce::String& parentPath, const juce::String& folderName)
{
    auto m = makeMessage(ClientAudio::msg_base::AUDIO_FILE_NEW_DIR);
    auto* body = m->mutable_audio_file_new_dir();
    body->set_parent_path(utf8(parentPath));
    body->set_dir_name(utf8(folderName));
    {
        const juce::ScopedLock sl(lock);
        // The folder shows at once, before the server answers. An empty parent path means the top
        // of the tree; with a parent that is not found the tree stays as it is, and the request
        // goes out all the same.
        auto parent = parentPath.isEmpty() ? tree : findEntry(tree, parentPath);
        if (parent.isValid())
        {
            juce::ValueTree folder(dirType);
            folder.setProperty(FileEntryIds::name, folderName, nullptr);
            parent.appendChild(folder, nullptr);
        }
        updateAudioMirrors();
    }
    sendToServer(std::move(m));
}

void CFSMgr::moveEntry(const juce::String& sourcePath, const juce::String& destinationFolder)
{
    auto m = makeMessage(ClientAudio::msg_base::AUDIO_FILE_MOVE);
    auto* body = m->mutable_audio_file_move();
    body->set_source(utf8(sourcePath));
    body->set_destination(utf8(destinationFolder));
    {
        const juce::ScopedLock sl(lock);
        auto source = findEntry(tree, sourcePath);
        auto destination = findEntry(tree, destinationFolder);
        // getParent on an entry that was not found gives an invalid tree, so the checks below also
        // cover a missing source.
        auto parent = source.getParent();
        // The top folder cannot move, and a folder cannot go into itself or below
        // itself: the node would be cut from the tree and never put back.
        if (source.isValid() && destination.isValid() && parent.isValid() && destination != source
            && ! destination.isAChildOf(source))
        {
            parent.removeChild(source, nullptr);
            destination.appendChild(source, nullptr);
        }
        updateAudioMirrors();
    }
    sendToServer(std::move(m));
}

void CFSMgr::deleteEntry(const juce::String& serverPath)
{
    auto m = makeMessage(ClientAudio::msg_base::AUDIO_FILE_DELETE);
    m->mutable_audio_file_delete()->set_file_name(utf8(serverPath));
    {
        const juce::ScopedLock sl(lock);
        auto entry = findEntry(tree, serverPath);
        auto parent = entry.getParent();
        // The top of the tree has no parent, so it is not removed here; the request is still sent.
        if (entry.isValid() && parent.isValid())
            parent.removeChild(entry, nullptr);
        updateAudioMirrors();
    }
    sendToServer(std::move(m));
}

void CFSMgr::renameEntry(const juce::String& serverPath, const juce::String& newName)
{
    auto m = makeMessage(ClientAudio::msg_base::AUDIO_FILE_RENAME);
    auto* body = m->mutable_audio_file_rename();
    body->set_file_name(utf8(serverPath));
    body->set_new_name(utf8(newName));
    {
        const juce::ScopedLock sl(lock);
        auto entry = findEntry(tree, serverPath);
        if (entry.isValid())
            entry.setProperty(FileEntryIds::name, newName, nullptr);

        // The new path keeps everything up to the last slash: Drums/kick.wav renamed to snare.wav
        // gives Drums/snare.wav, and a path with no slash becomes just the new name.
        const int slash = serverPath.lastIndexOfChar('/');
        const auto newPath = (slash < 0 ? juce::String() : serverPath.substring(0, slash + 1)) + newName;
        if (newPath != serverPath)
        {
            const auto cached = peakCache.find(serverPath);
            if (cached != peakCache.end())
            {
                // Peaks are found by path, so they move to the new key, replacing whatever was
                // cached there. They are taken out before the erase destroys their entry.
                auto peaks = std::move(cached->second);
                peakCache.erase(cached);
                peakCache[newPath] = std::move(peaks);
            }
        }
        updateAudioMirrors();
    }
    sendToServer(std::move(m));
}

// Unlike the other requests, this one leaves the local tree alone; the copy does not show up
// through this call.
void CFSMgr::duplicateEntry(const juce::String& serverPath)
{
    auto m = makeMessage(ClientAudio::msg_base::AUDIO_FILE_DUPLICATE);
    m->mutable_audio_file_duplicate()->set_file_name(utf8(serverPath));
    sendToServer(std::move(m));
}

//==============================================================================
void CFSMgr::setStorageInfo(const StorageInfo& info)
{
    const juce::ScopedLock sl(lock);
    storage = info;
    // Reported when use is above the limit, not when equal to it, and not again while the flag is
    // set. With no callback the flag stays clear, so a later call can still report. The callback
    // runs with the lock held.
    if (info.valid && info.limitEnabled && info.limitBytes > 0 && info.usedBytes > info.limitBytes
        && ! storageFullReported && onStorageFull)
    {
        storageFullReported = true;
        onStorageFull("Your server storage is full: " + formatByteSize(info.usedBytes) + " of "
                      + formatByteSize(info.limitBytes)
                      + ". Delete existing files before uploading or bouncing.  Files older than 30 days will be "
                        "removed automatically.");
    }
}

StorageInfo CFSMgr::getStorageInfo()
{
    const juce::ScopedLock sl(lock);
    return storage;
}

// Decimal units, not 1024: 1500000000 gives 1.50 GB, 2500000 gives 2.5 MB and 1536 gives 1.536 KB.
// The unit is chosen before rounding, so 999999999 reads 1000.0 MB.
juce::String formatByteSize(juce::int64 bytes)
{
    if (bytes >= 1000000000)
        return juce::String((double) bytes / 1e9, 2) + " GB";
    if (bytes >= 1000000)
        return juce::String((double) bytes / 1e6, 1) + " MB";

    // Shortest general form with six significant digits, whatever the host's locale.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << (double) bytes / 1000.0;
    return juce::String(out.str()) + " KB";
}

//==============================================================================
void CFSMgr::handleFilePeaks(const ClientAudio::msg_audio_file_peaks& msg)
{
    const auto path = textFromWire(msg.file_name());
    const int points = msg.num_points();
    const int channels = msg.num_channels();
    const juce::int64 valuesPresent = msg.peaks_size();
    // Each point holds two values per channel, so 100 points of 2 channels need 400. Multiplied in
    // 64 bits, the largest counts an int can hold still fit.
    const juce::int64 valuesNeeded = (juce::int64) points * (juce::int64) channels * 2;

    if (points < 0 || channels < 0 || channels > maxPeakChannels || valuesNeeded > valuesPresent)
    {
        juce::Logger::writeToLog("cfs mgr, peaks ignored for " + path + ": " + juce::String(points) + " points, "
                                 + juce::String(channels) + " channels, " + juce::String(valuesPresent)
                                 + " values");
        return;
    }

    // No channels need no values, whatever the point count says: the entry is empty,
    // and no vector of the message's point count is built for it.
    if (channels == 0)
    {
        peakCache[path] = PeakChannels();
        return;
    }

    // Past the checks there is at least one channel, so the point count is bounded by the values
    // that really arrived. With no points, each channel gets an empty vector.
    PeakChannels peaks((size_t) channels, std::vector<PeakPair>((size_t) points));
    int v = 0;
    for (int p = 0; p < points; ++p)
        for (int c = 0; c < channels; ++c)
        {
            // The message goes point by point, the cache channel by channel. With 2 channels,
            // point 1 of channel 0 is at values 4 and 5. Surplus values are ignored.
            peaks[(size_t) c][(size_t) p] = { msg.peaks(v), msg.peaks(v + 1) };
            v += 2;
        }
    peakCache[path] = std::move(peaks);
}

// Returns a copy, so the caller can use it after the lock is released. An unknown path and a file
// without channels both come back empty.
CFSMgr::PeakChannels CFSMgr::getPeaks(const juce::String& serverPath)
{
    const juce::ScopedLock sl(lock);
    const auto found = peakCache.find(serverPath);
    return found != peakCache.end() ? found->second : PeakChannels();
}

//==============================================================================
bool CFSMgr::hasFiles(const juce::ValueTree& node)
{
    for (int i = 0; i < node.getNumChildren(); ++i)
    {
        const auto child = node.getChild(i);
        if (child.hasType(fileType) || hasFiles(child))
            return true;
    }
    return false;
}

// An entry that is only "pending" is not busy. Children of every type are searched, at any depth.
bool CFSMgr::hasBusyEntries(const juce::ValueTree& node)
{
    for (int i = 0; i < node.getNumChildren(); ++i)
    {
        const auto child = node.getChild(i);
        const auto state = child.getProperty(FileEntryIds::state).toString();
        if (state == "bouncing" || state == "downloading" || state == "uploading" || hasBusyEntries(child))
            return true;
    }
    return false;
}

juce::int64 CFSMgr::totalSize(const juce::ValueTree& node)
{
    // The sizes are the server's texts: a negative one counts as nothing, and the sum
    // stops at the largest value instead of overflowing.
    constexpr auto most = std::numeric_limits<juce::int64>::max();
    juce::int64 total = node.hasType(fileType) ? std::max<juce::int64>(0, (juce::int64) node.getProperty(sizeId)) : 0;
    for (int i = 0; i < node.getNumChildren(); ++i)
    {
        // total stays between 0 and most, so most - total cannot overflow: with 5 left below the
        // maximum, a size of 10 gives the maximum.
        const auto size = totalSize(node.getChild(i));
        total = size > most - total ? most : total + size;
    }
    return total;
}

//==============================================================================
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
    // The tree is walked again only after a change. The flag is cleared before the walk, so a
    // change flagged meanwhile is seen by the next call.
    if (treeChanges.stale.exchange(false))
    {
        bouncingInTree = false;
        for (int i = 0; i < tree.getNumChildren(); ++i)
        {
            const auto child = tree.getChild(i);
            if (! nameIs(child, "Bounces"))
                continue;
            bouncingInTree = hasBouncingEntry(child);
            break;
        }
    }
    // Once a requested bounce has been seen in the tree, the answer stays true after the tree
    // stops showing it, until bounceSeenRunning is cleared; this method does not clear it.
    if (bouncingInTree)
    {
        if (bounceRequested)
            bounceSeenRunning = true;
        return true;
    }
    return bounceSeenRunning;
}

bool CFSMgr::isBouncingNonBlocking() noexcept
{
    // Does not wait: if another thread holds the lock, the last mirrored value is returned.
    // isBouncing takes the lock again, which works because a juce::CriticalSection is re-entrant.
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

// Keeps the mirrors current for readers that miss the lock, so it has to run after a change to the
// tree or the transfer counts. Callers may already hold the lock.
void CFSMgr::updateAudioMirrors()
{
    const juce::ScopedLock sl(lock);
    bouncingMirror = isBouncing();
    transfersMirror = uploadsTotal > 0 || downloadsTotal > 0;
}
