/*
 * Keeps one XML tree of settings, server entries and watch lists in memory, in step with a file
 * that other processes may also write. Changes edit the tree, note what was changed and then go
 * down one save path: re-read the file, merge, protect the secrets in a copy, swap the file by a
 * rename. Only after that succeeds does the merged tree replace the old one and the notes get
 * cleared, so a failed write leaves both for the next save. The settings lock is taken before the
 * file lock.
 */
#include "UserSettings.h"
#include "MessageUtils.h"

#include "AppFolders.h"
#include "FileWriteLock.h"
#include "PathConstants.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The built-in server list's addresses are values of the build.
#ifndef PW_DEFAULT_SERVER_ADDRESS
#define PW_DEFAULT_SERVER_ADDRESS "audio.velmora.example"
#endif
#ifndef PW_ALTERNATE_SERVER_ADDRESS
#define PW_ALTERNATE_SERVER_ADDRESS "aws.velmora.example"
#endif

namespace
{
// readFile reveals the values of these keys after parsing and protectForDisk seals them before
// writing, so the tree in memory holds them in clear.
const char* const secretKeys[] = { "email", "password" };

bool isSecretKey(const juce::String& key)
{
    return key == "email" || key == "password";
}

// The element belongs to the parent, so the reference is good only while that tree lives.
juce::XmlElement& childOrNew(juce::XmlElement& parent, const char* name)
{
    if (auto* child = parent.getChildByName(name))
        return *child;
    return *parent.createNewChildElement(name);
}

// The name must match exactly, including case. With duplicates the first one is returned, with no
// match null.
juce::XmlElement* findServer(juce::XmlElement& serverDataElement, const juce::String& name)
{
    for (auto* server : serverDataElement.getChildWithTagNameIterator("Server"))
        if (server->getStringAttribute("name") == name)
            return server;
    return nullptr;
}

// Counts with the same tag filter that serverInfoAt walks, so every index from 0 up to this count
// minus one finds an entry and children with other tags shift nothing.
int countServerInfos(const juce::XmlElement& listings)
{
    int n = 0;
    for (auto* e : listings.getChildWithTagNameIterator("serverInfo"))
    {
        juce::ignoreUnused(e);
        ++n;
    }
    return n;
}

const juce::XmlElement* serverInfoAt(const juce::XmlElement& listings, int index)
{
    if (index < 0)
        return nullptr;
    int n = 0;
    for (auto* e : listings.getChildWithTagNameIterator("serverInfo"))
        if (n++ == index)
            return e;
    return nullptr;
}

// A port that is missing or does not start with a number becomes 0.
UserSettings::ServerInfo toServerInfo(const juce::XmlElement& e)
{
    UserSettings::ServerInfo info;
    info.name = e.getStringAttribute("name");
    info.ipAddr = e.getStringAttribute("ipAddr");
    info.port = UserSettings::leadingInt(e.getStringAttribute("port"));
    info.awsAddr = e.getStringAttribute("awsAddr");
    info.awsPort = UserSettings::leadingInt(e.getStringAttribute("awsPort"));
    return info;
}

// A bool takes the last branch and becomes "1" or "0", not the "yes" or "no" that the defaults
// use, so callers pass those words as text.
juce::String valueToText(const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return juce::String((juce::int64) value);
    if (value.isDouble())
        return juce::String((double) value);
    return value.toString();
}
} // namespace

//==============================================================================
bool isFormatValidForRate(int format, double hostRate)
{
    if (format == 9 || format == 10 || format == 11 || hostRate <= 0.0)
        return true;
    // The floor of 44100 keeps formats 1 and 5 usable on a slower host: at 22050 Hz they still
    // pass, while format 2 (48000) does not.
    return UserSettings::formatForNumber(format).sampleRate <= juce::jmax(hostRate, 44100.0);
}

// Steps down from the top of the family until a rate fits. Format 4 at 48000 Hz tries 4 (96000)
// and 3 (88200) and settles on 2; format 8 at 44100 Hz ends at 5. An unlisted number such as 0
// counts as 48000, so at 44100 Hz it becomes 1.
int bestFormatForRate(int format, double hostRate)
{
    if (isFormatValidForRate(format, hostRate))
        return format;
    const int first = (format >= 5 && format <= 8) ? 5 : 1;
    for (int f = first + 3; f >= first; --f)
        if (isFormatValidForRate(f, hostRate))
            return f;
    return first;
}

