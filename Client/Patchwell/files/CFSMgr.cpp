// CFSMgr: life cycle, message dispatch, the server's tree (whole status merges and
// single-property updates), the look-up of entries and the confirmation of uploads.
// The requests, storage figures, peaks and queries live in CFSMgrOperations.cpp.
#include "CFSMgr.h"
#include "MessageUtils.h"

#include "AudioFileReceive.h"
#include "AudioFileSend.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace FileEntryIds
{
const juce::Identifier name("name");
const juce::Identifier progress("progress");
const juce::Identifier state("state");
const juce::Identifier createdAt("created_at");
const juce::Identifier size("size");
const juce::Identifier durationMs("duration_ms");
const juce::Identifier numChannels("num_channels");
const juce::Identifier fileType("file");
const juce::Identifier dirType("dir");
}

namespace
{
const juce::Identifier createdAtId("created_at");

// The properties stored as 64-bit integers, in the order they are converted.
const juce::Identifier integerIds[] = { juce::Identifier("duration_ms"), juce::Identifier("samples"),
                                        juce::Identifier("start_sample"), juce::Identifier("total_samples"),
                                        juce::Identifier("sample_rate"), juce::Identifier("size") };

bool isIntegerProperty(const juce::Identifier& id)
{
    for (auto& i : integerIds)
        if (i == id)
            return true;
    return false;
}

// A decimal number read from the start of the text (leading blanks skipped, the
// longest numeric beginning taken, none gives 0), truncated toward zero. Values
// beyond the 64-bit range are held at its ends and a text that reads as not-a-number
// gives 0, so no server text can make the conversion undefined.
juce::int64 truncatedInteger(const juce::String& text)
{
    const double d = text.getDoubleValue();
    if (std::isnan(d))
        return 0;
    constexpr double top = 9223372036854775807.0; // 2^63, first value out of range
    if (d >= top)
        return std::numeric_limits<juce::int64>::max();
    if (d <= -top)
        return std::numeric_limits<juce::int64>::min();
    return (juce::int64) d;
}

// The leading decimal digits of a text as a 64-bit integer; none gives 0.
juce::int64 leadingDigits(const juce::String& text)
{
    juce::int64 value = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            break;
        const int digit = (int) (c - '0');
        if (value > (std::numeric_limits<juce::int64>::max() - digit) / 10)
            return std::numeric_limits<juce::int64>::max();
        value = value * 10 + digit;
    }
    return value;
}

// Whether a status text stays within the tree's caps (element depth and count). The
// scan is linear and does not recurse, so it runs before the parser (which recurses per
// level) ever sees the text. Comments, processing instructions, declarations and
// CDATA sections are stepped over; quoted attribute values may hold '>'.
bool statusFitsCaps(const juce::String& text, int maxDepth, int maxNodes, juce::String& why)
{
    const auto* p = text.toRawUTF8();
    const auto* end = p + std::strlen(p);
    int depth = 0, nodes = 0;
    auto skipPast = [&](const char* marker) {
        const auto* found = std::strstr(p, marker);
        p = found != nullptr ? found + std::strlen(marker) : end;
    };
    while (p < end)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (std::strncmp(p, "<!--", 4) == 0)
            skipPast("-->");
        else if (std::strncmp(p, "<![CDATA[", 9) == 0)
            skipPast("]]>");
        else if (p[1] == '?' || p[1] == '!')
            skipPast(">");
        else if (p[1] == '/')
        {
            --depth;
            skipPast(">");
        }
        else
        {
            ++nodes;
            if (++depth > maxDepth)
            {
                why = "deeper than " + juce::String(maxDepth) + " levels";
                return false;
            }
            if (nodes > maxNodes)
            {
                why = "more than " + juce::String(maxNodes) + " entries";
                return false;
            }
            // To the end of the tag, stepping over quoted values.
            char quote = 0;
            const char* q = p + 1;
            for (; q < end; ++q)
            {
                if (quote != 0)
                {
                    if (*q == quote)
                        quote = 0;
                }
                else if (*q == '"' || *q == '\'')
                    quote = *q;
                else if (*q == '>')
                    break;
            }
            if (q < end && q[-1] == '/')
                --depth;
            p = q < end ? q + 1 : end;
        }
    }
    return true;
}

// A node's "name" as text ("" when it has none).
juce::String nameOf(const juce::ValueTree& node)
{
    if (auto* v = node.getPropertyPointer(FileEntryIds::name))
        return v->toString();
    return {};
}

