/*
 * Keeps a tree of folders and audio files in memory and plays the server side of the file messages
 * on it. handle() passes each message to a handler, which changes the tree and answers through the
 * send callback, or notes a line in the problem list when it refuses. An upload marks its entry
 * "uploading", gathers WavPack blocks, and replaces the audio only when the end message arrives
 * and the whole stream decodes; a download packs the stored samples anew and sends them in pieces.
 * An entry with a non-empty state is busy or failed, and move, rename, duplicate and download
 * refuse it. One recursive lock guards everything, since public methods are also called from
 * inside handlers that already hold it.
 */
#include "FakeFileStore.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>

namespace pwtest
{
using ClientAudio::msg_base;
using Cmd = ClientAudio::msg_audio_file_cmd;

namespace
{
// A WavPack frame is one or more blocks: the first carries the initial flag and the last the final
// flag. With mono or stereo, a single block carries both.
constexpr juce::uint32 finalBlockFlag = 0x1000;
constexpr juce::uint32 initialBlockFlag = 0x800;
constexpr int peakPoints = 256;

juce::String text(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), (int) s.size());
}

// A name must be a single path piece. One with a slash in it could never be found again, because
// find() splits paths at slashes.
bool isPlainName(const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf("/\\") && name.trim() == name;
}

// The blocks of one message: true when the bytes are exactly a run of whole blocks.
// samples gets the frames they hold (counted once per frame, at its first block).
bool wholeBlocks(const std::string& bytes, juce::int64& samples)
{
    // Empty input counts as a run of no blocks and gives true. On false, samples may already
    // include earlier blocks, so the caller must not use it.
    size_t at = 0;
    while (at < bytes.size())
    {
        // The fixed block header is 32 bytes long, and the fields read below lie at offsets 4, 20
        // and 24, so it must be there in full first.
        if (bytes.size() - at < 32 || std::memcmp(bytes.data() + at, "wvpk", 4) != 0)
            return false;
        const auto* p = reinterpret_cast<const juce::uint8*>(bytes.data()) + at;
        // The stored size leaves out the first 8 bytes of the block: a bare 32-byte header says
        // 24, the smallest value accepted.
        const auto size = juce::ByteOrder::littleEndianInt(p + 4);
        if (size < 24 || size + 8 > bytes.size() - at)
            return false;
        // Each block of a frame repeats the frame's sample count. Three stereo blocks of a
        // 6-channel frame with 1500 samples must add 1500, not 4500.
        if ((juce::ByteOrder::littleEndianInt(p + 24) & initialBlockFlag) != 0)
            samples += juce::ByteOrder::littleEndianInt(p + 20);
        at += size + 8;
    }
    return true;
}

// Decodes a whole stream frame by frame; false with a reason when it is not one
// stream of one format.
bool decodeStream(const std::string& bytes, FakeFileStore::Audio& out, juce::String& why)
{
    // No bytes at all give true and leave out untouched. On failure out may hold the frames
    // decoded so far, so the caller has to discard it.
    size_t at = 0;
    bool first = true;
    while (at < bytes.size())
    {
        // Moves end past one block after another until a final flag is met; the bytes from at to
        // end are then exactly one frame.
        size_t end = at;
        for (;;)
        {
            // A stream that stops before a final block also ends here, so a frame that lacks its
            // last block is refused.
            if (bytes.size() - end < 32 || std::memcmp(bytes.data() + end, "wvpk", 4) != 0)
            {
                why = "not a WavPack stream at byte " + juce::String((juce::int64) end);
                return false;
            }
            const auto* p = reinterpret_cast<const juce::uint8*>(bytes.data()) + end;
            end += juce::ByteOrder::littleEndianInt(p + 4) + 8;
            if (end > bytes.size())
            {
                why = "cut-short block";
                return false;
            }
            if ((juce::ByteOrder::littleEndianInt(p + 24) & finalBlockFlag) != 0)
                break;
        }
        char error[256] = {};
        // The decoder gets a single frame at a time, with no correction data. OPEN_NORMALIZE asks
        // for float samples scaled to -1..1, and sampleValue() relies on that by returning floats
        // unscaled.
        auto* wpc = WavpackOpenRawDecoder(const_cast<char*>(bytes.data() + at), (int32_t) (end - at), nullptr, 0, 0,
                                          error, OPEN_NORMALIZE, 0);
        if (wpc == nullptr)
        {
            why = "frame refused by the decoder: " + juce::String(error);
            return false;
        }
        const int channels = WavpackGetNumChannels(wpc);
        const int bits = WavpackGetBitsPerSample(wpc);
        const bool isFloat = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
        const int rate = (int) WavpackGetSampleRate(wpc);
        // The first frame sets the format. Later frames must match it, because Audio has one
        // format for all its words.
        if (first)
        {
            out.channels = channels;
            out.bits = bits;
            out.isFloat = isFloat;
            out.sampleRate = rate;
            first = false;
        }
        else if (channels != out.channels || bits != out.bits || isFloat != out.isFloat || rate != out.sampleRate)
        {
            WavpackCloseFile(wpc);
            why = "the format changes inside the stream";
            return false;
        }
        const auto n = WavpackGetNumSamplesInFrame(wpc);
        // Samples are interleaved, so 1500 stereo frames need 3000 words, while the decoder's
        // return value counts frames and would be 1500.
        std::vector<int32_t> words((size_t) n * (size_t) channels);
        const auto got = WavpackUnpackSamples(wpc, words.data(), n);
        // Has to be read before the context is closed on the next line.
        const int errors = WavpackGetNumErrors(wpc);
        WavpackCloseFile(wpc);
        if (got != n || errors != 0)
        {
            why = "a frame does not decode whole";
            return false;
        }
        out.words.insert(out.words.end(), words.begin(), words.end());
        at = end;
    }
    return true;
}