//==============================================================================
UserSettings::UserSettings() : UserSettings(userSettingsFile())
{
}

UserSettings::UserSettings(const juce::File& settingsFile)
    : file(settingsFile), secrets(settingsFile.getSiblingFile(SecretStore::defaultKeyFileName))
{
    load();
}

UserSettings::~UserSettings()
{
    const juce::ScopedLock sl(lock);
    // Gives changes left over from a failed write one more chance. save takes the lock again,
    // which works because it is re-entrant.
    save();
}

//==============================================================================
UserSettings::DiskState UserSettings::readFile()
{
    // The result tells three cases without a tree apart: a missing file leaves exists false, an
    // empty one (as load creates it) sets only exists, and text that does not parse also sets
    // unreadable.
    DiskState disk;
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return disk;
    disk.exists = true;

    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    const auto text = textFromWire(bytes.getData(), bytes.getSize());
    disk.root = parseXmlFromOutside(text);
    if (disk.root == nullptr)
    {
        if (text.trim().isNotEmpty())
            disk.unreadable = true;
        return disk;
    }

    if (auto* s = disk.root->getChildByName("settings"))
    {
        for (auto* key : secretKeys)
        {
            if (!s->hasAttribute(key))
                continue;
            const auto stored = s->getStringAttribute(key);
            if (!SecretStore::isProtected(stored))
            {
                // written in clear by an earlier version: taken as it is, protected by the next write
                disk.hadClearSecrets = disk.hadClearSecrets || stored.isNotEmpty();
                continue;
            }
            juce::String clear;
            // The sealed text is set aside under its key, so that protectForDisk can put it back
            // unchanged instead of losing it.
            if (!secrets.unprotect(stored, clear))
                disk.unopened[key] = stored;
            s->setAttribute(key, clear);
        }
    }
    return disk;
}

// The three section pointers point into root, so they are renewed together with it, and a pointer
// taken from the old tree dangles after this call. Missing sections are created empty, which is
// why the other methods use the pointers without null checks.
void UserSettings::adoptRoot(std::unique_ptr<juce::XmlElement> newRoot)
{
    root = std::move(newRoot);
    partnerSelected.reset();
    settings = &childOrNew(*root, "settings");
    serverData = &childOrNew(*root, "serverData");
    serverListings = &childOrNew(*root, "serverListings");
}

void UserSettings::load()
{
    const juce::ScopedLock sl(lock);
    // Held from creating the file to the first write, so that instances starting together do not
    // mix their steps.
    const FileWriteLock fileLock(file, "user settings");

    if (file.getFullPathName().isNotEmpty() && !file.exists())
        file.create(); // an empty file, with any missing folders

    auto disk = readFile();
    if (disk.root == nullptr)
    {
        juce::Logger::writeToLog(" user settings, error, could not create or read file");
        if (disk.unreadable)
        {
            // A copy and not a move, because saveHoldingFileLock writes only where the file still
            // exists. The copy replaces an earlier ".bad" file, so only the latest one is kept.
            const auto kept = file.getSiblingFile(file.getFileName() + ".bad");
            if (file.copyFileTo(kept))
                juce::Logger::writeToLog(" user settings, unreadable file kept as " + kept.getFullPathName()
                                         + ", using defaults");
        }
        adoptRoot(std::make_unique<juce::XmlElement>("user"));
    }
    else
    {
        if (disk.hadClearSecrets)
            juce::Logger::writeToLog(" user settings, account details of "
                                     + maskEmail(disk.root->getChildByName("settings")->getStringAttribute("email"))
                                     + " found in clear, storing them protected");
        adoptRoot(std::move(disk.root));
    }

    // These entries are not marked as a change. mergeWith still writes them, since it takes this
    // object's list whenever the file's list is empty.
    if (serverListings->getNumChildElements() == 0)
    {
        const char* const names[] = { "Velmora", "Lowmark", "Fernhall" };
        const char* const ports[] = { "47300", "47303", "47302" };
        for (int i = 0; i < 3; ++i)
        {
            auto* e = serverListings->createNewChildElement("serverInfo");
            e->setAttribute("name", names[i]);
            e->setAttribute("ipAddr", PW_DEFAULT_SERVER_ADDRESS);
            e->setAttribute("port", ports[i]);
            e->setAttribute("awsAddr", PW_ALTERNATE_SERVER_ADDRESS);
            e->setAttribute("awsPort", ports[i]);
        }
    }

    addMissingDefaults();
    keepServerIndexInRange(*settings, *serverListings, true);
    // The file lock is already held, so this calls the inner function instead of save, which would
    // take it a second time.
    saveHoldingFileLock();
}

