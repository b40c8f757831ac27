// Downloads of server files: the request queue as it reaches the wire, WavPack streams
// made here with the library's encoder and received through handleMessage in awkward
// pieces, the local files read back with JUCE, and what a hostile or broken server
// can send.
#include "LogCapture.h"
#include "AudioFileReceive.h"
#include "CFSMgr.h"
#include "FileLinkStub.h"
#include "TestEnv.h"
#include "TestAudioFiles.h"
#include "Transfers.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <wavpack/wavpack.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Each test drives one manager through protobuf messages and checks what comes out at four places:
// the requests it hands to the link, the state and progress properties on its tree entries, the
// log lines, and the files in a scratch folder. The fixture wires the manager to a stub link and
// plays the server, with status giving it a file tree and start, data and end making up one
// transfer under a numeric id. Expected samples are computed from the same source samples that
// were encoded. The order of calls matters, since a queued request goes out only after the
// transfer before it has ended.
class CFSMgrTestAccess
{
public:
    static size_t numReceives(CFSMgr& m) { return m.receives.size(); }
    static size_t numReceivePaths(CFSMgr& m) { return m.receivePaths.size(); }
};

namespace
{
using pwtest::StreamSpec;
using pwtest::encode;
using pwtest::makeSamples;
using Msg = ClientAudio::msg_base;
using Cmd = ClientAudio::msg_audio_file_cmd;
using MessagePtr = std::shared_ptr<Msg>;

// ----------------------------------------------------------------------------
using pwtest::LogCapture;

// ----------------------------------------------------------------------------
// The manager's outbox: what it hands out, in order, as the server parses the bytes.
class Wire
{
public:
    // The next message handed out; false when there is none.
    bool next(Msg& m, int = 0)
    {
        // The message goes through its serialised form, so the caller sees only what survives on
        // the wire. The chain stops at the first step that fails, so m is filled only when a
        // message was there and could be written out.
        Msg got;
        std::string bytes;
        return link.takeWritten(got) && got.SerializeToString(&bytes) && m.ParseFromString(bytes);
    }

    // The file name of the next download request; "" when the next message is not one.
    juce::String nextRequest()
    {
        Msg m;
        // The bracketed texts cannot be mistaken for a file name, so a failed comparison shows
        // whether the outbox was empty or held a message of another kind.
        if (! next(m))
            return "<nothing sent>";
        if (m.id() != Msg::AUDIO_FILE_CMD || m.audio_file_cmd().cmd() != Cmd::REQUEST_DOWNLOAD)
            return "<not a request: " + juce::String((int) m.id()) + ">";
        const auto& c = m.audio_file_cmd();
        // A request carries only the name. The id, the length and the time reference come from the
        // server's start of the transfer.
        EXPECT_EQ(0, c.transfer_id());
        EXPECT_EQ(0, c.total_frames());
        EXPECT_EQ(0, c.time_reference());
        // The byte count is passed along because protobuf strings are counted bytes, and the name
        // is UTF-8.
        return juce::String::fromUTF8(c.file_name().data(), (int) c.file_name().size());
    }

    // True when nothing more was handed out.
    bool nothingMoreSent()
    {
        Msg m;
        // The check takes the message it finds, so after a failure that request is gone from the
        // outbox.
        return ! link.takeWritten(m);
    }

