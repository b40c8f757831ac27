#pragma once
// CFSMgr: the client's model of the user's file store on the audio server and the one
// place through which the client changes it. It keeps the server's folder tree (sent
// whole as XML and merged in place), applies single-property updates, sends the
// user's requests, caches waveform peaks, keeps the account's storage figures and
// receives downloads. One manager lives inside each Session, which routes the file
// messages (ids 51 to 55) here on its "Session" thread.
//
// It reaches its owner only through FileOutbox (what it sends) and FileHost (what it
// asks: a setting, the owner's work queue), which the owner implements.
//
// Locking: `lock` is the one (re-entrant) lock of the object and guards every member.
// Views hold it through getLock() while they walk the live tree. Order: an owner's lock
// before this lock; this lock before the locks the outbox and the host take.
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "ClientAudioIntf.pb.h"
#include "FileLink.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class AudioFileReceive;
class AudioFileSend;

// The account's storage figures, from the server's status response.
struct StorageInfo
{
    bool valid = false;              // the figures come from a status response
    juce::int64 usedBytes = 0;       // bytes the account uses
    juce::int64 limitBytes = 0;      // storage limit; 0 or less: none
    juce::int64 bounceLimitBytes = -1; // bound of the bounce check; -1: unknown
    bool limitEnabled = false;       // the limit is enforced
};

// One peak point of one channel: minimum, then maximum.
struct PeakPair
{
    float min = 0.0f;
    float max = 0.0f;
};

// Byte counts as text in decimal units ("1.5 KB", "1.0 MB", "1.00 GB").
juce::String formatByteSize(juce::int64 bytes);

// Property names of the file entries, made once.
namespace FileEntryIds
{
extern const juce::Identifier name;
extern const juce::Identifier progress;
extern const juce::Identifier state;
extern const juce::Identifier createdAt;   // "created_at", ms since 1970
extern const juce::Identifier size;        // bytes
extern const juce::Identifier durationMs;  // "duration_ms"
extern const juce::Identifier numChannels; // "num_channels"
extern const juce::Identifier fileType;    // the node type of a file
extern const juce::Identifier dirType;     // the node type of a folder
}

class CFSMgr : public juce::ActionBroadcaster
{
    // Declared first so it is destroyed last: the destructor ends the transfers
    // while the lock still exists.
    juce::CriticalSection lock;

public:
    using MessagePtr = std::shared_ptr<ClientAudio::msg_base>;
    using PeakChannels = std::vector<std::vector<PeakPair>>;

    // An upload whose arrival the server's tree has not confirmed yet. Arrival is read
    // from the server's own values only (states and creation times it sends), never
    // from the client's clock.
    struct AwaitedUpload
    {
        juce::String lastState;           // the entry's "state" at the last server update
        bool seenInTree = false;          // the server has listed the entry
        bool existedWhenQueued = false;   // the entry was in the tree when queued
        juce::String createdAtWhenQueued; // its "created_at" then ("" when none)
        bool sent = false;                // the upload's end went out
        juce::int64 deadlineMs = 0;       // monotonic time-out once sent; 0 while not
    };

    // The batch counters the views show.
    struct BatchCounts
    {
        int uploadsDone = 0, uploadsTotal = 0, downloadsDone = 0, downloadsTotal = 0;
    };

    // How long the server may take to list a sent upload, and to answer a download
    // request or send the next piece of it, before the transfer counts as timed out.
    static constexpr juce::int64 uploadConfirmTimeoutMs = 120000;
    static constexpr juce::int64 downloadSilenceTimeoutMs = 60000;

    // Caps on the server's tree: a status whose elements nest deeper, or that holds
    // more of them, is ignored (the tree stays as it was).
    static constexpr int maxStatusDepth = 64;
    static constexpr int maxStatusEntries = 250000;

    // outbox: the way to the server; host: the owner's settings and work queue. Both
    // must outlive the manager.
    CFSMgr(FileOutbox& outbox, FileHost& host);
    ~CFSMgr() override;

    //==========================================================================
    // Server messages ("Session" thread). Ids 51 to 55; any other id throws
    // std::runtime_error "cfs mgr, unknown message: <id>".
    void handleMessage(MessagePtr message);

    // Forgets everything that belongs to the connection (link lost).
    void clear();