void UserSettings::addMissingDefaults()
{
    const auto home = AppFolders::home().getFullPathName();
    const auto logFile = defaultLogFile().getFullPathName();
    // Has to be read before the loop below adds "showWizard". A file that already has the key gets
    // "no"; a fresh one gets "yes".
    const juce::String survey = settings->hasAttribute("showWizard") ? "no" : "yes";

    const std::pair<const char*, juce::String> defaults[] = {
        { "batchWavDir", home },
        { "sourceWavDir", home },
        { "recorderWavDir", home },
        { "email", {} },
        { "password", {} },
        { "delaySize", "6" },
        { "format", "11" },
        { "showReferralSurvey", survey },
        { "referralSource", {} },
        { "referralSourceSent", "no" },
        { "showWizard", "yes" },
        { "setServerAddr", "no" },
        { "serverAddr", {} },
        { "serverPort", {} },
        { "timeLeftWarningSec", "300" },
        { "autoProcessAfterUpload", "no" },
        { "offlineSampleRate", "48000" },
        { "bounceChannelFormat", "1" },
        { "wavBitsPerSample", "24" },
        { "dither", "1" },
        { "rtdDelayMs", "40" },
        { "connDelayMs", "10" },
        { "showTooltips", "yes" },
        { "watchAudioAlert", "no" },
        { "bounceCompleteAudioAlert", "no" },
        { "syncPlaybackToDaw", "no" },
        { "enableIdleTimeout", "yes" },
        { "cacheSourcesOnServer", "yes" },
        { "storeBouncesOnServer", "yes" },
        { "autoDownloadBounces", "yes" },
        { "userTimeout", "3" },
        { "uiSize", "2" },
        { "cleanShutdown", "yes" },
        { "logToFile", "no" },
        { "logFileName", logFile },
        { "fileTailSize", "1" },
        { "route", "1" },
        { "detectFTRT", "yes" },
        { "audioSourcePort", "47400" },
        { "server", "0" },
        // Pages the equipment panels open: the service's page of a unit (its type id,
        // escaped, is appended) and the maker's site behind LG_AR1's "Buy" button.
        { "unitPageUrl", "https://www.velmora.example/equipment/" },
        { "lgAr1MakerUrl", "https://lg-ar1.example/" },
        // The maker's product page behind IA_LH95's "Buy" button.
        { "iaLh95MakerUrl", "https://ia-lh95.example/" },
    };

    // A key that is present but empty keeps its empty value. Added defaults are not marked as
    // changed, so in the merge a value that another process has stored meanwhile wins over them.
    for (const auto& [key, value] : defaults)
        if (!settings->hasAttribute(key))
            settings->setAttribute(key, value);
    partnerSelected.reset();

    // This repair is marked, unlike the defaults: the file holds the relative or empty name, and
    // its value would otherwise win the merge and come back.
    if (!juce::File::isAbsolutePath(settings->getStringAttribute("logFileName")))
    {
        settings->setAttribute("logFileName", logFile);
        markChanged("logFileName");
    }
}