// Sets a property only when the value differs by the framework's value equality
// (decided by the kind of the value already there), so listeners hear only changes.
void setIfDifferent(juce::ValueTree& node, const juce::Identifier& id, const juce::var& value)
{
    const auto* current = node.getPropertyPointer(id);
    if (current == nullptr || ! (*current == value))
        node.setProperty(id, value, nullptr);
}

// One XML element as a tree node: tag as type, attributes as text properties in
// order, child elements in order; text content is dropped.
juce::ValueTree nodeFromXml(const juce::XmlElement& element)
{
    juce::ValueTree node(element.getTagName());
    for (int i = 0; i < element.getNumAttributes(); ++i)
        node.setProperty(element.getAttributeName(i), element.getAttributeValue(i), nullptr);
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            node.appendChild(nodeFromXml(*child), nullptr);
    return node;
}
} // namespace

//==============================================================================
CFSMgr::CFSMgr(FileOutbox& o, FileHost& h)
    : outbox(o), host(h), aliveToken(std::make_shared<int>(0))
{
    tree.addListener(&treeChanges);
}

CFSMgr::~CFSMgr()
{
    // No upload completion may act from here on; the transfers end while the lock
    // still exists (it is declared first, so it is destroyed last).
    aliveToken.reset();
    const juce::ScopedLock sl(lock);
    for (auto& [id, receive] : receives)
        receive->abandon(); // a transfer still open is not complete
    receives.clear();
    runningUploads.clear(); // each waits for its thread
    tree.removeListener(&treeChanges);
}

void CFSMgr::handleMessage(MessagePtr message)
{
    const juce::ScopedLock sl(lock);
    if (message == nullptr)
        return;
    using M = ClientAudio::msg_base;
    try
    {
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
    }
    catch (...)
    {
        // A handler may have changed the tree or the counters before it failed.
        updateAudioMirrors();
        throw;
    }
    updateAudioMirrors();
}

void CFSMgr::clear()
{
    const juce::ScopedLock sl(lock);
    tree = {};
    // A receive the lost link cut off is not complete, whatever length it announced:
    // its partial file goes and an earlier local copy stays.
    for (auto& [id, receive] : receives)
        receive->abandon();
    receives.clear();
    receivePaths.clear();
    runningUploads.clear(); // each waits for its thread; their completions find nothing
    uploadQueue.clear();
    downloadQueue.clear();
    activeDownload.clear();
    downloadTargets.clear();
    keepExistingTargets.clear();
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

//==============================================================================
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
    if (serverPath.isEmpty())
        return node;

    juce::ValueTree current = node;
    int start = 0;
    for (;;)
    {
        const int slash = serverPath.indexOfChar(start, '/');
        const auto piece = serverPath.substring(start, slash < 0 ? serverPath.length() : slash);

        juce::ValueTree next;
        for (int i = 0; i < current.getNumChildren(); ++i)
        {
            auto child = current.getChild(i);
            if (auto* v = child.getPropertyPointer(FileEntryIds::name); v != nullptr && v->toString() == piece)
            {
                next = child;
                break;
            }
        }
        if (! next.isValid())
            return {};
        current = next;

        if (slash < 0)
            return current;
        start = slash + 1;
    }
}

//==============================================================================
void CFSMgr::handleFileStatus(const ClientAudio::msg_audio_file_status& msg)
{
    juce::ValueTree fresh;
    const auto text = textFromWire(msg.status());
    juce::String why;
    if (! statusFitsCaps(text, maxStatusDepth, maxStatusEntries, why))
    {
        // Beyond what any store holds: ignored whole, the tree stays as it was.
        juce::Logger::writeToLog(" cfs mgr, file status ignored: " + why);
        return;
    }
    if (text.isNotEmpty())
        if (auto xml = parseXmlFromOutside(text))
            fresh = nodeFromXml(*xml);

    convertNumericProperties(fresh);

    if (tree.isValid())
        syncTree(tree, fresh);
    else if (fresh.isValid())
        tree = fresh;

    reconcileUploads();
    sendActionMessage("file tree updated");
}

void CFSMgr::convertNumericProperties(juce::ValueTree node)
{
    if (! node.isValid())
        return;
    for (auto& id : integerIds)
        if (auto* v = node.getPropertyPointer(id))
            node.setProperty(id, truncatedInteger(v->toString()), nullptr);
    for (int i = 0; i < node.getNumChildren(); ++i)
        convertNumericProperties(node.getChild(i));
}