// WavPack calls this for each block it has finished; id is the string given to
// WavpackOpenFileOutput. Returning 1 reports success.
int appendBlock(void* id, void* data, int32_t bcount)
{
    static_cast<std::string*>(id)->append(static_cast<const char*>(data), (size_t) bcount);
    return 1;
}

// The file packed anew, with blocks of our own size.
std::string encodeStream(const FakeFileStore::Audio& a)
{
    // A file of no frames may have no format either, so it becomes an empty stream and the packer
    // is never opened.
    std::string bytes;
    if (a.frames() == 0)
        return bytes;
    WavpackConfig config {};
    config.num_channels = a.channels;
    config.sample_rate = a.sampleRate;
    config.bits_per_sample = a.bits;
    // Rounds up to whole bytes: 24 bits give 3, and 20 bits also give 3 (27 / 8).
    config.bytes_per_sample = a.isFloat ? 4 : (a.bits + 7) / 8;
    // 127 tells WavPack that float samples are in the -1..1 range; integer audio uses 0.
    config.float_norm_exp = a.isFloat ? 127 : 0;
    config.block_samples = 1500;
    auto* wpc = WavpackOpenFileOutput(appendBlock, &bytes, nullptr);
    // WavpackPackSamples takes a non-const pointer, so it works on a copy and the stored file
    // stays as it is.
    auto words = a.words;
    WavpackSetConfiguration64(wpc, &config, a.frames(), nullptr);
    WavpackPackInit(wpc);
    WavpackPackSamples(wpc, words.data(), (uint32_t) a.frames());
    // Writes out what is still buffered, such as a last block that is not full. Without it the end
    // of the file would be missing from bytes.
    WavpackFlushSamples(wpc);
    WavpackCloseFile(wpc);
    return bytes;
}

float sampleValue(const FakeFileStore::Audio& a, size_t index)
{
    const auto w = a.words[index];
    // For float audio the word holds the bits of a float, so they are copied over, not converted
    // as a number.
    if (a.isFloat)
    {
        float f;
        std::memcpy(&f, &w, sizeof(f));
        return f;
    }
    // Divides by half the integer range: at 16 bits, -32768 gives -1.0 and 16384 gives 0.5.
    return (float) ((double) w / (double) (1LL << (a.bits - 1)));
}
} // namespace

//==============================================================================
struct FakeFileStore::Entry
{
    juce::String name;
    bool isDir = false;
    Audio audio;
    juce::int64 createdAt = 0;
    juce::int64 startSample = 0;
    // Empty means idle; an upload sets "uploading", and a failed upload of a new file leaves
    // "failed".
    juce::String state;
    double progress = 0.0;
    std::vector<std::unique_ptr<Entry>> children;

    Entry* child(const juce::String& n) const
    {
        for (auto& c : children)
            if (c->name == n)
                return c.get();
        return nullptr;
    }