void UserSettings::keepServerIndexInRange(juce::XmlElement& settingsElement, const juce::XmlElement& listings,
                                          bool mark)
{
    // With three entries the valid indexes are 0 to 2, so "3" is set back to "0". load and
    // setServerList mark the reset so that it beats the index in the file; mergeWith passes false
    // because it corrects the merged tree itself.
    if (leadingInt(settingsElement.getStringAttribute("server")) >= countServerInfos(listings))
    {
        settingsElement.setAttribute("server", "0");
        partnerSelected.reset();
        if (mark)
            markChanged("server");
    }
}

//==============================================================================
juce::String UserSettings::getValue(const juce::String& key) const
{
    // The lock covers the copying of the text too, since a save on another thread may replace the
    // whole tree.
    const juce::ScopedLock sl(lock);
    return settings->getStringAttribute(key);
}

int UserSettings::getIntValue(const juce::String& key) const
{
    return leadingInt(getValue(key));
}

void UserSettings::setValue(const juce::String& key, const juce::var& value)
{
    const juce::ScopedLock sl(lock);
    // The key becomes an XML attribute name. One with a blank in it, such as "my key", would make
    // the written file unparseable.
    if (!juce::XmlElement::isValidXmlName(key))
    {
        juce::Logger::writeToLog(" user settings, error, refused key \"" + key + "\"");
        return;
    }
    settings->setAttribute(key, valueToText(value));
    partnerSelected.reset();
    markChanged(key);
    // On success this swaps the tree, so elements fetched earlier must not be used after it. If
    // the write fails, the new value stays in the tree, its key stays marked, and the message is
    // still sent.
    save();
    sendActionMessage(updatedMessage);
}

// Reading stops at the first character that is not a digit: "12ab" gives 12, while "ab12", "-" and
// "" give 0.
int UserSettings::leadingInt(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    juce::int64 n = 0;
    while (*p >= '0' && *p <= '9')
    {
        n = n * 10 + (*p - '0');
        // Capped one above INT_MAX, so a long run of digits cannot overflow n and "-2147483648"
        // still comes out exactly. A positive "2147483648" is then cut to 2147483647 by the final
        // jlimit.
        if (n > (juce::int64) INT_MAX + 1)
            n = (juce::int64) INT_MAX + 1;
        ++p;
    }
    if (negative)
        n = -n;
    return (int) juce::jlimit((juce::int64) INT_MIN, (juce::int64) INT_MAX, n);
}

juce::String UserSettings::maskEmail(const juce::String& email)
{
    if (email.isEmpty())
        return {};
    const int at = email.indexOfChar('@');
    // With no "@", or with one right at the start, there is no name part to shorten, so none of
    // the text is shown.
    if (at <= 0)
        return "***";
    return email.substring(0, 1) + "***" + email.substring(at);
}

//==============================================================================
double UserSettings::delayMsForSize(int delaySize)
{
    // Sizes without a case, such as 5, or the 0 that a non-numeric setting gives, get 1200 ms.
    switch (delaySize)
    {
        case 2: return 340.0;
        case 3: return 600.0;
        case 4: return 1000.0;
        case 6: return 1800.0;
        case 7: return 2500.0;
        default: return 1200.0;
    }
}

double UserSettings::delayMs() const
{
    return delayMsForSize(getIntValue("delaySize"));
}

// The values are rate, codec, bit depth and bitrate. 1 to 4 and 5 to 8 hold the same four rates in
// rising order, at 24 and 16 bits; bestFormatForRate depends on that order and on those group
// limits.
UserSettings::StreamFormat UserSettings::formatForNumber(int format)
{
    switch (format)
    {
        case 1: return { 44100.0, 0, 24, 512001 };
        case 2: return { 48000.0, 0, 24, 512001 };
        case 3: return { 88200.0, 0, 24, 512001 };
        case 4: return { 96000.0, 0, 24, 512001 };
        case 5: return { 44100.0, 0, 16, 512001 };
        case 6: return { 48000.0, 0, 16, 512001 };
        case 7: return { 88200.0, 0, 16, 512001 };
        case 8: return { 96000.0, 0, 16, 512001 };
        case 9: return { 48000.0, 1, 24, 512000 };
        case 10: return { 48000.0, 1, 24, 256000 };
        case 11: return { 48000.0, 1, 24, 128000 };
        default: return { 48000.0, 0, 24, 512001 };
    }
}

