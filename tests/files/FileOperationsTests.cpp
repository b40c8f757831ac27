// The file manager's requests (local change and what it hands its outbox, as bytes
// on the wire), the storage notice, the peak cache, byte sizes, the queries over
// entries, the bounce flag and the audio thread's answers while the lock is busy.
#include "LogCapture.h"
#include "CFSMgr.h"
#include "FileLinkStub.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// The largest single allocation a handler makes: a message's counts must not size what
// the manager builds beyond the values it carries.
#include "AllocationCounter.h"
using pwtest::countingAllocations;
using pwtest::largestAllocation;

class CFSMgrTestAccess
{
public:
    static int& uploadsTotal(CFSMgr& m) { return m.uploadsTotal; }
    static int& downloadsTotal(CFSMgr& m) { return m.downloadsTotal; }
};

namespace
{
using Msg = ClientAudio::msg_base;
using A = CFSMgrTestAccess;

std::shared_ptr<Msg> statusMessage(const juce::String& xml)
{
    auto m = std::make_shared<Msg>();
    m->set_id(Msg::AUDIO_FILE_STATUS);
    m->mutable_audio_file_status()->set_status(xml.toStdString());
    return m;
}

std::shared_ptr<Msg> peaksMessage(const juce::String& path, int points, int channels, std::vector<float> values)
{
    auto m = std::make_shared<Msg>();
    m->set_id(Msg::AUDIO_FILE_PEAKS);
    auto* p = m->mutable_audio_file_peaks();
    p->set_file_name(path.toStdString());
    p->set_num_points(points);
    p->set_num_channels(channels);
    for (auto v : values)
        p->add_peaks(v);
    return m;
}

using pwtest::LogCapture;

// A manager whose link is down: every request is refused by the outbox.
class ManagerTest : public ::testing::Test
{
protected:
    ManagerTest() { link.setConnected(false); }

    void status(const juce::String& xml) { mgr.handleMessage(statusMessage(xml)); }

    juce::String names(const juce::ValueTree& node)
    {
        juce::StringArray out;
        for (int i = 0; i < node.getNumChildren(); ++i)
            out.add(node.getChild(i)["name"].toString());
        return out.joinIntoString(",");
    }

    static CFSMgr::PeakChannels onePeak(float v)
    {
        return CFSMgr::PeakChannels(1, std::vector<PeakPair>(1, PeakPair { -v, v }));
    }

    pwtest::FileLinkStub link;
    CFSMgr mgr { link, link };
};

const char* const sampleTree = "<root>"
                               "<dir name=\"A\"><dir name=\"Sub\"><file name=\"s.wav\" size=\"7\"/></dir>"
                               "<file name=\"a.wav\" size=\"100\"/></dir>"
                               "<dir name=\"B\"/>"
                               "<file name=\"top.wav\" size=\"1\"/>"
                               "</root>";

// ----------------------------------------------------------------------------
class WireTest : public ManagerTest
{
protected:
    WireTest() { link.setConnected(true); }

