#pragma once
// UserSettings: the user's own settings in user.xml, shared by every instance and
// build of the product on this computer.
//
//   UserSettings()                the file userSettingsFile() (PathConstants.h);
//   UserSettings(file)            an explicit file (tests, tools).
//     Loads or creates the file, adds every missing key with its default, keeps an
//     unreadable file beside it as "user.xml.bad" and starts from defaults, and
//     saves. Broadcasts nothing.
//   getValue(key)                 the text, or "" when the key is absent.
//   getIntValue(key)              the leading decimal integer of the text, else 0.
//   setValue(key, var)            int -> decimal text, double -> juce::String(double),
//                                 anything else -> its text; saves, then broadcasts
//                                 "settings updated" (asynchronously, message thread).
//   save()                        writes the file (only when it exists).
//   delayMs()                     the delay table of "delaySize".
//   format(hostRate)              the stream format of "format", made valid for the
//                                 host rate (bestFormatForRate); the setting is kept.
//   idleTimeoutSeconds()          "userTimeout" 1..6 (else 3) times 300.
//   setServerList(var)            replaces the server list from the web shop's reply
//                                 (array of {name, address, port, aws_address,
//                                 aws_port}); a value that is not an array is refused
//                                 (returns false) and the stored list is kept.
//   getServerList(), getServerInfo(index)   copies of the "serverListings" entries.
//   getWatchList / addToWatchList / removeFromWatchList   per-server watched units.
//   isPartnerServerSelected()     the chosen entry's name contains a partner studio.
//   getSelectedServerName()       the chosen entry's name.
//   getLock()                     the settings lock (re-entrant), for callers that
//                                 need several reads to agree.
//
// Every operation is thread-safe and takes the settings lock. Every write rewrites
// the whole file atomically under a lock shared with other processes: the file is
// re-read first and only what this object changed since its last write (keys set,
// the server list, watch-list additions and removals) goes over the file's current
// contents, so instances do not erase each other's changes; the merged result then
// becomes this object's tree.
//
// "email" and "password" are returned in clear but stored protected
// (SecretStore.h): authenticated encryption with a per-user key file beside
// user.xml. A clear value from an older file is read and stored protected by the
// next write. When no key can be made or read, the secret is not written at all.
// The log never shows the password; the e-mail appears masked.
#include "SecretStore.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// True for the Opus formats 9 to 11, for any format when the rate is not known
// (<= 0), and otherwise when the format's rate is at most max(hostRate, 44100).
bool isFormatValidForRate(int format, double hostRate);

// The format itself when valid, else the highest valid one of its family
// (5..8 for 5..8, otherwise 1..4), else the family's first (5 or 1).
int bestFormatForRate(int format, double hostRate);

class UserSettings : public juce::ActionBroadcaster
{
public:
    struct StreamFormat
    {
        double sampleRate = 48000.0; // transmit rate, Hz
        int codecType = 0;           // 0 FLAC, 1 Opus
        int bitDepth = 24;
        int bitrate = 512001;        // bit/s; 512001 for FLAC, which no codec uses
    };

    struct ServerInfo
    {
        juce::String name;
        juce::String ipAddr;
        int port = 0;
        juce::String awsAddr;
        int awsPort = 0;
    };

    static constexpr const char* updatedMessage = "settings updated";

    UserSettings();
    explicit UserSettings(const juce::File& file);
    ~UserSettings() override;

    juce::String getValue(const juce::String& key) const;
    int getIntValue(const juce::String& key) const;
    void setValue(const juce::String& key, const juce::var& value);
    void save();

    double delayMs() const;
    StreamFormat format(double hostRate) const;
    int idleTimeoutSeconds() const;

    bool setServerList(const juce::var& list);
    std::vector<ServerInfo> getServerList() const;
    // The entry at a 0-based position; false (info untouched) when there is none.
    bool getServerInfo(int index, ServerInfo& info) const;

    std::vector<std::pair<int, juce::String>> getWatchList(const juce::String& serverName) const;
    void addToWatchList(const juce::String& serverName, int equipId, const juce::String& name);
    void removeFromWatchList(const juce::String& serverName, int equipId);

    // Asked every 30 ms by each gain strip: kept until the selection or the server list
    // changes (a write of any key, a new server list, a load or a merge with the file).
    bool isPartnerServerSelected() const;
    // The "name" of the selected server entry ("server", the first when absent); empty
    // when the list has no such entry.
    juce::String getSelectedServerName() const;

    juce::File getFile() const { return file; }
    const juce::CriticalSection& getLock() const { return lock; }

    // The tables on their own.
    static double delayMsForSize(int delaySize);
    static StreamFormat formatForNumber(int format);
    // The leading decimal integer of a text: blanks skipped, optional sign,
    // digits; 0 when there is none; clamped to the int range.
    static int leadingInt(const juce::String& text);
    // "j***@example.com" for the log.
    static juce::String maskEmail(const juce::String& email);

private:
    struct WatchEdit
    {
        juce::String server;
        int equipId = 0;
        juce::String name;
        bool add = true;
    };

    struct DiskState
    {
        std::unique_ptr<juce::XmlElement> root; // secrets revealed; null when missing or unreadable
        bool exists = false;                    // the file exists as a file
        bool unreadable = false;                // not empty, but not XML
        bool hadClearSecrets = false;           // "email" or "password" stored in clear
        std::map<juce::String, juce::String> unopened; // protected values that could not be opened
    };

    void load();
    DiskState readFile();
    void adoptRoot(std::unique_ptr<juce::XmlElement> newRoot);
    void addMissingDefaults();
    void keepServerIndexInRange(juce::XmlElement& settingsElement, const juce::XmlElement& listings,
                                bool markChanged);
    static void applyWatchEdit(juce::XmlElement& serverDataElement, const WatchEdit& edit);
    std::unique_ptr<juce::XmlElement> mergeWith(const juce::XmlElement* onDisk);
    bool protectForDisk(juce::XmlElement& settingsElement, const DiskState& disk);
    void saveHoldingFileLock();
    bool writeAtomically(const juce::String& text);
    void markChanged(const juce::String& key) { changedKeys.insert(key); }

    const juce::File file;
    SecretStore secrets;
    juce::CriticalSection lock;

    std::unique_ptr<juce::XmlElement> root;
    juce::XmlElement* settings = nullptr;
    juce::XmlElement* serverData = nullptr;
    juce::XmlElement* serverListings = nullptr;

    // What this object changed since its last write.
    std::set<juce::String> changedKeys;
    bool serverListChanged = false;
    std::vector<WatchEdit> watchEdits;

    mutable std::optional<bool> partnerSelected; // isPartnerServerSelected's answer, under the lock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UserSettings)
};