UserSettings::StreamFormat UserSettings::format(double hostRate) const
{
    return formatForNumber(bestFormatForRate(getIntValue("format"), hostRate));
}

int UserSettings::idleTimeoutSeconds() const
{
    const int step = getIntValue("userTimeout");
    // A setting of 2 gives 600 seconds; 0 or 9 is out of range, counts as 3 and gives 900.
    return (step >= 1 && step <= 6 ? step : 3) * 300;
}

//==============================================================================
bool UserSettings::setServerList(const juce::var& list)
{
    const juce::ScopedLock sl(lock);
    if (!list.isArray())
    {
        juce::Logger::writeToLog(" user settings, server list is not a list, keeping the stored one");
        return false;
    }

    // Reached only with a real array, so a bad reply cannot wipe the list. An empty array is
    // accepted and empties it; a load that finds the list empty puts the built-in entries back.
    serverListings->deleteAllChildElements();
    partnerSelected.reset();
    for (const auto& entry : *list.getArray())
    {
        auto* e = serverListings->createNewChildElement("serverInfo");
        e->setAttribute("name", entry["name"].toString());
        e->setAttribute("ipAddr", entry["address"].toString());
        e->setAttribute("port", juce::String(intFromOutside(entry["port"])));
        e->setAttribute("awsAddr", entry["aws_address"].toString());
        e->setAttribute("awsPort", juce::String(intFromOutside(entry["aws_port"])));
    }
    // Must be set before save, or the merge would bring back the file's list. The index check also
    // has to wait until the new entries are in, because it counts them.
    serverListChanged = true;
    keepServerIndexInRange(*settings, *serverListings, true);
    save();
    return true;
}

std::vector<UserSettings::ServerInfo> UserSettings::getServerList() const
{
    const juce::ScopedLock sl(lock);
    std::vector<ServerInfo> list;
    for (auto* e : serverListings->getChildWithTagNameIterator("serverInfo"))
        list.push_back(toServerInfo(*e));
    return list;
}

bool UserSettings::getServerInfo(int index, ServerInfo& info) const
{
    const juce::ScopedLock sl(lock);
    if (auto* e = serverInfoAt(*serverListings, index))
    {
        info = toServerInfo(*e);
        return true;
    }
    return false;
}

juce::String UserSettings::getSelectedServerName() const
{
    const juce::ScopedLock sl(lock);
    const int index = settings->hasAttribute("server") ? leadingInt(settings->getStringAttribute("server")) : 0;
    if (auto* e = serverInfoAt(*serverListings, index))
        return e->getStringAttribute("name");
    return {};
}

bool UserSettings::isPartnerServerSelected() const
{
    const juce::ScopedLock sl(lock);
    if (! partnerSelected.has_value())
    {
        // Computed once and then kept. Code that changes "server" or the listings has to reset
        // partnerSelected, or this goes on giving the old answer. The name comparison is
        // case-sensitive.
        const auto name = getSelectedServerName();
        partnerSelected = name.contains("Fernhall") || name.contains("Lowmark");
    }
    return *partnerSelected;
}

//==============================================================================
std::vector<std::pair<int, juce::String>> UserSettings::getWatchList(const juce::String& serverName) const
{
    const juce::ScopedLock sl(lock);
    std::vector<std::pair<int, juce::String>> list;
    // An unknown server or one without watched units gives an empty list, and children without an
    // "equipId" are skipped.
    if (auto* server = findServer(*serverData, serverName))
        if (auto* ids = server->getChildByName("watchEquipIds"))
            for (auto* e : ids->getChildIterator())
                if (e->hasAttribute("equipId"))
                    list.emplace_back(leadingInt(e->getStringAttribute("equipId")), e->getStringAttribute("name"));
    return list;
}