    // The next message handed out, as the server parses its bytes.
    bool nextOnWire(Msg& out)
    {
        Msg m;
        std::string bytes;
        return link.takeWritten(m) && m.SerializeToString(&bytes) && out.ParseFromString(bytes);
    }
};

TEST_F(WireTest, RequestsReachTheServerWithTheirFields)
{
    struct Case
    {
        const char* what;
        std::function<void()> call;
        std::function<void(const Msg&)> check;
    };
    const std::vector<Case> cases {
        { "new folder at the top", [&] { mgr.createFolder("", "New"); },
          [](const Msg& m) {
              EXPECT_EQ(Msg::AUDIO_FILE_NEW_DIR, m.id());
              ASSERT_TRUE(m.has_audio_file_new_dir());
              EXPECT_EQ("", m.audio_file_new_dir().parent_path());
              EXPECT_EQ("New", m.audio_file_new_dir().dir_name());
          } },
        { "new folder inside", [&] { mgr.createFolder("A/Sub", juce::String(juce::CharPointer_UTF8("Zo\xc3\xab"))); },
          [](const Msg& m) {
              EXPECT_EQ(Msg::AUDIO_FILE_NEW_DIR, m.id());
              EXPECT_EQ("A/Sub", m.audio_file_new_dir().parent_path());
              EXPECT_EQ("Zo\xc3\xab", m.audio_file_new_dir().dir_name()) << "UTF-8 on the wire";
          } },
        { "move", [&] { mgr.moveEntry("A/a.wav", "B"); },
          [](const Msg& m) {
              EXPECT_EQ(Msg::AUDIO_FILE_MOVE, m.id());
              ASSERT_TRUE(m.has_audio_file_move());
              EXPECT_EQ("A/a.wav", m.audio_file_move().source());
              EXPECT_EQ("B", m.audio_file_move().destination());
          } },
        { "delete", [&] { mgr.deleteEntry("A/Sub"); },
          [](const Msg& m) {
              EXPECT_EQ(Msg::AUDIO_FILE_DELETE, m.id());
              ASSERT_TRUE(m.has_audio_file_delete());
              EXPECT_EQ("A/Sub", m.audio_file_delete().file_name());
          } },
        { "rename", [&] { mgr.renameEntry("top.wav", "renamed.wav"); },
          [](const Msg& m) {
              EXPECT_EQ(Msg::AUDIO_FILE_RENAME, m.id());
              ASSERT_TRUE(m.has_audio_file_rename());
              EXPECT_EQ("top.wav", m.audio_file_rename().file_name());
              EXPECT_EQ("renamed.wav", m.audio_file_rename().new_name());
          } },
        { "duplicate", [&] { mgr.duplicateEntry("B/a.wav"); },
          [](const Msg& m) {
              EXPECT_EQ(Msg::AUDIO_FILE_DUPLICATE, m.id());
              ASSERT_TRUE(m.has_audio_file_duplicate());
              EXPECT_EQ("B/a.wav", m.audio_file_duplicate().file_name());
          } },
    };

    // Without a tree nothing changes locally and every request still goes out; then
    // the same again over a tree.
    for (int round = 0; round < 2; ++round)
    {
        if (round == 1)
            status(sampleTree);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.what) + (round == 0 ? " (no tree)" : " (tree)"));
            c.call();
            Msg got;
            ASSERT_TRUE(nextOnWire(got));
            c.check(got);
        }
    }
    EXPECT_FALSE(mgr.getEntry("top.wav").isValid());
    EXPECT_TRUE(mgr.getEntry("renamed.wav").isValid());
}

// ----------------------------------------------------------------------------
TEST_F(ManagerTest, LocalChangesOfTheRequests)
{
    status(sampleTree);
    const auto root = mgr.getTree();

    mgr.createFolder("", "Top");
    mgr.createFolder("A/Sub", "Deeper");
    mgr.createFolder("Missing", "Lost");
    EXPECT_EQ(juce::String("A,B,top.wav,Top"), names(root));
    EXPECT_EQ(juce::String("s.wav,Deeper"), names(mgr.getEntry("A/Sub")));
    const auto made = mgr.getEntry("Top");
    EXPECT_EQ(juce::String("dir"), made.getType().toString());
    EXPECT_EQ(1, made.getNumProperties());

    mgr.moveEntry("A/a.wav", "");
    EXPECT_EQ(juce::String("A,B,top.wav,Top,a.wav"), names(root));
    mgr.moveEntry("top.wav", "B");
    EXPECT_EQ(juce::String("top.wav"), names(mgr.getEntry("B")));
    mgr.moveEntry("nothing", "B");
    mgr.moveEntry("a.wav", "nowhere");
    EXPECT_EQ(juce::String("A,B,Top,a.wav"), names(root));

    // A folder cannot go into itself or below itself, nor can the top folder move:
    // the tree stays as it was.
    mgr.moveEntry("A", "A/Sub");
    mgr.moveEntry("A", "A");
    mgr.moveEntry("", "B");
    EXPECT_EQ(juce::String("A,B,Top,a.wav"), names(root));
    EXPECT_EQ(juce::String("Sub"), names(mgr.getEntry("A")));

    mgr.deleteEntry("A");
    mgr.deleteEntry("nothing");
    mgr.deleteEntry("");
    EXPECT_EQ(juce::String("B,Top,a.wav"), names(root));
    EXPECT_FALSE(mgr.getEntry("A/Sub/s.wav").isValid());

    // Duplicating waits for the server.
    mgr.duplicateEntry("a.wav");
    EXPECT_EQ(juce::String("B,Top,a.wav"), names(root));

    // The server's next status undoes what it did not do.
    status(sampleTree);
    EXPECT_EQ(juce::String("B,A,top.wav"), names(root));
}