    // Hands ownership to the caller. Ignoring the result destroys the entry with everything below
    // it.
    std::unique_ptr<Entry> take(const Entry* e)
    {
        for (auto it = children.begin(); it != children.end(); ++it)
            if (it->get() == e)
            {
                auto out = std::move(*it);
                children.erase(it);
                return out;
            }
        return nullptr;
    }

    // Looks at all levels below this entry but not at the entry itself, which is why onMove() also
    // compares e with to.
    bool contains(const Entry* e) const
    {
        for (auto& c : children)
            if (c.get() == e || c->contains(e))
                return true;
        return false;
    }

    // Copies the whole subtree. State and progress are left at their defaults, so the copy is
    // idle.
    std::unique_ptr<Entry> copy() const
    {
        auto out = std::make_unique<Entry>();
        out->name = name;
        out->isDir = isDir;
        out->audio = audio;
        out->createdAt = createdAt;
        out->startSample = startSample;
        for (auto& c : children)
            out->children.push_back(c->copy());
        return out;
    }
};

// One running upload, stored under its connection and transfer id. It keeps the path and not an
// Entry pointer, so an entry deleted in the meantime is just not found.
struct FakeFileStore::Upload
{
    int connection = 0;
    int transferId = 0;
    juce::String path;
    juce::int64 totalFrames = 0;
    juce::int64 timeReference = 0;
    std::string bytes;
    // Counted from block headers and used for progress only; finishUpload() checks the frames
    // really decoded.
    juce::int64 samplesSoFar = 0;
    // Set by the first bad data message. Later data is then ignored, and the failure is reported
    // when the end message comes.
    bool broken = false;
    juce::String brokenWhy;
    // These two let a cancelled upload put things back: an older file regains its former state, a
    // new entry is removed.
    bool existedBefore = false;
    juce::String stateBefore;
    int lastProgressStep = 0;
};

FakeFileStore::FakeFileStore() : root(std::make_unique<Entry>())
{
    root->isDir = true;
}

FakeFileStore::~FakeFileStore() = default;

//==============================================================================
FakeFileStore::Entry* FakeFileStore::find(const juce::String& path) const
{
    // "Drums/Kick.wav" goes from the root to "Drums" and on to "Kick.wav"; an empty path is the
    // root itself.
    Entry* e = root.get();
    if (path.isEmpty())
        return e;
    for (const auto& piece : juce::StringArray::fromTokens(path, "/", ""))
    {
        // Checked before each step down, so a missing folder or a file in the middle of the path
        // ends the search with null.
        if (e == nullptr || ! e->isDir)
            return nullptr;
        e = e->child(piece);
    }
    return e;
}

FakeFileStore::Entry* FakeFileStore::parentOf(const juce::String& path, juce::String& name) const
{
    name = path.fromLastOccurrenceOf("/", false, false);
    // Without a slash upToLastOccurrenceOf would return the whole string, so that case is given an
    // empty folder, meaning the root. "Drums/Kick.wav" gives the folder "Drums" and the name
    // "Kick.wav".
    const auto folder = path.containsChar('/') ? path.upToLastOccurrenceOf("/", false, false) : juce::String();
    auto* parent = find(folder);
    return parent != nullptr && parent->isDir ? parent : nullptr;
}

juce::int64 FakeFileStore::nextCreationTime()
{
    // Creation times strictly increase, even within one millisecond or after the clock is set
    // back: with 1000 stored and a clock at 1000, the result is 1001.
    lastCreationTime = juce::jmax(juce::Time::currentTimeMillis(), lastCreationTime + 1);
    return lastCreationTime;
}

void FakeFileStore::problem(const juce::String& line)
{
    problemLines.add(line);
}