// Runs on this object's tree at once and again on the merged tree during a save. Repeating an edit
// must therefore do no harm: adding an id that is there and removing one that is not both change
// nothing.
void UserSettings::applyWatchEdit(juce::XmlElement& serverDataElement, const WatchEdit& edit)
{
    auto* server = findServer(serverDataElement, edit.server);
    if (edit.add)
    {
        if (server == nullptr)
        {
            server = serverDataElement.createNewChildElement("Server");
            server->setAttribute("name", edit.server);
        }
        auto& ids = childOrNew(*server, "watchEquipIds");
        const juce::String id(edit.equipId);
        for (auto* e : ids.getChildIterator())
            if (e->hasAttribute("equipId") && e->getStringAttribute("equipId") == id)
                return;
        auto* e = ids.createNewChildElement("Equip");
        e->setAttribute("equipId", id);
        e->setAttribute("name", edit.name);
    }
    else if (server != nullptr)
    {
        if (auto* ids = server->getChildByName("watchEquipIds"))
            for (auto* e : ids->getChildIterator())
                if (e->hasAttribute("equipId") && leadingInt(e->getStringAttribute("equipId")) == edit.equipId)
                {
                    // e is deleted here, so the loop must not advance from it; the return ends it
                    // at the first match.
                    ids->removeChildElement(e, true);
                    return;
                }
    }
}

void UserSettings::addToWatchList(const juce::String& serverName, int equipId, const juce::String& name)
{
    const juce::ScopedLock sl(lock);
    const WatchEdit edit { serverName, equipId, name, true };
    applyWatchEdit(*serverData, edit);
    // Queued in call order and before the save that replays it. If writes fail, an add followed by
    // a removal of the same unit is later replayed in that order, and the removal wins.
    watchEdits.push_back(edit);
    save();
}

void UserSettings::removeFromWatchList(const juce::String& serverName, int equipId)
{
    const juce::ScopedLock sl(lock);
    const WatchEdit edit { serverName, equipId, {}, false };
    applyWatchEdit(*serverData, edit);
    watchEdits.push_back(edit);
    save();
}

//==============================================================================
void UserSettings::save()
{
    // Same order as in load, settings lock first. Taking them the other way round elsewhere could
    // deadlock two threads.
    const juce::ScopedLock sl(lock);
    const FileWriteLock fileLock(file, "user settings");
    saveHoldingFileLock();
}

// Builds a separate tree and leaves root alone, so a failed write costs nothing in memory. Without
// a readable tree on disk the result is simply a copy of everything held here.
std::unique_ptr<juce::XmlElement> UserSettings::mergeWith(const juce::XmlElement* onDisk)
{
    if (onDisk == nullptr)
        return std::make_unique<juce::XmlElement>(*root);

    auto merged = std::make_unique<juce::XmlElement>(*onDisk);
    auto& mSettings = childOrNew(*merged, "settings");
    auto& mServerData = childOrNew(*merged, "serverData");
    auto& mListings = childOrNew(*merged, "serverListings");

    // Keys: ours where we changed them; the file's otherwise; ours where the file has none.
    // A damaged file may name a key twice: the value is always the first one's, which
    // is the one setValue changed and getValue reads.
    for (int i = 0; i < settings->getNumAttributes(); ++i)
    {
        const auto& key = settings->getAttributeName(i);
        // If the file has "format" as "2" and this object still holds an unmarked "11", the "2"
        // stays; after setValue("format", 4) the merged value is "4".
        if (changedKeys.count(key) != 0 || !mSettings.hasAttribute(key))
            mSettings.setAttribute(key, settings->getStringAttribute(key));
    }

    if (serverListChanged || mListings.getNumChildElements() == 0)
    {
        mListings.deleteAllChildElements();
        for (auto* e : serverListings->getChildIterator())
            mListings.addChildElement(new juce::XmlElement(*e));
    }

    // Servers the file lacks are copied with their watched units. For servers it already has, only
    // the edits replayed below are carried over, so units added by other instances remain.
    for (auto* server : serverData->getChildWithTagNameIterator("Server"))
        if (findServer(mServerData, server->getStringAttribute("name")) == nullptr)
            mServerData.addChildElement(new juce::XmlElement(*server));
    for (const auto& edit : watchEdits)
        applyWatchEdit(mServerData, edit);

    // The index may come from one process and a shorter list from another, so the pair is checked
    // again after merging.
    keepServerIndexInRange(mSettings, mListings, false);
    return merged;
}