TEST_F(ManagerTest, RenameMovesCachedPeaks)
{
    status(sampleTree);
    mgr.handleMessage(peaksMessage("A/a.wav", 1, 1, { -0.5f, 0.5f }));
    mgr.handleMessage(peaksMessage("top.wav", 1, 1, { -0.25f, 0.25f }));
    mgr.handleMessage(peaksMessage("A/Sub/s.wav", 1, 1, { -0.125f, 0.125f }));
    mgr.handleMessage(peaksMessage("A/b.wav", 1, 1, { -1.0f, 1.0f })); // replaced by the rename

    struct Case
    {
        const char* path;
        const char* newName;
        const char* newPath;
        float peak;
    };
    const Case cases[] = {
        { "A/a.wav", "b.wav", "A/b.wav", 0.5f },
        { "top.wav", "other.wav", "other.wav", 0.25f },
        { "A/Sub/s.wav", "s.wav", "A/Sub/s.wav", 0.125f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        mgr.renameEntry(c.path, c.newName);
        const auto moved = mgr.getPeaks(c.newPath);
        ASSERT_EQ(1u, moved.size());
        EXPECT_FLOAT_EQ(c.peak, moved[0][0].max);
        if (juce::String(c.path) != c.newPath)
            EXPECT_TRUE(mgr.getPeaks(c.path).empty());
        EXPECT_TRUE(mgr.getEntry(c.newPath).isValid());
    }

    // Renaming an entry the tree does not have still moves its peaks.
    mgr.handleMessage(peaksMessage("ghost.wav", 1, 1, { -1.0f, 1.0f }));
    mgr.renameEntry("ghost.wav", "spirit.wav");
    EXPECT_EQ(1u, mgr.getPeaks("spirit.wav").size());
}

TEST_F(ManagerTest, DeletedAndMovedFilesKeepTheirPeaksUntilClear)
{
    status(sampleTree);
    mgr.handleMessage(peaksMessage("A/Sub/s.wav", 1, 1, { -1.0f, 1.0f }));
    mgr.handleMessage(peaksMessage("A/a.wav", 1, 1, { -1.0f, 1.0f }));
    mgr.deleteEntry("A/Sub");
    mgr.moveEntry("A/a.wav", "B");
    EXPECT_EQ(1u, mgr.getPeaks("A/Sub/s.wav").size());
    EXPECT_EQ(1u, mgr.getPeaks("A/a.wav").size());
    EXPECT_TRUE(mgr.getPeaks("B/a.wav").empty());
    mgr.clear();
    EXPECT_TRUE(mgr.getPeaks("A/Sub/s.wav").empty());
}

// ----------------------------------------------------------------------------
TEST_F(ManagerTest, StorageFullIsToldOncePerConnection)
{
    juce::StringArray notices;
    const StorageInfo full { true, 12000000000LL, 10000000000LL, 11000000000LL, true };

    // Without a callback nothing is told and nothing is marked as told.
    mgr.setStorageInfo(full);
    mgr.onStorageFull = [&](const juce::String& text) {
        bool lockedElsewhere = false;
        std::thread other([&] {
            lockedElsewhere = ! mgr.getLock().tryEnter();
            if (! lockedElsewhere)
                mgr.getLock().exit();
        });
        other.join();
        EXPECT_TRUE(lockedElsewhere) << "called with the manager's lock held";
        notices.add(text);
    };

    // Figures that are not full say nothing but are kept.
    const StorageInfo quiet[] = {
        { true, 12000000000LL, 10000000000LL, -1, false }, // limit not enforced
        { true, 12000000000LL, 0, -1, true },              // no limit
        { true, 12000000000LL, -5, -1, true },
        { true, 10000000000LL, 10000000000LL, -1, true },  // exactly at the limit
        { false, 12000000000LL, 10000000000LL, -1, true }, // not from a status response
    };
    for (const auto& s : quiet)
    {
        mgr.setStorageInfo(s);
        EXPECT_EQ(s.usedBytes, mgr.getStorageInfo().usedBytes);
        EXPECT_EQ(s.limitBytes, mgr.getStorageInfo().limitBytes);
        EXPECT_EQ(s.limitEnabled, mgr.getStorageInfo().limitEnabled);
    }
    EXPECT_TRUE(notices.isEmpty());

    mgr.setStorageInfo(full);
    const auto stored = mgr.getStorageInfo();
    EXPECT_TRUE(stored.valid);
    EXPECT_EQ(11000000000LL, stored.bounceLimitBytes);
    mgr.setStorageInfo(full);
    mgr.setStorageInfo(quiet[3]);
    mgr.setStorageInfo(full);
    ASSERT_EQ(1, notices.size());
    EXPECT_EQ(juce::String("Your server storage is full: 12.00 GB of 10.00 GB. Delete existing files before "
                           "uploading or bouncing.  Files older than 30 days will be removed automatically."),
              notices[0]);

    // The next connection tells it again.
    mgr.clear();
    mgr.setStorageInfo(full);
    EXPECT_EQ(2, notices.size());
}

TEST(ByteSizes, DecimalUnits)
{
    struct Case
    {
        juce::int64 bytes;
        const char* text;
    };
    const Case cases[] = {
        { 0, "0 KB" },
        { 1, "0.001 KB" },
        { 999, "0.999 KB" },
        { 1500, "1.5 KB" },
        { 123456, "123.456 KB" },
        { 999999, "999.999 KB" },
        { -1500, "-1.5 KB" },
        { -2000000000LL, "-2e+06 KB" },
        { 1000000, "1.0 MB" },
        { 12345678, "12.3 MB" },
        { 999999999, "1000.0 MB" },
        { 1000000000, "1.00 GB" },
        { 12000000000LL, "12.00 GB" },
        { 1234567890123LL, "1234.57 GB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(juce::String(c.text), formatByteSize(c.bytes)) << c.bytes;
}

// ----------------------------------------------------------------------------
TEST_F(ManagerTest, PeaksArePointMajorChannelMinor)
{
    mgr.handleMessage(peaksMessage("f.wav", 3, 2, { -1, 1, -2, 2, -3, 3, -4, 4, -5, 5, -6, 6 }));
    auto peaks = mgr.getPeaks("f.wav");
    ASSERT_EQ(2u, peaks.size());
    const float expected[2][3][2] = { { { -1, 1 }, { -3, 3 }, { -5, 5 } }, { { -2, 2 }, { -4, 4 }, { -6, 6 } } };
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_EQ(3u, peaks[(size_t) c].size());
        for (int p = 0; p < 3; ++p)
        {
            EXPECT_EQ(expected[c][p][0], peaks[(size_t) c][(size_t) p].min) << c << "/" << p;
            EXPECT_EQ(expected[c][p][1], peaks[(size_t) c][(size_t) p].max) << c << "/" << p;
        }
    }

    // What the caller got is its own copy.
    peaks[0][0].min = 99;
    EXPECT_EQ(-1, mgr.getPeaks("f.wav")[0][0].min);

    // A new message replaces the entry whole; extra values are not read.
    mgr.handleMessage(peaksMessage("f.wav", 1, 1, { -7, 7, 100, 100 }));
    peaks = mgr.getPeaks("f.wav");
    ASSERT_EQ(1u, peaks.size());
    ASSERT_EQ(1u, peaks[0].size());
    EXPECT_EQ(7, peaks[0][0].max);

    // No channels: an entry that reads as nothing.
    mgr.handleMessage(peaksMessage("f.wav", 5, 0, {}));
    EXPECT_TRUE(mgr.getPeaks("f.wav").empty());
    EXPECT_TRUE(mgr.getPeaks("never.wav").empty());
}

TEST_F(ManagerTest, BadPeaksAreIgnoredWithOneLine)
{
    mgr.handleMessage(peaksMessage("f.wav", 1, 1, { -1, 1 }));

    struct Case
    {
        const char* what;
        int points, channels;
        int values;
    };
    const Case cases[] = {
        { "negative points", -1, 2, 4 },
        { "negative channels", 2, -1, 4 },
        { "both negative", -2, -2, 8 }, // the product alone would look fine
        { "short list", 3, 2, 11 },
        { "huge counts", 0x7fffffff, 0x7fffffff, 4 },
        { "channels without points", 0, 0x7fffffff, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCapture log;
        mgr.handleMessage(peaksMessage("f.wav", c.points, c.channels, std::vector<float>((size_t) c.values, 0.5f)));
        EXPECT_EQ(1, log.lines().size());
        const auto kept = mgr.getPeaks("f.wav");
        ASSERT_EQ(1u, kept.size());
        EXPECT_EQ(1, kept[0][0].max) << "the earlier entry stays";
    }
}

// No channels need no values, so the size check passes whatever the point count: the
// entry is cached empty, and nothing of the point count is built for it (a point count
// near 2^31 once made one allocation of 16 GB).
TEST_F(ManagerTest, PeaksWithoutChannelsBuildNothingOfThePointCount)
{
    for (const int points : { 5, 1 << 20, 0x7fffffff })
    {
        SCOPED_TRACE(points);
        mgr.handleMessage(peaksMessage("f.wav", 1, 1, { -1, 1 }));
        const auto message = peaksMessage("f.wav", points, 0, {});
        largestAllocation = 0;
        countingAllocations = true;
        mgr.handleMessage(message);
        countingAllocations = false;
        EXPECT_LT(largestAllocation, (std::size_t) 4096);
        EXPECT_TRUE(mgr.getPeaks("f.wav").empty()) << "the entry is replaced by an empty one";
    }
}

// The server's sizes add up without overflowing: two files of the largest size the
// text can hold (the sum once overflowed, undefined behaviour), and a negative size
// counts as nothing.
TEST_F(ManagerTest, TotalSizeOfServerSizesStaysInRange)
{
    status("<root><dir name=\"huge\"><file name=\"a\" size=\"9223372036854775807\"/>"
           "<file name=\"b\" size=\"9223372036854775807\"/><file name=\"c\" size=\"2401\"/></dir>"
           "<dir name=\"odd\"><file name=\"n\" size=\"-5000\"/><file name=\"p\" size=\"7\"/></dir></root>");
    const juce::ScopedLock sl(mgr.getLock());
    EXPECT_EQ(std::numeric_limits<juce::int64>::max(), CFSMgr::totalSize(CFSMgr::findEntry(mgr.tree, "huge")));
    EXPECT_EQ(7, CFSMgr::totalSize(CFSMgr::findEntry(mgr.tree, "odd")));
    EXPECT_EQ(std::numeric_limits<juce::int64>::max(), CFSMgr::totalSize(mgr.tree));
}

// ----------------------------------------------------------------------------
TEST_F(ManagerTest, QueriesOverEntries)
{
    status("<root>"
           "<dir name=\"emptyish\"><dir name=\"inner\"/></dir>"
           "<dir name=\"deep\" size=\"1000\"><dir name=\"x\"><dir name=\"y\"><file name=\"f\" size=\"5\"/></dir></dir>"
           "<file name=\"g\" size=\"7\"/><odd name=\"o\" size=\"50\"><file name=\"h\" size=\"3\"/></odd></dir>"
           "<dir name=\"busy\"><dir name=\"q\"><file name=\"b\" state=\"downloading\"/></dir></dir>"
           "<dir name=\"idle\" state=\"uploading\"><file name=\"c\" state=\"pending\"/><file name=\"d\" state=\"failed\"/></dir>"
           "<file name=\"lonely\" size=\"11\"/>"
           "</root>");

    struct Case
    {
        const char* path;
        bool files, busy;
        juce::int64 size;
    };
    const Case cases[] = {
        { "emptyish", false, false, 0 },
        { "deep", true, false, 15 },
        { "busy", true, true, 0 },
        { "idle", true, false, 0 }, // its own state is not looked at
        { "lonely", false, false, 11 },
        { "", true, true, 26 },
    };
    const juce::ScopedLock sl(mgr.getLock());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto node = CFSMgr::findEntry(mgr.tree, c.path);
        ASSERT_TRUE(node.isValid());
        EXPECT_EQ(c.files, CFSMgr::hasFiles(node));
        EXPECT_EQ(c.busy, CFSMgr::hasBusyEntries(node));
        EXPECT_EQ(c.size, CFSMgr::totalSize(node));
    }
    for (auto state : { "bouncing", "uploading" })
    {
        auto node = CFSMgr::findEntry(mgr.tree, "idle/c");
        node.setProperty(FileEntryIds::state, state, nullptr);
        EXPECT_TRUE(CFSMgr::hasBusyEntries(mgr.getEntry("idle"))) << state;
    }
}

// ----------------------------------------------------------------------------
TEST_F(ManagerTest, BouncingFollowsTheBouncesFolderAndLatchesForOwnBounce)
{
    const char* running = "<root><dir name=\"Bounces\"><dir name=\"one\"><dir name=\"two\">"
                          "<file name=\"r.wav\" state=\"bouncing\"/></dir></dir></dir></root>";
    const char* done = "<root><dir name=\"Bounces\"><dir name=\"one\"><dir name=\"two\">"
                       "<file name=\"r.wav\"/></dir></dir></dir></root>";

    EXPECT_FALSE(mgr.isBouncing()) << "no tree";

    // Someone else's bounce: true while it shows, no latch.
    status(running);
    EXPECT_TRUE(mgr.isBouncing());
    status(done);
    EXPECT_FALSE(mgr.isBouncing());

    // Our own: latched from the first call that sees it until the bounce completes,
    // through a tree without "Bounces" and a lost tree alike.
    {
        const juce::ScopedLock sl(mgr.getLock());
        mgr.bounceRequested = true;
    }
    EXPECT_FALSE(mgr.isBouncing());
    status(running);
    EXPECT_TRUE(mgr.isBouncing());
    status(done);
    EXPECT_TRUE(mgr.isBouncing());
    status("<root/>");
    EXPECT_TRUE(mgr.isBouncing());
    {
        const juce::ScopedLock sl(mgr.getLock());
        mgr.bounceRequested = mgr.bounceSeenRunning = false;
    }
    EXPECT_FALSE(mgr.isBouncing());

    // Only the top-level "Bounces" counts, it may be of any type, and only folders
    // below it are walked into.
    const struct
    {
        const char* xml;
        bool bouncing;
    } trees[] = {
        { "<root><dir name=\"Other\"><file name=\"x\" state=\"bouncing\"/></dir></root>", false },
        { "<root><dir name=\"A\"><dir name=\"Bounces\"><file state=\"bouncing\"/></dir></dir></root>", false },
        { "<root><file name=\"Bounces\"><file name=\"x\" state=\"bouncing\"/></file></root>", true },
        { "<root><dir name=\"Bounces\"><file name=\"f\"><file name=\"x\" state=\"bouncing\"/></file></dir></root>",
          false },
        { "<root><dir name=\"Bounces\"><dir name=\"d\" state=\"bouncing\"/></dir></root>", true },
        { "<root><dir name=\"bounces\"><file name=\"x\" state=\"bouncing\"/></dir></root>", false },
    };
    for (const auto& t : trees)
    {
        mgr.clear();
        status(t.xml);
        EXPECT_EQ(t.bouncing, mgr.isBouncing()) << t.xml;
    }
}

// ----------------------------------------------------------------------------
// Another thread holds the lock (as a long status merge does) while the audio
// thread asks: it gets the last answer at once.
class Holder
{
public:
    Holder(CFSMgr& m, std::function<void()> whileHolding) : mgr(m)
    {
        thread = std::thread([this, whileHolding] {
            const juce::ScopedLock sl(mgr.getLock());
            if (whileHolding)
                whileHolding();
            holding.signal();
            release.wait(20000);
        });
        holding.wait(20000);
    }
    ~Holder()
    {
        release.signal();
        thread.join();
    }

private:
    CFSMgr& mgr;
    juce::WaitableEvent holding, release;
    std::thread thread;
};

TEST_F(ManagerTest, AudioThreadAnswersNeverWaitForTheLock)
{
    const char* running = "<root><dir name=\"Bounces\"><file name=\"r\" state=\"bouncing\"/></dir></root>";

    // The status refreshed the answers: the first question is answered from them.
    status(running);
    {
        // Changed behind the manager's back, so nothing refreshes the answers.
        Holder h(mgr, [&] {
            mgr.tree.getChild(0).getChild(0).removeProperty(FileEntryIds::state, nullptr);
            A::uploadsTotal(mgr) = 1;
        });
        EXPECT_TRUE(mgr.isBouncingNonBlocking());
        EXPECT_FALSE(mgr.hasTransfersNonBlocking());
    }

    // The lock is free again: fresh answers.
    EXPECT_FALSE(mgr.isBouncingNonBlocking());
    EXPECT_TRUE(mgr.hasTransfersNonBlocking());

    // Operations and clear refresh the answers before anyone asks.
    status(running);
    A::downloadsTotal(mgr) = 1;
    mgr.deleteEntry("Bounces/r");
    {
        Holder h(mgr, {});
        EXPECT_FALSE(mgr.isBouncingNonBlocking());
        EXPECT_TRUE(mgr.hasTransfersNonBlocking());
    }
    mgr.createFolder("Bounces", "new");
    mgr.clear();
    {
        Holder h(mgr, {});
        EXPECT_FALSE(mgr.hasTransfersNonBlocking());
    }

    // Our own bounce seen by the audio thread latches like any other question.
    status(running);
    {
        const juce::ScopedLock sl(mgr.getLock());
        mgr.bounceRequested = true;
    }
    EXPECT_TRUE(mgr.isBouncingNonBlocking());
    status("<root/>");
    {
        Holder h(mgr, {});
        EXPECT_TRUE(mgr.isBouncingNonBlocking());
    }
    EXPECT_TRUE(mgr.isBouncing());
}
} // namespace

namespace
{
// The audio thread's lock-free answers (isBouncingNow, hasTransfersNow) try no lock at
// all: each change that moves them must leave them right by itself, whoever holds the
// lock when the audio thread asks.
TEST_F(ManagerTest, AnswersWithoutTheLockFollowEveryChange)
{
    const char* running = "<root><dir name=\"Bounces\"><file name=\"r\" state=\"bouncing\"/></dir></root>";
    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool bouncing, transfers;
    };
    const std::vector<Step> steps {
        { "a status lists a running bounce", [&] { status(running); }, true, false },
        { "the bounce's entry is deleted", [&] { mgr.deleteEntry("Bounces/r"); }, false, false },
        { "a download is queued", [&] { mgr.queueDownload("Bounces/x"); }, false, true },
        { "clear", [&] { mgr.clear(); }, false, false },
        // The latch of our own bounce: requested, then seen running, then the listing
        // goes; the bounce counts as running until its completion clears the latch.
        { "our bounce requested and listed",
          [&] {
              {
                  const juce::ScopedLock sl(mgr.getLock());
                  mgr.bounceRequested = true;
                  mgr.refreshAudioAnswers();
              }
              status(running);
          },
          true, false },
        { "its entry no longer listed", [&] { status("<root/>"); }, true, false },
        { "its completion",
          [&] {
              const juce::ScopedLock sl(mgr.getLock());
              mgr.bounceRequested = false;
              mgr.bounceSeenRunning = false;
              mgr.refreshAudioAnswers();
          },
          false, false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.change();
        Holder h(mgr, {});
        EXPECT_EQ(step.bouncing, mgr.isBouncingNow());
        EXPECT_EQ(step.transfers, mgr.hasTransfersNow());
    }
}
} // namespace