    //==========================================================================
    // The tree. getTree and getEntry hand out live nodes.
    juce::ValueTree getTree();
    juce::ValueTree getEntry(const juce::String& serverPath);
    // Takes no lock: callers that pass the live tree hold getLock().
    static juce::ValueTree findEntry(const juce::ValueTree& tree, const juce::String& serverPath);

    juce::CriticalSection& getLock() noexcept { return lock; }

    //==========================================================================
    // Requests that change the server's store; the local tree changes at once (under
    // the lock) and the message goes out after the lock is released.
    void createFolder(const juce::String& parentPath, const juce::String& folderName);
    void moveEntry(const juce::String& sourcePath, const juce::String& destinationFolder);
    void deleteEntry(const juce::String& serverPath);
    void renameEntry(const juce::String& serverPath, const juce::String& newName);
    void duplicateEntry(const juce::String& serverPath);

    //==========================================================================
    // Storage figures ("Session" thread, from each status response that has them).
    void setStorageInfo(const StorageInfo& info);
    StorageInfo getStorageInfo();

    // Peaks of a server file: one vector per channel; empty when none are cached.
    PeakChannels getPeaks(const juce::String& serverPath);

    // Queries over a node and its descendants; no lock taken.
    static bool hasFiles(const juce::ValueTree& node);
    static bool hasBusyEntries(const juce::ValueTree& node);
    static juce::int64 totalSize(const juce::ValueTree& node);

    //==========================================================================
    // Transfer and bounce state. These take the lock: message and "Session" threads.
    bool hasQueuedUploads();
    bool hasPendingDownloads();
    bool isBouncing();

    // The same answers for the audio thread: they never wait. When another thread
    // holds the lock they return the answer of the last call that got it.
    bool isBouncingNonBlocking() noexcept;
    bool hasTransfersNonBlocking() noexcept;
    // The answers as the last change left them, without even trying the lock: every
    // change of the tree, the transfers or the bounce latch refreshes them (the last
    // through refreshAudioAnswers, with the lock held).
    bool isBouncingNow() const noexcept { return bouncingMirror.load(); }
    bool hasTransfersNow() const noexcept { return transfersMirror.load(); }
    void refreshAudioAnswers() { updateAudioMirrors(); }

    //==========================================================================
    // Uploads, one at a time. Any thread; they take the lock.
    void queueUpload(const juce::String& localFile, const juce::String& serverPath);
    // Cancels a waiting, running or (state "uploading") server-side upload.
    void cancelUpload(const juce::String& serverPath);
    // The refusal text when neededBytes would overflow the storage limit, else "".
    juce::String checkStorageLimit(juce::int64 neededBytes, const juce::String& prefix);
    static juce::String storageLimitMessage(const juce::String& prefix, juce::int64 neededBytes,
                                            juce::int64 usedBytes, juce::int64 limitBytes);

    BatchCounts getBatchCounts();

    // A transfer that ended without reaching the server or the disk: what the tabs
    // tell the user (the log has the details).
    struct TransferProblem
    {
        juce::int64 serial = 0; // 1 for the first, then increasing
        bool upload = true;     // else a download
        juce::String serverPath;
        juce::String text;      // e.g. Upload of "a.wav" failed: cannot read the file as audio
    };
    static constexpr int maxKeptProblems = 32;
    // The problems after the one numbered afterSerial, oldest first (only the newest
    // maxKeptProblems are kept). Each reader keeps its own last serial.
    std::vector<TransferProblem> getTransferProblems(juce::int64 afterSerial);

    // Ends the transfers whose time is up (the owner calls it from a timer; nowMs on
    // the monotonicMs() clock).
    void checkTimeouts(juce::int64 nowMs);
    static juce::int64 monotonicMs() noexcept;

    //==========================================================================
    // Downloads. Any thread; they take the lock.
    // keepExisting: a local file of the same name stays; the download gets a name of
    // its own beside it ("take (2).wav"). Otherwise a complete download replaces it.
    void queueDownload(const juce::String& serverPath, bool keepExisting = false);
    // One file into "recorderWavDir"/<subFolder> (made when missing; its components are
    // server names, each one plain name, or nothing is queued), never replacing a local
    // file. The bounce tab's automatic download of results in sub-folders.
    void queueDownloadToFolder(const juce::String& serverPath, const juce::String& subFolder);
    // Every file below a server folder, into "recorderWavDir"/<folder name>/...
    void downloadEntry(const juce::String& serverPath);