bool UserSettings::protectForDisk(juce::XmlElement& settingsElement, const DiskState& disk)
{
    bool allStored = true;
    for (auto* key : secretKeys)
    {
        if (!settingsElement.hasAttribute(key))
            continue;

        // A protected value this object could not open stays as it is, unless it was replaced here.
        if (auto it = disk.unopened.find(key); it != disk.unopened.end() && changedKeys.count(key) == 0)
        {
            // There is no opened value to seal here, and sealing a substitute would destroy a
            // detail that the right key may still open.
            settingsElement.setAttribute(key, it->second);
            continue;
        }

        juce::String stored;
        if (secrets.protect(settingsElement.getStringAttribute(key), stored))
            settingsElement.setAttribute(key, stored);
        else
        {
            // Never in clear: keep what the file holds when that is protected, else nothing.
            juce::String previous;
            if (disk.root != nullptr)
                if (auto it = disk.unopened.find(key); it != disk.unopened.end())
                    previous = it->second;
            settingsElement.setAttribute(key, previous);
            allStored = false;
        }
    }
    return allStored;
}

// Expects the caller to hold both locks. The file lock has to span the read and the rename, or
// another instance's write in between would be overwritten unseen.
void UserSettings::saveHoldingFileLock()
{
    // When the file has been removed, nothing is written and the change records stay; creating it
    // is left to load.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return;

    auto disk = readFile();
    if (disk.unreadable && root != nullptr)
        juce::Logger::writeToLog(" user settings, file became unreadable, replacing it");

    auto merged = mergeWith(disk.root.get());

    // Secrets are sealed in this second copy, because merged becomes the live tree and must keep
    // them in clear for getValue.
    juce::XmlElement forDisk(*merged);
    if (!protectForDisk(childOrNew(forDisk, "settings"), disk))
        juce::Logger::writeToLog(" user settings, error, account details not stored: no key for protecting them");

    if (!writeAtomically(forDisk.toString()))
    {
        juce::Logger::writeToLog(" user settings, error, could not write to file");
        // Leaves the tree and the change records as they are, so the next save tries the same
        // changes again.
        return;
    }

    adoptRoot(std::move(merged));
    changedKeys.clear();
    serverListChanged = false;
    watchEdits.clear();
}

// Writes the text to a temporary file and renames it over the target, so a reader finds either the
// old contents or the new, never a part. The temporary file sits in the same folder because rename
// does not work across file systems.
bool UserSettings::writeAtomically(const juce::String& text)
{
    const auto path = file.getFullPathName();
    const auto tempPath = file.getParentDirectory()
                              .getChildFile("." + file.getFileName() + ".tmp-" + juce::String((int) ::getpid()) + "-"
                                            + juce::String::toHexString(juce::Random::getSystemRandom().nextInt()))
                              .getFullPathName();

    // Used only when the target cannot be examined; otherwise the new file takes over its
    // permission bits.
    mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    struct stat st {};
    if (::stat(path.toRawUTF8(), &st) == 0)
        mode = st.st_mode & 0777;

    // O_EXCL makes the call fail if the name is already taken. Until fchmod sets the final mode,
    // only the owner can open the file.
    const int fd = ::open(tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;

    const char* data = text.toRawUTF8();
    size_t left = text.getNumBytesAsUTF8();
    bool ok = true;
    while (ok && left > 0)
    {
        const auto n = ::write(fd, data, left);
        // A signal interrupted the call before any byte was written, so the same piece is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
        {
            // write may take less than asked: with 5000 bytes left and 4096 accepted, the next
            // round sends the remaining 904.
            data += n;
            left -= (size_t) n;
        }
    }
    // Synced before the rename, so that after a power loss the real name does not point to data
    // that never reached the disk. fchmod sets the mode exactly, whereas the one given to open is
    // cut by the umask.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close stands first in the expression so that it runs even after an earlier failure; the
    // other way round, the descriptor would leak.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.toRawUTF8(), path.toRawUTF8()) == 0;
    // Once any step has failed, the temporary file is removed and the target keeps its old
    // contents.
    if (!ok)
        ::unlink(tempPath.toRawUTF8());
    return ok;
}
