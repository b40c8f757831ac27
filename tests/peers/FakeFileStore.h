#pragma once
// The fake audio server's file store: one account's folders and audio files. It takes
// uploads and capture streams (AUDIO_FILE_CMD start, one whole WavPack block per
// AUDIO_FILE_DATA, end or cancel), checks them as a real server must (whole blocks, a
// stream that decodes, the announced length, an existing folder, plain names), lists
// the store in AUDIO_FILE_STATUS with the transfer states, sends peaks, serves files
// back on REQUEST_DOWNLOAD (packed anew, in pieces that cut blocks anywhere), and
// applies move, delete, rename, new folder and duplicate.
//
// Thread-safe; the server calls it on the connections' reader threads.
#include "ClientAudioIntf.pb.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pwtest
{
class FakeFileStore
{
public:
    using Send = std::function<bool(const ClientAudio::msg_base&)>;

    // A stored file's audio: interleaved words, integers right-justified, floats as
    // their bit patterns.
    struct Audio
    {
        int channels = 0;
        int bits = 0;
        bool isFloat = false;
        int sampleRate = 0;
        std::vector<int32_t> words;
        juce::int64 frames() const { return channels > 0 ? (juce::int64) words.size() / channels : 0; }
    };

    FakeFileStore();
    ~FakeFileStore();

    // A file message from the client on a connection (ids 51, 52, 56 to 59, 68); the
    // answers go through send. False for any other id.
    bool handle(int connection, const ClientAudio::msg_base& message, const Send& send);
    // A connection was granted: with setListOnGrant, it gets the tree and the peaks of
    // every file at once (otherwise with the first change of the store).
    void connectionGranted(const Send& send);
    // Off by default, so that tests of the handshake see only its own messages.
    void setListOnGrant(bool shouldList);
    // A connection ended: its unfinished uploads are dropped as if cancelled.
    void connectionClosed(int connection);

    //==========================================================================
    // For tests (and a seeded store).
    bool addFolder(const juce::String& path);
    bool addFile(const juce::String& path, Audio audio, juce::int64 startSample = 0);
    // Every entry, depth first in listing order; folders end with "/".
    juce::StringArray listing() const;
    std::optional<Audio> file(const juce::String& path) const;
    // The properties the store lists for an entry ("" for an unknown one).
    juce::String property(const juce::String& path, const juce::String& name) const;
    // What the store refused or found wrong, one line each.
    juce::StringArray problems() const;
    int uploadsStored() const;
    // Bytes per AUDIO_FILE_DATA of a download (default 777; blocks are cut anywhere).
    void setDownloadPieceBytes(int bytes);
    // The whole tree as the store lists it.
    juce::String statusXml() const;

private:
    struct Entry;
    struct Upload;

    Entry* find(const juce::String& path) const;
    bool addEntry(const juce::String& path, std::unique_ptr<Entry> entry);
    Entry* parentOf(const juce::String& path, juce::String& name) const;
    void sendStatus(const Send& send) const;
    void sendPeaks(const Send& send, const juce::String& path, const Entry& e) const;
    void sendProperty(const Send& send, const juce::String& path, const juce::String& name,
                      const juce::String& value) const;
    void problem(const juce::String& text);
    juce::int64 nextCreationTime();

    void onCommand(int connection, const ClientAudio::msg_audio_file_cmd& cmd, const Send& send);
    void onData(int connection, const ClientAudio::msg_audio_file_data& data, const Send& send);
    void finishUpload(Upload& u, const Send& send);
    void dropUpload(Upload& u, bool restore);
    void serveDownload(const juce::String& path, const Send& send);
    void onMove(const juce::String& source, const juce::String& destination, const Send& send);
    void onDelete(const juce::String& path, const Send& send);
    void onRename(const juce::String& path, const juce::String& newName, const Send& send);
    void onNewDir(const juce::String& parent, const juce::String& name, const Send& send);
    void onDuplicate(const juce::String& path, const Send& send);

    mutable std::recursive_mutex lock;
    std::unique_ptr<Entry> root;
    std::map<std::pair<int, int>, std::unique_ptr<Upload>> uploads; // (connection, transfer id)
    juce::StringArray problemLines;
    int stored = 0;
    int nextServerTransferId = 1000;
    int pieceBytes = 777;
    bool listOnGrant = false;
    juce::int64 lastCreationTime = 0;
};
} // namespace pwtest