    // The fixture hands this one stub to the manager for both of its link arguments.
    pwtest::FileLinkStub link;
};

// Blocks and frames of a stream, walked by the header fields.
struct StreamShape
{
    int blocks = 0;
    int frames = 0;
    std::vector<size_t> frameEnds; // byte offset after each frame
};

StreamShape shapeOf(const std::string& bytes)
{
    StreamShape shape;
    size_t at = 0;
    // A WavPack block header is 32 bytes long, so the walk stops when less than that is left.
    while (at + 32 <= bytes.size())
    {
        const auto* p = reinterpret_cast<const juce::uint8*>(bytes.data()) + at;
        const auto size = juce::ByteOrder::littleEndianInt(p + 4);
        const auto flags = juce::ByteOrder::littleEndianInt(p + 24);
        // The size field does not count the block's first 8 bytes, so a block with size 392 takes
        // up 400 bytes.
        at += size + 8;
        ++shape.blocks;
        // 0x1000 marks the final block of a frame. A four-channel frame is two blocks with the
        // flag on the second, so it adds two to blocks and one to frames.
        if ((flags & 0x1000) != 0)
        {
            ++shape.frames;
            shape.frameEnds.push_back(at);
        }
    }
    return shape;
}

// The local file as JUCE reads it back.
pwtest::AudioFileContent readBack(const juce::File& f)
{
    return pwtest::readAudioFile(f);
}

// What the file must hold for the given source samples.
std::vector<std::vector<int>> expectedData(const StreamSpec& s, const std::vector<int32_t>& samples)
{
    // The result has one vector per channel, as the reader delivers it, while the source is
    // interleaved. In a stereo stream, frame 3 of channel 1 comes from samples[3 * 2 + 1], which
    // is index 7.
    std::vector<std::vector<int>> out((size_t) s.channels, std::vector<int>((size_t) s.frames));
    for (int i = 0; i < s.frames; ++i)
        for (int c = 0; c < s.channels; ++c)
        {
            const auto v = samples[(size_t) i * (size_t) s.channels + (size_t) c];
            int& o = out[(size_t) c][(size_t) i];
            // Float samples already travel as the bit patterns of floats inside int32_t, so they
            // are compared bit for bit.
            if (s.isFloat)
                o = v;
            else if (s.bits == 32)
            {
                // 32-bit files are floating point: full scale is 1.0.
                const float f = (float) ((double) v / 2147483648.0);
                // The float's bits are copied into the int because that is how a floating point
                // file is compared here. A source value of 1073741824 becomes 0.5, and the bits of
                // 0.5 are expected.
                std::memcpy(&o, &f, sizeof(f));
            }
            else
                o = (int) ((juce::uint32) v << (32 - s.bits));
        }
    return out;
}

// The data of a stream cut at awkward places: inside the first header, just after
// it, odd-sized pieces, and a last piece that holds several whole frames.
std::vector<std::string> awkwardPieces(const std::string& bytes)
{
    std::vector<std::string> pieces;
    // The first three pieces are 5, 20 and 301 bytes long. The cut at 25 splits the flags field,
    // which sits at bytes 24 to 27 of the header. The stream must be at least 326 bytes long, or
    // substr throws.
    const size_t cuts[] = { 5, 25, 326 };
    size_t at = 0;
    for (auto c : cuts)
    {
        pieces.push_back(bytes.substr(at, c - at));
        at = c;
    }
    const size_t half = bytes.size() / 2;
    // The min makes the last small piece end exactly at the half. For 10000 bytes the pieces after
    // offset 326 are three of 1237 and one of 963, and then 5000 bytes follow in one go.
    while (at < half)
    {
        pieces.push_back(bytes.substr(at, std::min<size_t>(1237, half - at)));
        at += pieces.back().size();
    }
    pieces.push_back(bytes.substr(at));
    return pieces;
}

class ActionCounter : public juce::ActionListener
{
public:
    // Messages are kept in order of arrival and with repeats, so a test can tell one report from
    // several.
    void actionListenerCallback(const juce::String& message) override { messages.add(message); }
    juce::StringArray messages;
};

// Every action message posted before this call has been delivered when it returns.
void deliverPosted()
{
    // The flag is shared by both lambdas, so it is still alive if the callback runs after the wait
    // has given up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The marker joins the message queue behind what was posted earlier, so once it has run, the
    // earlier messages have been handled.
    juce::MessageManager::callAsync([done] { *done = true; });
    pwtest::runLoopUntil([done] { return done->load(); }, 10000);
}

// ----------------------------------------------------------------------------
class DownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Received files go to the folder this setting names. Tests change the setting midway to
        // send later downloads elsewhere.
        wire.link.setSetting("recorderWavDir", downloads.getFullPathName());
        mgr.addActionListener(&actions);
    }

    // Members are destroyed in reverse order, so actions goes before mgr. Removing the listener
    // here keeps the manager from holding a pointer to a dead object.
    void TearDown() override { mgr.removeActionListener(&actions); }

    static juce::File makeScratch()
    {
        // The folder is named after the running test, so tests do not see each other's files. A
        // slash in a test name would otherwise create a subfolder. The method is static because it
        // initialises the first member.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto name = juce::String("download-") + info->name();
        return pwtest::scratchDir(name.replaceCharacters("/", "_"));
    }

    void status(const juce::String& xml)
    {
        // The outer element of the XML is not part of any path: a file p.wav in a dir A under it
        // is addressed as "A/p.wav".
        auto m = std::make_shared<Msg>();
        m->set_id(Msg::AUDIO_FILE_STATUS);
        m->mutable_audio_file_status()->set_status(xml.toStdString());
        mgr.handleMessage(m);
    }

    void command(int id, const juce::String& path, Cmd::cmd_e cmd, juce::int64 total = 0, juce::int64 timeRef = 0)
    {
        mgr.handleMessage(Transfers::command(id, path, cmd, total, timeRef));
    }

    void start(int id, const juce::String& path, juce::int64 total, juce::int64 timeRef = 0)
    {
        // A total of 0 means that no length was announced, and then a receive of any length is
        // kept.
        command(id, path, Cmd::START_TRANSFER, total, timeRef);
    }
    // The path may be left out because the id alone identifies the transfer to be ended.
    void end(int id, const juce::String& path = {}) { command(id, path, Cmd::END_TRANSFER); }

    void data(int id, const std::string& bytes)
    {
        auto m = std::make_shared<Msg>();
        m->set_id(Msg::AUDIO_FILE_DATA);
        // Data messages carry only the id, so they mean something only between the start and the
        // end of that transfer.
        m->mutable_audio_file_data()->set_transfer_id(id);
        m->mutable_audio_file_data()->set_data(bytes);
        mgr.handleMessage(m);
    }

    // A whole transfer of the stream under one id.
    void serve(int id, const juce::String& path, const std::string& bytes, juce::int64 total, juce::int64 timeRef = 0)
    {
        start(id, path, total, timeRef);
        // The pieces come from awkwardPieces, so the stream must be long enough for its fixed
        // cuts.
        for (auto& piece : awkwardPieces(bytes))
            data(id, piece);
        end(id, path);
    }

    juce::var entryProperty(const juce::String& path, const juce::Identifier& id)
    {
        // The default text tells a property that was removed apart from one that is set but empty.
        return mgr.getEntry(path).getProperty(id, "<absent>");
    }

    // The order of the members matters: downloads is made inside scratch, and mgr is given
    // references to the link in wire, so wire must be built earlier and destroyed later.
    juce::File scratch = makeScratch();
    juce::File downloads = [this] { auto d = scratch.getChildFile("Downloads"); d.createDirectory(); return d; }();
    LogCapture log;
    Wire wire;
    CFSMgr mgr { wire.link, wire.link };
    ActionCounter actions;
};