    //==========================================================================
    // Members. Guarded by `lock`.
    std::function<void(const juce::String&)> onStorageFull;
    int nextTransferId = 0;
    bool writeFailureReported = false;
    juce::ValueTree tree;

    // The bounce flag and its latch: the Session sets bounceRequested when it asks for
    // a bounce and clears both when the bounce completes.
    bool bounceRequested = false;
    bool bounceSeenRunning = false;

private:
    // Message handlers, run under the lock by handleMessage.
    void handleFileCmd(const ClientAudio::msg_audio_file_cmd& msg);
    void handleFileData(const ClientAudio::msg_audio_file_data& msg);
    void handleFileStatus(const ClientAudio::msg_audio_file_status& msg);
    void handleFileProperty(const ClientAudio::msg_audio_file_property& msg);
    void handleFilePeaks(const ClientAudio::msg_audio_file_peaks& msg);

    static void convertNumericProperties(juce::ValueTree node);
    static void syncTree(juce::ValueTree live, const juce::ValueTree& fresh);
    // fromServer: after a server update (states, listings and removals count); else
    // after a local event (only a sent upload the tree already shows as new counts).
    void reconcileUploads(bool fromServer = true);

    // Uploads, lock held.
    void startNextUpload();
    void completeUpload(int transferId, juce::int64 serial);
    void countUploadDone();
    void countDownloadDone();
    void reportProblem(bool upload, const juce::String& serverPath, const juce::String& what);
    void endActiveDownload(const juce::String& why);

    // Downloads, lock held.
    void collectFolderDownloads(const juce::ValueTree& folder, const juce::String& folderPath,
                                const juce::File& localFolder, int depth, juce::StringArray& out);
    void startNextDownload();
    bool queueDownloadLocked(const juce::String& serverPath, bool keepExisting);

    // Hands a message to the outbox; false when refused.
    bool sendToServer(MessagePtr message);

    // Refreshes the answers the audio thread reads (lock held).
    void updateAudioMirrors();

    FileOutbox& outbox;
    FileHost& host;
    std::shared_ptr<int> aliveToken;

    struct RunningUpload
    {
        std::unique_ptr<AudioFileSend> send;
        juce::int64 serial = 0; // tells a late completion of an earlier sender apart
    };
    std::map<int, RunningUpload> runningUploads;
    std::deque<std::pair<juce::String, juce::String>> uploadQueue; // (local file, server path)
    juce::int64 uploadSerial = 0;
    juce::int64 downloadActivityMs = 0; // last request or message of the active download

    std::map<int, std::unique_ptr<AudioFileReceive>> receives;
    std::map<int, juce::String> receivePaths;
    std::deque<juce::String> downloadQueue;
    juce::String activeDownload;
    int uploadsTotal = 0, uploadsDone = 0;
    int downloadsTotal = 0, downloadsDone = 0;
    std::map<juce::String, AwaitedUpload> awaitedUploads;
    std::map<juce::String, juce::File> downloadTargets;
    std::set<juce::String> keepExistingTargets; // downloads that must not replace a local file
    std::map<juce::String, PeakChannels> peakCache;
    StorageInfo storage;
    bool storageFullReported = false;
    std::deque<TransferProblem> problems;
    juce::int64 problemSerial = 0;

    std::atomic<bool> bouncingMirror { false };
    std::atomic<bool> transfersMirror { false };

    // Whether the tree's "Bounces" folder holds an entry in the "bouncing" state, as
    // of the last walk; any change below the tree marks the walk stale, and the next
    // look walks again. The audio path asks for every packet it receives.
    struct TreeChanges : juce::ValueTree::Listener
    {
        std::atomic<bool> stale { true };
        void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override { stale = true; }
        void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override { stale = true; }
        void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override { stale = true; }
        void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override { stale = true; }
        void valueTreeRedirected(juce::ValueTree&) override { stale = true; }
    };
    TreeChanges treeChanges;
    bool bouncingInTree = false;

    friend class CFSMgrTestAccess;
    JUCE_DECLARE_NON_COPYABLE(CFSMgr)
};