juce::String FakeFileStore::statusXml() const
{
    std::lock_guard<std::recursive_mutex> l(lock);
    std::function<void(const Entry&, juce::XmlElement&)> add = [&](const Entry& e, juce::XmlElement& xml) {
        for (auto& c : e.children)
        {
            auto* x = xml.createNewChildElement(c->isDir ? "dir" : "file");
            x->setAttribute("name", c->name);
            if (! c->isDir)
            {
                const auto& a = c->audio;
                const juce::int64 frames = a.frames();
                // 1000 stereo frames at 16 bits are reported as 1000 * 2 * 2 + 44 = 4044 bytes.
                const int bytesPerSample = a.isFloat ? 4 : (a.bits + 7) / 8;
                // A file whose first upload still runs holds nothing yet: size 0.
                x->setAttribute("size", juce::String(a.channels > 0 ? frames * a.channels * bytesPerSample + 44 : 0));
                x->setAttribute("samples", juce::String(frames));
                x->setAttribute("total_samples", juce::String(frames));
                x->setAttribute("start_sample", juce::String(c->startSample));
                x->setAttribute("sample_rate", a.sampleRate);
                x->setAttribute("num_channels", a.channels);
                x->setAttribute("bit_depth", a.bits);
                x->setAttribute("duration_ms", juce::String(a.sampleRate > 0 ? frames * 1000 / a.sampleRate : 0));
                x->setAttribute("created_at", juce::String(c->createdAt));
            }
            // Idle entries have neither attribute, so a reader can tell idle from busy by the
            // absence of state.
            if (c->state.isNotEmpty())
            {
                x->setAttribute("state", c->state);
                x->setAttribute("progress", c->progress);
            }
            add(*c, *x);
        }
    };
    juce::XmlElement xml("root");
    add(*root, xml);
    return xml.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

void FakeFileStore::sendStatus(const Send& send) const
{
    // Each status message holds the whole tree, not just what changed.
    msg_base m;
    m.set_id(msg_base::AUDIO_FILE_STATUS);
    m.mutable_audio_file_status()->set_status(statusXml().toStdString());
    send(m);
}

void FakeFileStore::sendProperty(const Send& send, const juce::String& path, const juce::String& name,
                                 const juce::String& value) const
{
    msg_base m;
    m.set_id(msg_base::AUDIO_FILE_PROPERTY);
    auto* p = m.mutable_audio_file_property();
    p->set_file_name(path.toStdString());
    p->set_property(name.toStdString());
    p->set_value(value.toStdString());
    send(m);
}

void FakeFileStore::sendPeaks(const Send& send, const juce::String& path, const Entry& e) const
{
    const auto& a = e.audio;
    const juce::int64 frames = a.frames();
    // A file shorter than 256 frames gets one point per frame, and an empty one gets none, so the
    // division by points below is never reached with zero.
    const int points = (int) juce::jmin((juce::int64) peakPoints, frames);
    msg_base m;
    m.set_id(msg_base::AUDIO_FILE_PEAKS);
    auto* p = m.mutable_audio_file_peaks();
    p->set_file_name(path.toStdString());
    p->set_num_points(points);
    p->set_num_channels(a.channels);
    for (int i = 0; i < points; ++i)
    {
        // Splits the frames without gaps or overlap. For 1000 frames and 256 points, point 0
        // covers frames 0 to 2 and point 1 covers 3 to 6. As points never exceed frames, each
        // range has at least one frame.
        const juce::int64 from = frames * i / points, to = frames * (i + 1) / points;
        for (int c = 0; c < a.channels; ++c)
        {
            // Starts the wrong way round, so the first sample within -1..1 sets both ends.
            float lo = 1.0f, hi = -1.0f;
            for (juce::int64 f = from; f < to; ++f)
            {
                const float v = sampleValue(a, (size_t) (f * a.channels + c));
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // The order is point, then channel, then low before high, which makes points *
            // channels * 2 values.
            p->add_peaks(lo);
            p->add_peaks(hi);
        }
    }
    send(m);
}

void FakeFileStore::setListOnGrant(bool shouldList)
{
    std::lock_guard<std::recursive_mutex> l(lock);
    listOnGrant = shouldList;
}

void FakeFileStore::connectionGranted(const Send& send)
{
    std::lock_guard<std::recursive_mutex> l(lock);
    if (! listOnGrant)
        return;
    // The status goes first, so the client knows the files before their peaks arrive. Busy and
    // failed files get no peaks.
    sendStatus(send);
    std::function<void(const Entry&, const juce::String&)> walk = [&](const Entry& e, const juce::String& path) {
        for (auto& c : e.children)
        {
            const auto childPath = path.isEmpty() ? c->name : path + "/" + c->name;
            if (c->isDir)
                walk(*c, childPath);
            else if (c->state.isEmpty())
                sendPeaks(send, childPath, *c);
        }
    };
    walk(*root, {});
}

void FakeFileStore::connectionClosed(int connection)
{
    std::lock_guard<std::recursive_mutex> l(lock);
    for (auto it = uploads.begin(); it != uploads.end();)
    {
        if (it->first.first == connection)
        {
            // Must come before the erase, which destroys the Upload. The erase returns the next
            // position, so only the other branch advances.
            dropUpload(*it->second, true);
            it = uploads.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

//==============================================================================
bool FakeFileStore::handle(int connection, const msg_base& m, const Send& send)
{
    // Held for the whole message, replies included, so another thread cannot change the tree
    // between a change and its status.
    std::lock_guard<std::recursive_mutex> l(lock);
    switch (m.id())
    {
        case msg_base::AUDIO_FILE_CMD: onCommand(connection, m.audio_file_cmd(), send); return true;
        case msg_base::AUDIO_FILE_DATA: onData(connection, m.audio_file_data(), send); return true;
        case msg_base::AUDIO_FILE_MOVE:
            onMove(text(m.audio_file_move().source()), text(m.audio_file_move().destination()), send);
            return true;
        case msg_base::AUDIO_FILE_DELETE: onDelete(text(m.audio_file_delete().file_name()), send); return true;
        case msg_base::AUDIO_FILE_RENAME:
            onRename(text(m.audio_file_rename().file_name()), text(m.audio_file_rename().new_name()), send);
            return true;
        case msg_base::AUDIO_FILE_NEW_DIR:
            onNewDir(text(m.audio_file_new_dir().parent_path()), text(m.audio_file_new_dir().dir_name()), send);
            return true;
        case msg_base::AUDIO_FILE_DUPLICATE: onDuplicate(text(m.audio_file_duplicate().file_name()), send); return true;
        // False means the message is of a kind not handled here. A refused request still returns
        // true and shows up only in problems().
        default: return false;
    }
}

void FakeFileStore::onCommand(int connection, const Cmd& cmd, const Send& send)
{
    const auto path = text(cmd.file_name());
    // The connection is part of the key, so two clients can use the same transfer id at once.
    const auto key = std::make_pair(connection, cmd.transfer_id());
    switch (cmd.cmd())
    {
        case Cmd::START_TRANSFER:
        {
            juce::String name;
            auto* parent = parentOf(path, name);
            if (parent == nullptr || ! isPlainName(name))
            {
                problem("upload refused, no such folder or not a plain name: " + path);
                return;
            }
            auto* existing = parent->child(name);
            // Uploading over an idle or failed file is allowed. Its old audio stays until the new
            // upload has decoded.
            if (existing != nullptr && (existing->isDir || existing->state == "uploading"))
            {
                problem("upload refused, busy or a folder: " + path);
                return;
            }
            if (uploads.count(key) > 0)
            {
                problem("upload refused, transfer id in use: " + juce::String(cmd.transfer_id()));
                return;
            }
            auto u = std::make_unique<Upload>();
            u->connection = connection;
            u->transferId = cmd.transfer_id();
            u->path = path;
            u->totalFrames = cmd.total_frames();
            u->timeReference = cmd.time_reference();
            u->existedBefore = existing != nullptr;
            u->stateBefore = existing != nullptr ? existing->state : juce::String();
            if (existing == nullptr)
            {
                auto e = std::make_unique<Entry>();
                e->name = name;
                // The raw pointer is taken before ownership moves into the tree and remains good
                // afterwards.
                existing = e.get();
                parent->children.push_back(std::move(e));
            }
            existing->state = "uploading";
            existing->progress = 0.0;
            uploads[key] = std::move(u);
            sendStatus(send);
            return;
        }

        case Cmd::END_TRANSFER:
        {
            auto it = uploads.find(key);
            if (it == uploads.end())
            {
                problem("end of an unknown transfer: " + juce::String(cmd.transfer_id()));
                return;
            }
            // Taken out of the map before finishing, so the transfer id is free again whether the
            // upload succeeds or fails.
            auto u = std::move(it->second);
            uploads.erase(it);
            finishUpload(*u, send);
            return;
        }

        case Cmd::CANCEL_TRANSFER:
        {
            auto it = uploads.find(key);
            if (it == uploads.end() && cmd.transfer_id() == 0)
            {
                // The client cancels an upload it knows only by its path.
                it = std::find_if(uploads.begin(), uploads.end(), [&](const auto& u) {
                    return u.first.first == connection && u.second->path == path;
                });
            }
            if (it == uploads.end())
                return; // nothing of that transfer here: nothing to undo
            // dropUpload() reads the Upload, so the erase has to follow it.
            dropUpload(*it->second, true);
            uploads.erase(it);
            sendStatus(send);
            return;
        }

        case Cmd::REQUEST_DOWNLOAD:
            serveDownload(path, send);
            return;

        default:
            problem("unknown transfer command " + juce::String((int) cmd.cmd()));
            return;
    }
}

void FakeFileStore::onData(int connection, const ClientAudio::msg_audio_file_data& data, const Send& send)
{
    auto it = uploads.find(std::make_pair(connection, data.transfer_id()));
    if (it == uploads.end())
    {
        problem("data of an unknown transfer: " + juce::String(data.transfer_id()));
        return;
    }
    auto& u = *it->second;
    if (u.broken)
        return;
    juce::int64 samples = 0;
    if (! wholeBlocks(data.data(), samples))
    {
        u.broken = true;
        u.brokenWhy = "a data message that is not whole blocks";
        return;
    }
    u.bytes += data.data();
    u.samplesSoFar += samples;
    if (u.totalFrames > 0)
    {
        // Progress in tenths: 30000 of 48000 frames give 300000 / 48000 = step 6. The limit keeps
        // it at 10 when more frames arrive than were announced.
        const int step = (int) juce::jlimit((juce::int64) 0, (juce::int64) 10, u.samplesSoFar * 10 / u.totalFrames);
        // Sent only when the step changes. Step 10 is left out, because the end message settles
        // the outcome, so an upload sends nine of these at most.
        if (step != u.lastProgressStep && step < 10)
        {
            u.lastProgressStep = step;
            if (auto* e = find(u.path))
            {
                e->progress = step / 10.0;
                sendProperty(send, u.path, "progress", juce::String(e->progress));
            }
        }
    }
}

void FakeFileStore::finishUpload(Upload& u, const Send& send)
{
    auto* e = find(u.path);
    if (e == nullptr)
        return; // deleted meanwhile

    Audio audio;
    // Starts with the reason noted while data arrived; the decoder is not run on an upload already
    // known to be broken.
    juce::String why = u.brokenWhy;
    if (! u.broken && ! decodeStream(u.bytes, audio, why))
        u.broken = true;
    // An announced total of 0 switches this check off.
    if (! u.broken && u.totalFrames > 0 && audio.frames() != u.totalFrames)
    {
        u.broken = true;
        why = "holds " + juce::String(audio.frames()) + " frames of " + juce::String(u.totalFrames) + " announced";
    }
    if (! u.broken && u.totalFrames > 0 && audio.frames() == 0)
        u.broken = true;

    if (u.broken)
    {
        problem("upload failed (" + why + "): " + u.path);
        // An older file keeps its audio, since only a good upload replaces it. A new entry stays
        // visible in the tree as "failed".
        if (u.existedBefore)
            e->state = {};
        else
            e->state = "failed";
        sendStatus(send);
        return;
    }

    // An upload of no frames announces no format: the file is kept empty.
    e->audio = std::move(audio);
    e->startSample = u.timeReference;
    e->createdAt = nextCreationTime();
    e->state = {};
    e->progress = 0.0;
    ++stored;
    sendStatus(send);
    sendPeaks(send, u.path, *e);
}

void FakeFileStore::dropUpload(Upload& u, bool restore)
{
    // Undoes what the start message did to the tree. The audio needs no restoring because an
    // upload does not touch it before its end; removing the Upload from the map is left to the
    // caller.
    juce::String name;
    auto* parent = parentOf(u.path, name);
    auto* e = parent != nullptr ? parent->child(name) : nullptr;
    if (e == nullptr || ! restore)
        return;
    if (u.existedBefore)
        e->state = u.stateBefore;
    else
        parent->take(e);
}

void FakeFileStore::serveDownload(const juce::String& path, const Send& send)
{
    auto* e = find(path);
    if (e == nullptr || e->isDir || e->state.isNotEmpty())
    {
        problem("download refused, not an idle file: " + path);
        return; // a real server leaves such a request unanswered
    }
    // Ids for downloads come from the store's own counter, apart from the ids clients choose for
    // uploads.
    const int id = nextServerTransferId++;
    msg_base start;
    start.set_id(msg_base::AUDIO_FILE_CMD);
    auto* s = start.mutable_audio_file_cmd();
    s->set_transfer_id(id);
    s->set_file_name(path.toStdString());
    s->set_cmd(Cmd::START_TRANSFER);
    s->set_total_frames(e->audio.frames());
    s->set_time_reference(e->startSample);
    send(start);

    const auto bytes = encodeStream(e->audio);
    // Pieces are cut by size with no regard for block borders, so the receiver has to join them
    // before decoding: 2500 bytes in pieces of 1000 go out as 1000, 1000 and 500. An empty file
    // sends no data, just start and end.
    for (size_t at = 0; at < bytes.size(); at += (size_t) pieceBytes)
    {
        msg_base d;
        d.set_id(msg_base::AUDIO_FILE_DATA);
        d.mutable_audio_file_data()->set_transfer_id(id);
        d.mutable_audio_file_data()->set_data(bytes.substr(at, (size_t) pieceBytes));
        send(d);
    }

    msg_base end;
    end.set_id(msg_base::AUDIO_FILE_CMD);
    end.mutable_audio_file_cmd()->set_transfer_id(id);
    end.mutable_audio_file_cmd()->set_cmd(Cmd::END_TRANSFER);
    send(end);
}

//==============================================================================
void FakeFileStore::onMove(const juce::String& source, const juce::String& destination, const Send& send)
{
    juce::String name;
    auto* from = parentOf(source, name);
    auto* e = from != nullptr ? from->child(name) : nullptr;
    // The destination is the folder to move into, not the new path; empty means the root.
    auto* to = find(destination);
    // Moving a folder into itself or below itself would cut that branch off from the root, so both
    // cases are refused.
    if (e == nullptr || to == nullptr || ! to->isDir || e == to || e->contains(to) || e->state.isNotEmpty())
    {
        problem("move refused: " + source + " -> " + destination);
        return;
    }
    // A move within the same folder changes nothing but is still answered like any other.
    if (to != from)
    {
        if (auto* clash = to->child(name))
        {
            if (clash->isDir || e->isDir || clash->state.isNotEmpty())
            {
                problem("move refused, name taken: " + source + " -> " + destination);
                return;
            }
            to->take(clash); // a file of that name is overwritten
        }
        // Only ownership changes hands here, so e can still be used for the peaks below.
        to->children.push_back(from->take(e));
    }
    sendStatus(send);
    if (! e->isDir)
        sendPeaks(send, destination.isEmpty() ? name : destination + "/" + name, *e);
}

void FakeFileStore::onDelete(const juce::String& path, const Send& send)
{
    juce::String name;
    // An empty path would mean the root, which has no parent and cannot be deleted.
    auto* parent = path.isEmpty() ? nullptr : parentOf(path, name);
    auto* e = parent != nullptr ? parent->child(name) : nullptr;
    if (e == nullptr)
    {
        problem("delete refused, no such entry: " + path);
        return;
    }
    // The state is not checked, so a file can be deleted during its upload; finishUpload() then
    // finds no entry and ends without a reply.
    parent->take(e);
    sendStatus(send);
}

void FakeFileStore::onRename(const juce::String& path, const juce::String& newName, const Send& send)
{
    juce::String name;
    auto* parent = path.isEmpty() ? nullptr : parentOf(path, name);
    auto* e = parent != nullptr ? parent->child(name) : nullptr;
    // Renaming an entry to the name it already has is accepted; a name held by a sibling is not.
    if (e == nullptr || ! isPlainName(newName) || (newName != name && parent->child(newName) != nullptr)
        || e->state.isNotEmpty())
    {
        problem("rename refused: " + path + " -> " + newName);
        return;
    }
    e->name = newName;
    sendStatus(send);
    if (! e->isDir)
    {
        // The folder part keeps its slash, so "Drums/Kick.wav" gives "Drums/" and the new name can
        // be added directly.
        const auto folder = path.containsChar('/') ? path.upToLastOccurrenceOf("/", true, false) : juce::String();
        sendPeaks(send, folder + newName, *e);
    }
}

void FakeFileStore::onNewDir(const juce::String& parentPath, const juce::String& name, const Send& send)
{
    // The name is checked before joining, since addFolder() would read "a/b" as a path and put "b"
    // into an existing folder "a".
    if (! isPlainName(name) || ! addFolder(parentPath.isEmpty() ? name : parentPath + "/" + name))
    {
        problem("new folder refused: " + parentPath + " / " + name);
        return;
    }
    sendStatus(send);
}

void FakeFileStore::onDuplicate(const juce::String& path, const Send& send)
{
    juce::String name;
    auto* parent = path.isEmpty() ? nullptr : parentOf(path, name);
    auto* e = parent != nullptr ? parent->child(name) : nullptr;
    if (e == nullptr || e->isDir || e->state.isNotEmpty())
    {
        problem("duplicate refused: " + path);
        return;
    }
    const auto stem = juce::File::createFileWithoutCheckingPath("/" + name).getFileNameWithoutExtension();
    const auto ext = juce::File::createFileWithoutCheckingPath("/" + name).getFileExtension();
    juce::String copyName = stem + " copy" + ext;
    // "Kick.wav" becomes "Kick copy.wav", then "Kick copy 2.wav", "Kick copy 3.wav" and so on
    // until a name is free.
    for (int n = 2; parent->child(copyName) != nullptr; ++n)
        copyName = stem + " copy " + juce::String(n) + ext;
    auto c = e->copy();
    c->name = copyName;
    // The copy keeps the audio and start sample of its source but counts as newly created.
    c->createdAt = nextCreationTime();
    auto* made = c.get();
    parent->children.push_back(std::move(c));
    sendStatus(send);
    const auto folder = path.containsChar('/') ? path.upToLastOccurrenceOf("/", true, false) : juce::String();
    sendPeaks(send, folder + copyName, *made);
}

//==============================================================================
bool FakeFileStore::addFolder(const juce::String& path)
{
    auto e = std::make_unique<Entry>();
    e->isDir = true;
    return addEntry(path, std::move(e));
}

bool FakeFileStore::addFile(const juce::String& path, Audio audio, juce::int64 startSample)
{
    auto e = std::make_unique<Entry>();
    e->audio = std::move(audio);
    e->startSample = startSample;
    return addEntry(path, std::move(e));
}

bool FakeFileStore::addEntry(const juce::String& path, std::unique_ptr<Entry> e)
{
    std::lock_guard<std::recursive_mutex> l(lock);
    juce::String name;
    auto* parent = parentOf(path, name);
    // Missing parent folders are not created, and an existing entry is never overwritten, unlike
    // with an upload or a move.
    if (parent == nullptr || ! isPlainName(name) || parent->child(name) != nullptr)
        return false;
    e->name = name;
    if (! e->isDir)
        e->createdAt = nextCreationTime();
    parent->children.push_back(std::move(e));
    return true;
}

juce::StringArray FakeFileStore::listing() const
{
    std::lock_guard<std::recursive_mutex> l(lock);
    juce::StringArray out;
    std::function<void(const Entry&, const juce::String&)> walk = [&](const Entry& e, const juce::String& path) {
        for (auto& c : e.children)
        {
            const auto childPath = path.isEmpty() ? c->name : path + "/" + c->name;
            // Folders are marked by a trailing slash and come before their contents; siblings
            // appear in the order they were added.
            out.add(childPath + (c->isDir ? "/" : ""));
            walk(*c, childPath);
        }
    };
    walk(*root, {});
    return out;
}

std::optional<FakeFileStore::Audio> FakeFileStore::file(const juce::String& path) const
{
    std::lock_guard<std::recursive_mutex> l(lock);
    auto* e = find(path);
    // A file that is uploading or failed is reported as absent, so callers never see half-done
    // audio.
    if (e == nullptr || e->isDir || e->state.isNotEmpty())
        return std::nullopt;
    return e->audio;
}

juce::String FakeFileStore::property(const juce::String& path, const juce::String& name) const
{
    std::lock_guard<std::recursive_mutex> l(lock);
    auto* e = find(path);
    // A missing entry and an unknown property name both give an empty string, as does the state of
    // an idle entry.
    if (e == nullptr)
        return {};
    if (name == "state")
        return e->state;
    if (name == "start_sample")
        return juce::String(e->startSample);
    if (name == "created_at")
        return juce::String(e->createdAt);
    return {};
}

juce::StringArray FakeFileStore::problems() const
{
    std::lock_guard<std::recursive_mutex> l(lock);
    return problemLines;
}

int FakeFileStore::uploadsStored() const
{
    std::lock_guard<std::recursive_mutex> l(lock);
    return stored;
}

void FakeFileStore::setDownloadPieceBytes(int bytes)
{
    std::lock_guard<std::recursive_mutex> l(lock);
    // At least 1, because serveDownload() advances by this amount and would never finish with 0.
    pieceBytes = juce::jmax(1, bytes);
}
} // namespace pwtest