// ----------------------------------------------------------------------------
TEST_F(DownloadTest, StreamsOfEveryKindArriveSampleExact)
{
    struct Case
    {
        const char* name;
        StreamSpec spec;
        const char* format;
        int fileBits;
    };
    // The fields of a spec are channels, bits, float, sample rate, frames and samples per WavPack
    // frame. The extension decides the container, and fileBits is the depth the reader must
    // report.
    const Case cases[] = {
        { "mono16.wav", { 1, 16, false, 44100, 10000, 1500 }, "WAV file", 16 },
        { "stereo24.wav", { 2, 24, false, 48000, 9001, 2000 }, "WAV file", 24 },
        { "float32.wav", { 2, 32, true, 96000, 7000, 1024 }, "WAV file", 32 },
        { "quad16.wav", { 4, 16, false, 48000, 6000, 1000 }, "WAV file", 16 },
        { "int32.wav", { 2, 32, false, 48000, 8000, 1000 }, "WAV file", 32 }, // a float file
        { "stereo24.aif", { 2, 24, false, 44100, 5000, 1200 }, "AIFF file", 24 },
    };

    // All names go into one tree so that each download has an entry to show its state and progress
    // on.
    juce::String tree = "<root>";
    for (auto& c : cases)
        tree += "<file name=\"" + juce::String(c.name) + "\"/>";
    status(tree + "</root>");

    // The id is also the sample seed and the offset of the time reference, so a mix-up between two
    // cases would show.
    int id = 7;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto samples = makeSamples(c.spec, (unsigned) id);
        const auto bytes = encode(c.spec, samples);
        const auto shape = shapeOf(bytes);
        ASSERT_GT(shape.frames, 3);
        // A WavPack block holds one or two channels, so four channels need two blocks per frame.
        // This makes sure the case really covers frames built from several blocks.
        if (c.spec.channels == 4)
            ASSERT_EQ(shape.blocks, 2 * shape.frames) << "each frame of the quad stream has two blocks";
        ASSERT_LT(shape.frameEnds[1], bytes.size() / 2) << "the last piece must hold several frames";

        mgr.queueDownload(c.name);
        EXPECT_EQ(juce::String(c.name), wire.nextRequest());
        // The entry changes state when the request goes out, before the server has answered.
        EXPECT_EQ(juce::String("downloading"), entryProperty(c.name, FileEntryIds::state).toString());

        // The value does not fit in 32 bits, so a time reference cut short on its way to the file
        // would not match.
        const juce::int64 timeRef = 123456789012LL + id;
        start(id, c.name, c.spec.frames, timeRef);
        for (auto& piece : awkwardPieces(bytes))
            data(id, piece);
        // Progress is full once the last data has been written, and it can only be read now
        // because the end of the transfer removes it.
        EXPECT_NEAR(1.0, (double) entryProperty(c.name, FileEntryIds::progress), 1e-6);
        end(id);

        // A finished download leaves no state behind: both properties are removed rather than set
        // to a final value.
        EXPECT_EQ(juce::String("<absent>"), entryProperty(c.name, FileEntryIds::state).toString());
        EXPECT_EQ(juce::String("<absent>"), entryProperty(c.name, FileEntryIds::progress).toString());
        EXPECT_FALSE(mgr.hasPendingDownloads());

        const auto file = downloads.getChildFile(c.name);
        const auto back = readBack(file);
        EXPECT_EQ(juce::String(c.format), back.formatName);
        EXPECT_EQ(c.spec.channels, back.channels);
        EXPECT_EQ(c.fileBits, back.bits);
        EXPECT_EQ((double) c.spec.sampleRate, back.sampleRate);
        ASSERT_EQ(c.spec.frames, back.length);
        EXPECT_TRUE(back.data == expectedData(c.spec, samples));
        if (juce::String(c.format) == "WAV file")
            EXPECT_EQ(juce::String(timeRef), back.timeReference);
        EXPECT_EQ(1, log.count(" audio file receive, complete: " + file.getFullPathName()));
        ++id;
        // With id starting at 7, the difference is the number of cases done so far. The count
        // includes folders and hidden files, so a partial file left behind would show up.
        EXPECT_EQ(id - 7, downloads.getNumberOfChildFiles(juce::File::findFilesAndDirectories))
            << "one file per download, nothing beside it";
    }
    EXPECT_TRUE(actions.messages.isEmpty());
}