void CFSMgr::syncTree(juce::ValueTree live, const juce::ValueTree& fresh)
{
    // Properties: changed or new ones first, then those the server no longer has.
    for (int i = 0; i < fresh.getNumProperties(); ++i)
    {
        const auto id = fresh.getPropertyName(i);
        setIfDifferent(live, id, fresh.getProperty(id));
    }
    for (int i = live.getNumProperties(); --i >= 0;)
    {
        const auto id = live.getPropertyName(i);
        if (! fresh.hasProperty(id))
            live.removeProperty(id, nullptr);
    }

    // Children matched by name; the first child of a name is the one that counts.
    std::map<juce::String, int> freshByName;
    for (int i = 0; i < fresh.getNumChildren(); ++i)
        freshByName.emplace(nameOf(fresh.getChild(i)), i);

    for (int i = live.getNumChildren(); --i >= 0;)
        if (freshByName.count(nameOf(live.getChild(i))) == 0)
            live.removeChild(i, nullptr);

    std::map<juce::String, int> liveByName;
    for (int i = 0; i < live.getNumChildren(); ++i)
        liveByName.emplace(nameOf(live.getChild(i)), i);

    for (int i = 0; i < fresh.getNumChildren(); ++i)
    {
        const auto freshChild = fresh.getChild(i);
        const auto name = nameOf(freshChild);
        const auto found = liveByName.find(name);
        if (found != liveByName.end())
        {
            syncTree(live.getChild(found->second), freshChild);
        }
        else
        {
            live.appendChild(freshChild.createCopy(), nullptr);
            liveByName.emplace(name, live.getNumChildren() - 1);
        }
    }
}

void CFSMgr::handleFileProperty(const ClientAudio::msg_audio_file_property& msg)
{
    const auto path = textFromWire(msg.file_name());
    auto entry = findEntry(tree, path);
    if (! entry.isValid())
        return;

    const auto propertyName = textFromWire(msg.property());
    const auto text = textFromWire(msg.value());
    if (propertyName.isEmpty())
        return; // no property can have an empty name

    const juce::Identifier id(propertyName);
    juce::var value;
    if (id == FileEntryIds::progress)
    {
        const float f = (float) text.getDoubleValue();
        value = (double) (std::round(f * 100.0f) / 100.0f);
    }
    else if (isIntegerProperty(id))
    {
        value = truncatedInteger(text);
    }
    else
    {
        value = text;
    }

    setIfDifferent(entry, id, value);
    reconcileUploads();
}

void CFSMgr::reconcileUploads(bool fromServer)
{
    for (auto it = awaitedUploads.begin(); it != awaitedUploads.end();)
    {
        const auto& path = it->first;
        auto& record = it->second;
        bool done = false;

        const auto entry = findEntry(tree, path);
        if (entry.isValid())
        {
            const auto current = entry.getProperty(FileEntryIds::state).toString();
            const bool busy = current == "uploading" || current == "pending";
            // A sent upload has arrived once the server lists the entry, idle, as a
            // file it did not have when the upload was queued (it was not there, or
            // its creation time changed).
            const bool listedAnew = record.sent && ! busy
                                    && (! record.existedWhenQueued
                                        || entry.getProperty(createdAtId).toString() != record.createdAtWhenQueued);
            if (fromServer)
            {
                done = (record.lastState == "uploading" && current != "uploading") || listedAnew;
                record.lastState = current;
                record.seenInTree = true;
            }
            else
            {
                done = record.seenInTree && listedAnew;
            }
        }
        else if (fromServer && record.seenInTree)
        {
            juce::Logger::writeToLog("upload removed by server (rejected): " + path);
            reportProblem(true, path, "was refused by the server");
            done = true;
        }

        if (! done)
        {
            ++it;
            continue;
        }
        if (entry.isValid() && entry.getProperty(FileEntryIds::state).toString() == "failed")
        {
            juce::Logger::writeToLog("upload failed on the server: " + path);
            reportProblem(true, path, "failed on the server");
        }

        it = awaitedUploads.erase(it);
        countUploadDone();
    }
}

void CFSMgr::countUploadDone()
{
    ++uploadsDone;
    if (uploadsTotal > 0 && uploadsDone >= uploadsTotal)
        uploadsTotal = uploadsDone = 0;
}

//==============================================================================
bool CFSMgr::sendToServer(MessagePtr message)
{
    return outbox.send(std::move(message));
}