TEST_F(DownloadTest, ProgressFollowsTheFramesWritten)
{
    // 8000 samples at 1000 per frame give eight frames, and each one moves the progress by 0.125.
    const StreamSpec spec { 1, 16, false, 48000, 8000, 1000 };
    const auto bytes = encode(spec, makeSamples(spec, 3));
    const auto shape = shapeOf(bytes);
    ASSERT_EQ(8, shape.frames);

    status("<root><dir name=\"A\"><file name=\"p.wav\"/></dir></root>");
    mgr.queueDownload("A/p.wav");
    EXPECT_EQ(0.0, (double) entryProperty("A/p.wav", FileEntryIds::progress));
    ASSERT_EQ(juce::String("A/p.wav"), wire.nextRequest());

    start(1, "A/p.wav", spec.frames);
    std::vector<double> seen;
    size_t at = 0;
    // Each piece ends exactly on a frame boundary, so each data message completes one frame and
    // progress is sampled once per frame.
    for (auto e : shape.frameEnds)
    {
        data(1, bytes.substr(at, e - at));
        at = e;
        seen.push_back((double) entryProperty("A/p.wav", FileEntryIds::progress));
    }
    // The tolerance is far below one step of 0.125, so being one frame behind fails. After the
    // third frame, 0.369 to 0.381 is accepted.
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_NEAR((double) (i + 1) / 8.0, seen[i], 0.006) << "after frame " << i + 1;
    end(1);
    EXPECT_TRUE(downloads.getChildFile("p.wav").existsAsFile());
}

TEST_F(DownloadTest, OneRequestAtATimeAndNoDuplicates)
{
    status("<root><file name=\"a.wav\"/><file name=\"b.wav\"/><file name=\"c.wav\"/></root>");

    mgr.queueDownload("a.wav");
    mgr.queueDownload("b.wav");
    mgr.queueDownload("a.wav"); // requested
    mgr.queueDownload("b.wav"); // queued
    EXPECT_EQ(juce::String("a.wav"), wire.nextRequest());
    EXPECT_TRUE(wire.nothingMoreSent()) << "the second request waits for the first transfer";
    EXPECT_EQ(juce::String("downloading"), entryProperty("a.wav", FileEntryIds::state).toString());
    EXPECT_EQ(juce::String("pending"), entryProperty("b.wav", FileEntryIds::state).toString());
    // Pending covers both the request under way and the one still in the queue.
    EXPECT_TRUE(mgr.hasPendingDownloads());
    EXPECT_TRUE(mgr.hasTransfersNonBlocking());

    // An entry that shows a download already (another view asked for it) is left alone.
    {
        // The manager's lock is held while the test changes the manager's own tree.
        const juce::ScopedLock sl(mgr.getLock());
        mgr.getEntry("c.wav").setProperty(FileEntryIds::state, "downloading", nullptr);
    }
    mgr.queueDownload("c.wav");

    const StreamSpec spec { 1, 16, false, 48000, 2000, 1000 };
    const auto bytes = encode(spec, makeSamples(spec, 1));

    // While a is being received, queueing it again does nothing either.
    start(11, "a.wav", spec.frames);
    mgr.queueDownload("a.wav");
    data(11, bytes);
    EXPECT_TRUE(wire.nothingMoreSent());
    end(11);

    // Only the end of a's transfer lets b's request out; its start and its data did not.
    EXPECT_EQ(juce::String("b.wav"), wire.nextRequest());
    serve(12, "b.wav", bytes, spec.frames);
    EXPECT_FALSE(mgr.hasPendingDownloads()) << "the batch of two ended";
    EXPECT_FALSE(mgr.hasTransfersNonBlocking());
    // The state set by hand on c stopped it from being queued, so no third request follows.
    EXPECT_TRUE(wire.nothingMoreSent()) << "c was never queued";
    EXPECT_TRUE(downloads.getChildFile("a.wav").existsAsFile());
    EXPECT_TRUE(downloads.getChildFile("b.wav").existsAsFile());
    EXPECT_FALSE(downloads.getChildFile("c.wav").exists());
}

TEST_F(DownloadTest, FolderDownloadKeepsTheSubFolders)
{
    // The tree holds an empty folder, an element that is neither file nor dir, and a file outside
    // the album. None of these may lead to a request.
    status("<root><dir name=\"Album\">"
           "<file name=\"one.wav\"/>"
           "<dir name=\"Disc 2\"><dir name=\"Empty\"/><file name=\"two.wav\"/><file name=\"three.wav\"/></dir>"
           "<link name=\"odd.wav\"/>"
           "</dir><file name=\"loose.wav\"/></root>");

    // Only folders are handled by downloadEntry; a single file is asked for with queueDownload.
    mgr.downloadEntry("loose.wav");
    mgr.downloadEntry("Missing");
    EXPECT_TRUE(wire.nothingMoreSent()) << "a file entry or an absent one queues nothing";

    mgr.downloadEntry("Album");
    // The local folders exist as soon as the folder is queued, before any transfer has started.
    const auto album = downloads.getChildFile("Album");
    const auto disc = album.getChildFile("Disc 2");
    EXPECT_TRUE(album.isDirectory());
    EXPECT_TRUE(disc.isDirectory());
    EXPECT_FALSE(disc.getChildFile("Empty").exists()) << "a folder without files is not made";

    const StreamSpec spec { 2, 16, false, 48000, 3000, 1000 };
    const auto bytes = encode(spec, makeSamples(spec, 5));
    // Requests follow the order of the tree, and the folder "Empty" and the link entry leave no
    // gap between them.
    const juce::StringArray expected { "Album/one.wav", "Album/Disc 2/two.wav", "Album/Disc 2/three.wav" };
    int id = 40;
    for (auto& path : expected)
    {
        ASSERT_EQ(path, wire.nextRequest());
        serve(id++, path, bytes, spec.frames);
    }
    EXPECT_TRUE(wire.nothingMoreSent());
    EXPECT_EQ(spec.frames, readBack(album.getChildFile("one.wav")).length);
    EXPECT_EQ(spec.frames, readBack(disc.getChildFile("two.wav")).length);
    EXPECT_EQ(spec.frames, readBack(disc.getChildFile("three.wav")).length);
    EXPECT_FALSE(downloads.getChildFile("two.wav").exists());
    EXPECT_FALSE(mgr.hasPendingDownloads());

    // Once a folder download has ended, the same server path alone goes to the
    // download folder itself.
    mgr.queueDownload("Album/one.wav");
    ASSERT_EQ(juce::String("Album/one.wav"), wire.nextRequest());
    serve(50, "Album/one.wav", bytes, spec.frames);
    EXPECT_TRUE(downloads.getChildFile("one.wav").existsAsFile());
}

TEST_F(DownloadTest, FolderWalkStopsBelowSixteenLevels)
{
    // Top/d1/.../d17: a file in d16 is 16 levels below the downloaded folder, one in
    // d17 is 17 levels below.
    juce::String xml = "<root><dir name=\"Top\">";
    // Each pass opens a folder inside the previous one and leaves it open, so level 2 gives
    // Top/d1/d2/f2.wav. The second loop closes all 17.
    for (int level = 1; level <= 17; ++level)
        xml += "<dir name=\"d" + juce::String(level) + "\"><file name=\"f" + juce::String(level) + ".wav\"/>";
    for (int level = 1; level <= 17; ++level)
        xml += "</dir>";
    status(xml + "</dir></root>");

    mgr.downloadEntry("Top");
    juce::String path = "Top";
    for (int level = 1; level <= 16; ++level)
    {
        path += "/d" + juce::String(level);
        ASSERT_EQ(path + "/f" + juce::String(level) + ".wav", wire.nextRequest());
        // Starting and ending without data is enough to move the queue on, and the announced
        // length of 0 keeps it from counting as short.
        start(level, path + "/f" + juce::String(level) + ".wav", 0);
        end(level);
    }
    EXPECT_TRUE(wire.nothingMoreSent()) << "the file 17 levels down is not queued";

    // No samples were sent, so the folders found here come from the walk itself. The walk stopped
    // before it made d17.
    auto local = downloads.getChildFile("Top");
    for (int level = 1; level <= 16; ++level)
        local = local.getChildFile("d" + juce::String(level));
    EXPECT_TRUE(local.isDirectory());
    EXPECT_FALSE(local.getChildFile("d17").exists());
}

TEST_F(DownloadTest, ShortFilesAreDeletedUnlessNoLengthWasAnnounced)
{
    const StreamSpec spec { 2, 16, false, 48000, 6000, 1000 };
    const auto bytes = encode(spec, makeSamples(spec, 9));
    const auto shape = shapeOf(bytes);
    ASSERT_EQ(6, shape.frames);
    // Three of the six frames make 3000 of the 6000 samples, cut on a frame boundary so that no
    // half frame is left over.
    const auto firstHalf = bytes.substr(0, shape.frameEnds[2]);

    struct Case
    {
        const char* name;
        juce::int64 announced;
        bool wholeStream;
        bool kept;
        juce::int64 length;
    };
    // The same 3000 samples are deleted when 6000 were announced and kept when nothing was. The
    // third case shows that reaching the announced length exactly counts as complete.
    const Case cases[] = {
        { "short.wav", 6000, false, false, 0 },
        { "unknown.wav", 0, false, true, 3000 },
        { "exact.wav", 6000, true, true, 6000 },
    };
    int id = 60;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = downloads.getChildFile(c.name);
        // No download was queued here: a start from the server is enough to open a receive.
        start(id, c.name, c.announced);
        data(id, c.wholeStream ? bytes : firstHalf);
        end(id++);
        EXPECT_EQ(c.kept, file.existsAsFile());
        if (c.kept)
        {
            EXPECT_EQ(c.length, readBack(file).length);
            EXPECT_EQ(1, log.count(" audio file receive, complete: " + file.getFullPathName()));
        }
        else
        {
            // The counts are samples per channel, so the stereo stream reads 3000 and not 6000 for
            // its first half.
            EXPECT_EQ(1, log.count(" audio file receive, partial upload (3000/6000 samples), deleting: "
                                   + file.getFullPathName()));
        }
    }

    // A lost link ends the open receive: its short file goes the same way. Until the
    // end the samples go to a hidden partial file; the target appears only complete.
    const auto cut = downloads.getChildFile("cut.wav");
    const auto part = AudioFileReceive::partialFileFor(cut);
    EXPECT_EQ(juce::String(".cut.wav.part"), part.getFileName());
    start(70, "cut.wav", 6000);
    data(70, firstHalf);
    EXPECT_TRUE(part.existsAsFile());
    EXPECT_FALSE(cut.exists());
    // Clearing the manager closes the open receive by the same rule as an end message, so 3000 of
    // 6000 samples are dropped along with the partial file.
    mgr.clear();
    EXPECT_FALSE(cut.exists());
    EXPECT_FALSE(part.exists());
    EXPECT_EQ(0u, CFSMgrTestAccess::numReceives(mgr));
}

TEST_F(DownloadTest, FilesThatCannotBeWrittenAreReportedOncePerBatch)
{
    const StreamSpec spec { 2, 16, false, 48000, 2000, 1000 };
    const auto bytes = encode(spec, makeSamples(spec, 2));
    const StreamSpec floatSpec { 2, 32, true, 48000, 2000, 1000 };
    const auto floatBytes = encode(floatSpec, makeSamples(floatSpec, 2));

    // Each way a receive cannot make its file: the log line, no file, one broadcast.
    const auto missing = scratch.getChildFile("NoSuchFolder");
    struct Case
    {
        const char* name;
        juce::File folder;
        const std::string* stream;
        juce::String logLine; // after the folder's path
    };
    // The three causes are an extension with no audio format, a folder that does not exist, and a
    // format that cannot store the stream's bit depth. The last one can only be known from the
    // stream itself.
    const Case cases[] = {
        { "notes.txt", downloads, &bytes, " audio file receive, no format for extension '.txt': " },
        { "take.wav", missing, &bytes, " audio file receive, cannot create output file: " },
        { "float.aif", downloads, &floatBytes, " audio file receive, format 'AIFF file' can't write 32-bit / 48000 Hz: " },
    };
    int id = 80;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The setting is changed between downloads and applies to the next one.
        wire.link.setSetting("recorderWavDir", c.folder.getFullPathName());
        const auto file = c.folder.getChildFile(c.name);
        mgr.queueDownload(c.name);
        ASSERT_EQ(juce::String(c.name), wire.nextRequest());
        // The transfer runs to its end although the file cannot be made, so the queue empties and
        // each case is a batch of its own with its own report.
        serve(id++, c.name, *c.stream, 2000);
        EXPECT_EQ(1, log.count(c.logLine + file.getFullPathName())) << log.text();
        EXPECT_FALSE(file.exists());
        // The report is delivered through the message loop, which must run before the messages are
        // compared.
        deliverPosted();
        EXPECT_EQ(juce::StringArray("download write failed: " + file.getFullPathName()), actions.messages);
        actions.messages.clear();
    }

    // A batch of three into a missing folder is reported once; the next batch again.
    wire.link.setSetting("recorderWavDir", missing.getFullPathName());
    // All three are queued before the first one ends, which makes them one batch. The report names
    // x.wav, the first to fail.
    for (auto name : { "x.wav", "y.wav", "z.wav" })
        mgr.queueDownload(name);
    for (auto name : { "x.wav", "y.wav", "z.wav" })
    {
        ASSERT_EQ(juce::String(name), wire.nextRequest());
        serve(id++, name, bytes, 2000);
    }
    deliverPosted();
    EXPECT_EQ(juce::StringArray("download write failed: " + missing.getChildFile("x.wav").getFullPathName()),
              actions.messages);

    // The queue ran empty after z.wav, so this is a new batch and its failure is reported again,
    // which makes two messages in all.
    mgr.queueDownload("w.wav");
    ASSERT_EQ(juce::String("w.wav"), wire.nextRequest());
    serve(id++, "w.wav", bytes, 2000);
    deliverPosted();
    EXPECT_EQ(2, actions.messages.size());
    EXPECT_FALSE(mgr.hasPendingDownloads());
}

TEST_F(DownloadTest, AFileOfTheSameNameSurvivesAFailedReceive)
{
    // The receive never opened the file, so the partial rule has nothing of its own
    // to delete.
    const auto mine = downloads.getChildFile("notes.txt");
    // The extension has no audio format, so the receive fails before it touches the file that has
    // its name.
    ASSERT_TRUE(mine.replaceWithText("my own notes"));
    const StreamSpec spec { 1, 16, false, 48000, 2000, 1000 };
    serve(90, "notes.txt", encode(spec, makeSamples(spec, 4)), 2000);
    EXPECT_EQ(juce::String("my own notes"), mine.loadFileAsString());

    // An end before any frame leaves an existing file of that name alone as well.
    const auto other = downloads.getChildFile("other.wav");
    ASSERT_TRUE(other.replaceWithText("keep"));
    // The receive ends 2000 samples short, yet the old file stays, since only a completed receive
    // may take its place.
    start(91, "other.wav", 2000);
    end(91);
    EXPECT_EQ(juce::String("keep"), other.loadFileAsString());

    // A file the receive does write replaces the old one.
    serve(92, "other.wav", encode(spec, makeSamples(spec, 4)), 2000);
    // The old content was plain text, so a length of 2000 can only come from the new file.
    EXPECT_EQ(2000, readBack(other).length);
}

TEST_F(DownloadTest, UnsafeServerNamesWriteNothingOutsideTheDownloadFolder)
{
    const StreamSpec spec { 1, 16, false, 48000, 2000, 1000 };
    const auto bytes = encode(spec, makeSamples(spec, 6));

    // Names the server gives a transfer: each is refused, its data dropped, and its
    // end still lets the next request go out.
    const juce::String names[] = { "Folder/", "..", "Up/..", "a\\..\\..\\b.wav", "C:evil.wav", "   " };
    // This request holds the active place, so the bad names queued below have to wait while the
    // server starts transfers for them uninvited.
    mgr.queueDownload("next.wav");
    ASSERT_EQ(juce::String("next.wav"), wire.nextRequest());
    int id = 200;
    for (auto& name : names)
    {
        SCOPED_TRACE(name.toStdString());
        mgr.queueDownload(name);
        start(id, name, 2000);
        data(id, bytes);
        // A refused start opens no receive, so the data that came with it had nowhere to go.
        EXPECT_EQ(0u, CFSMgrTestAccess::numReceives(mgr));
        EXPECT_EQ(1, log.count(" audio file receive, refused unsafe name: " + name));
        end(id++);
    }
    // The first request is still the active one: end it and the queue runs.
    serve(id++, "next.wav", bytes, 2000);
    // The bad names now go out as requests of their own. Each is refused again at its start, and
    // its end has to free the queue or the next name would never be sent.
    for (auto& name : names)
    {
        ASSERT_EQ(juce::String(name), wire.nextRequest());
        start(id, name, 2000);
        end(id++);
    }
    EXPECT_TRUE(wire.nothingMoreSent());
    EXPECT_FALSE(mgr.hasPendingDownloads());
    EXPECT_EQ(1, downloads.getNumberOfChildFiles(juce::File::findFilesAndDirectories));
    EXPECT_TRUE(downloads.getChildFile("next.wav").existsAsFile());
    // The search covers the whole scratch folder, and the next check looks beside it, where a name
    // that climbs one level further would land.
    EXPECT_EQ(1, scratch.findChildFiles(juce::File::findFiles, true, "*.wav").size()) << "no file anywhere else";
    EXPECT_EQ(0, scratch.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*.wav").size());

    // Names met by a folder download: unsafe ones are skipped, the rest still come.
    status("<root><dir name=\"Set\">"
           "<dir name=\"..\"><file name=\"escape.wav\"/></dir>"
           "<file name=\"..\\up.wav\"/><file name=\"x/../../y.wav\"/><file name=\"\"/>"
           "<file name=\"ok.wav\"/>"
           "</dir><dir name=\"..\"><file name=\"f.wav\"/></dir></root>");
    // The transfers above were already refused under this name, so only the increase is checked.
    const int refusedBefore = log.count(" audio file receive, refused unsafe name: ..");
    mgr.downloadEntry("..");
    EXPECT_EQ(refusedBefore + 1, log.count(" audio file receive, refused unsafe name: ..")) << "a top folder named ..";
    mgr.downloadEntry("Set");
    // This being the first request also shows that f.wav, inside the refused top folder, was not
    // queued.
    ASSERT_EQ(juce::String("Set/ok.wav"), wire.nextRequest());
    EXPECT_TRUE(wire.nothingMoreSent());
    // A refused folder is logged once under its own path and not walked, so escape.wav never
    // appears. The last entry, "Set/", comes from the file with an empty name.
    for (auto refused : { "Set/..", "Set/..\\up.wav", "Set/x/../../y.wav", "Set/" })
        EXPECT_EQ(1, log.count(" audio file receive, refused unsafe name: " + juce::String(refused))) << refused;
    serve(id++, "Set/ok.wav", bytes, 2000);
    EXPECT_TRUE(downloads.getChildFile("Set").getChildFile("ok.wav").existsAsFile());
    EXPECT_FALSE(scratch.getChildFile("escape.wav").exists());
    EXPECT_FALSE(scratch.getChildFile("y.wav").exists());
    EXPECT_FALSE(downloads.getChildFile("escape.wav").exists());
}

TEST_F(DownloadTest, DataWithoutAReceiveIsDropped)
{
    const StreamSpec spec { 1, 16, false, 48000, 2000, 1000 };
    data(5, encode(spec, makeSamples(spec, 7)));
    // Bytes like these would make a decoder throw, so returning quietly shows that the data is
    // dropped before any decoding.
    data(5, "not even wavpack");
    EXPECT_EQ(0u, CFSMgrTestAccess::numReceives(mgr));
    // Unknown ids leave no entry behind, so stray data cannot make the manager's tables grow.
    EXPECT_EQ(0u, CFSMgrTestAccess::numReceivePaths(mgr));
    EXPECT_EQ(0, downloads.getNumberOfChildFiles(juce::File::findFilesAndDirectories));
}

TEST_F(DownloadTest, BytesThatAreNoWavPackStreamThrow)
{
    const StreamSpec spec { 1, 16, false, 48000, 2000, 1000 };
    const auto good = encode(spec, makeSamples(spec, 8));
    // Builds a bare 32-byte block header with only the magic, the size at byte 4 and the flags at
    // byte 24, both little-endian. For flags 0x1000 that sets byte 25 to 0x10.
    const auto header = [](juce::uint32 size, juce::uint32 flags) {
        std::string h = "wvpk";
        h.resize(32, '\0');
        for (int i = 0; i < 4; ++i)
        {
            h[(size_t) (4 + i)] = (char) ((size >> (8 * i)) & 0xff);
            h[(size_t) (24 + i)] = (char) ((flags >> (8 * i)) & 0xff);
        }
        return h;
    };

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // A size of 16 means a block of 24 bytes, less than its own header. The two large blocks are
    // sent as a header alone, so they must be refused on the size field without waiting for the
    // rest. The second case shows that the check still works after a good frame.
    const Case cases[] = {
        { "garbage", std::string(40, 'x') },
        { "garbage after a whole frame", good.substr(0, shapeOf(good).frameEnds[0]) + std::string(40, 'x') },
        { "a block that cannot hold its header", header(16, 0x1000) + std::string(64, '\0') },
        { "a block of 2 GiB", header(0x7fffffff, 0x1000) },
        { "a block just over 16 MiB", header(16u * 1024u * 1024u + 1u, 0x1000) },
    };
    int id = 300;
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        start(id, "bad.wav", 0);
        try
        {
            // The error passes out of handleMessage to the caller. Reaching the next line means
            // that it was swallowed.
            data(id, c.bytes);
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& e)
        {
            // All the cases give the same message. The escaped bytes are the UTF-8 form of the em
            // dash, which keeps the comparison independent of the source file's encoding.
            EXPECT_STREQ("WavPackStreamDecoder: invalid block magic \xe2\x80\x94 not a WavPack stream", e.what());
        }
        // The transfer is still ended after the error, which closes it before the next case uses
        // the same file name.
        end(id++);
    }
}

TEST_F(DownloadTest, FramesOfAnotherChannelCountAreSkipped)
{
    // A mono stream followed by a stereo one: the stereo frames must not be unpacked
    // into room for one channel.
    const StreamSpec mono { 1, 16, false, 48000, 3000, 1000 };
    const StreamSpec stereo { 2, 16, false, 48000, 3000, 1000 };
    const auto monoSamples = makeSamples(mono, 10);
    // WavPack blocks describe themselves, so two streams can be joined end to end and the data
    // stays well formed.
    const auto bytes = encode(mono, monoSamples) + encode(stereo, makeSamples(stereo, 11));

    const auto file = downloads.getChildFile("mixed.wav");
    start(400, "mixed.wav", 0);
    data(400, bytes);
    end(400);
    const auto back = readBack(file);
    EXPECT_EQ(1, back.channels);
    // The first frame fixes the channel count for the file, so only the 3000 mono samples are
    // written.
    ASSERT_EQ(3000, back.length);
    EXPECT_TRUE(back.data == expectedData(mono, monoSamples));
    // The difference is logged once, although several stereo frames are skipped.
    EXPECT_EQ(1, log.countStartingWith(" audio file receive, frame format differs"));

    // Announced as the whole length, the new file is short and goes; the copy that
    // was there stays.
    start(401, "mixed.wav", 6000);
    data(401, bytes);
    end(401);
    EXPECT_EQ(3000, readBack(file).length);
    EXPECT_FALSE(AudioFileReceive::partialFileFor(file).exists());
}

TEST_F(DownloadTest, AFrameTheDecoderRefusesIsSkipped)
{
    const StreamSpec spec { 2, 16, false, 48000, 4000, 1000 };
    auto bytes = encode(spec, makeSamples(spec, 12));
    const auto shape = shapeOf(bytes);
    ASSERT_EQ(4, shape.frames);
    // The second frame claims a stream version no decoder knows.
    bytes[shape.frameEnds[0] + 8] = (char) 0xff;
    bytes[shape.frameEnds[0] + 9] = (char) 0x0f;

    const auto file = downloads.getChildFile("damaged.wav");
    // With no length announced, the file is kept although a frame is missing from it.
    start(500, "damaged.wav", 0);
    data(500, bytes);
    EXPECT_EQ(1, log.countStartingWith(" audio file receive, error, WavpackOpenRawDecoder failed: "));
    end(500);
    // Three of the four frames decode, and each holds 1000 samples. The gap is closed up and not
    // filled with silence.
    EXPECT_EQ(3000, readBack(file).length) << "the frames around it are written";

    start(501, "damaged.wav", 4000);
    data(501, bytes);
    end(501);
    // The second receive also reaches only 3000 of the 4000 announced samples, so its partial file
    // is deleted and the copy from the first one remains.
    EXPECT_EQ(3000, readBack(file).length) << "short of the announced length: the earlier copy stays";
    EXPECT_FALSE(AudioFileReceive::partialFileFor(file).exists());
}
} // namespace
