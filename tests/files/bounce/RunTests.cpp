// The tick's figures and what they lock: duration, cost and the storage check of the
// chosen source as a table, the storage text in the status line with a disabled
// Bounce button, the "--" figures without a duration; a start while the link is down,
// which must leave nothing waiting for a completion that never comes; and which results
// the tick fetches after a completion and which count as new for emptying the rack.
#include "BounceTestSupport.h"
#include "PathConstants.h"

namespace
{
using bouncetest::TabHost;

class RunTest : public ::testing::Test
{
protected:
    RunTest()
    {
        userSettingsFile().deleteFile();
        processor = std::make_unique<MainProcessor>();
        host = std::make_unique<TabHost>(processor->getSession());
    }

    BounceComp& tab() { return *host->tab; }
    CFSMgr& files() { return *processor->getSession().getCFSMgr(); }

    // A set of files of these durations, chosen in the source box.
    void chooseSet(const std::vector<juce::int64>& durationsMs)
    {
        juce::String inner;
        int n = 0;
        for (const auto ms : durationsMs)
            inner += "<file name=\"f" + juce::String(++n) + ".wav\" size=\"1\" duration_ms=\"" + juce::String(ms)
                     + "\"/>";
        host->serverTree("<root><dir name=\"File Sets\"><dir name=\"Set\">" + inner + "</dir></dir></root>");
        host->tick();
        tab().sourceBox.setSelectedId(2, juce::sendNotificationSync);
        host->tick();
    }

    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<TabHost> host;
};
} // namespace

TEST_F(RunTest, DurationCostAndStorageOfTheSource)
{
    constexpr juce::int64 need = 17280000; // 48 kHz, 24 bit, stereo, one minute
    struct Case
    {
        const char* name;
        std::vector<juce::int64> durations;
        int extendId;
        bool stereo;
        StorageInfo storage;
        const char* duration;
        bool short_;
    };
    const auto storage = [](bool valid, bool enforced, juce::int64 used, juce::int64 bound) {
        StorageInfo s;
        s.valid = valid;
        s.limitEnabled = enforced;
        s.usedBytes = used;
        s.limitBytes = bound;
        s.bounceLimitBytes = bound;
        return s;
    };
    const Case cases[] = {
        { "three files and a 2 s tail each", { 60000, 60000, 60000 }, 3, true, {}, "00:03:06", false },
        { "exactly enough room", { 60000 }, 1, true, storage(true, true, 1000, 1000 + need), "00:01:00", false },
        { "a byte short", { 60000 }, 1, true, storage(true, true, 1001, 1000 + need), "00:01:00", true },
        { "mono needs half", { 60000 }, 1, false, storage(true, true, 0, need / 2), "00:01:00", false },
        { "already over the bound", { 60000 }, 1, true, storage(true, true, need * 3, need), "00:01:00", true },
        { "a limit not enforced", { 60000 }, 1, true, storage(true, false, need, need), "00:01:00", false },
        { "an unknown bound", { 60000 }, 1, true, storage(true, true, need, -1), "00:01:00", false },
        { "no figures from the server yet", { 60000 }, 1, true, storage(false, true, need, need), "00:01:00", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        files().setStorageInfo(c.storage);
        tab().extendBox.setSelectedId(c.extendId, juce::sendNotificationSync);
        (c.stereo ? tab().stereoButton : tab().monoButton).setToggleState(true, juce::sendNotificationSync);
        chooseSet(c.durations);
        host->tick(9); // past any earlier check text
        EXPECT_EQ(juce::String(c.duration), tab().durationValueLabel.getText());
        EXPECT_EQ(juce::String("0.00 cr"), tab().costValueLabel.getText()) << "offline the hourly cost is 0";
        EXPECT_EQ(c.short_, tab().storageShort);
        if (c.short_)
        {
            const auto free = juce::jmax((juce::int64) 0, c.storage.bounceLimitBytes - c.storage.usedBytes);
            const auto text =
                "Not enough storage: needs " + formatByteSize(need) + ", " + formatByteSize(free) + " free";
            EXPECT_EQ(text, tab().statusLabel.getText());
        }
        else
        {
            EXPECT_EQ(tab().limitMessage, tab().statusLabel.getText());
        }
        EXPECT_EQ(! c.short_ && ! tab().overTimeLimit, tab().bounceButton.isEnabled());
    }

    // A loaded file over the time limit is not checked for storage; its limit text
    // stands and the button stays off.
    files().setStorageInfo(storage(true, true, need, need));
    host->serverTree("<root><file name=\"long.wav\" size=\"1\" duration_ms=\"4500000\"/></root>");
    host->setLanes({ "long.wav" });
    tab().extendBox.setSelectedId(3, juce::sendNotificationSync);
    host->tick(9);
    EXPECT_EQ(juce::String("Loaded file(s)"), tab().sourceBox.getText());
    EXPECT_EQ(juce::String("01:15:02"), tab().durationValueLabel.getText());
    EXPECT_TRUE(tab().overTimeLimit);
    EXPECT_FALSE(tab().storageShort);
    EXPECT_EQ(juce::String("Maximum time exceeded"), tab().statusLabel.getText());
    EXPECT_FALSE(tab().bounceButton.isEnabled());
    host->setLanes({});

    // A set of files without durations has no figures.
    files().setStorageInfo({});
    chooseSet({ 0, 0 });
    EXPECT_EQ(juce::String("--:--:--"), tab().durationValueLabel.getText());
    EXPECT_EQ(juce::String("--"), tab().costValueLabel.getText());
}

TEST_F(RunTest, AStartWhileTheLinkIsDownWaitsForNothing)
{
    chooseSet({ 60000 });
    ASSERT_TRUE(tab().bounceButton.isEnabled());
    tab().bounceButton.triggerClick();
    pwtest::runLoopFor(50);
    EXPECT_EQ(juce::String("Not connected"), tab().statusLabel.getText());
    EXPECT_FALSE(tab().awaitingCompletion);
    EXPECT_EQ(0, tab().bounceStartMs) << "no automatic download is armed";
    EXPECT_FALSE(files().isBouncing());
    host->tick(9);
    EXPECT_EQ(juce::String(), tab().statusLabel.getText()) << "the check text gives way after 8 ticks";
}

// What the tick fetches once a bounce has completed: results that are new or were
// made again since the start (against the start's snapshot), once each per bounce, a
// file directly in "Bounces" into the download folder and one in a sub-folder into a
// folder of that name, a result without a size yet only once it has one, a result
// still rendering never; and what counts as new for emptying the rack.
TEST_F(RunTest, NewResultsAreFetchedOnceEachAfterTheCompletion)
{
    const auto downloads = pwtest::scratchDir("bounce-run-downloads");
    downloads.deleteRecursively();
    ASSERT_TRUE(downloads.createDirectory());
    processor->getSession().getUserSettings().setValue("recorderWavDir", downloads.getFullPathName());
    const auto tree = [](juce::int64 pendingSize) {
        const auto f = [](const char* name, juce::int64 created, juce::int64 size, const char* extra = "") {
            return "<file name=\"" + juce::String(name) + "\" created_at=\"" + juce::String(created) + "\" size=\""
                   + juce::String(size) + "\" " + extra + "/>";
        };
        return "<root><dir name=\"Bounces\">" + f("old.wav", 100, 10) + f("redone.wav", 300, 10) + f("new.wav", 400, 10)
               + f("pending.wav", 500, pendingSize) + f("rendering.wav", 600, 10, "state=\"bouncing\"")
               + "<dir name=\"Mix\">" + f("take.wav", 700, 10) + "</dir></dir></root>";
    };
    host->serverTree(tree(0));
    host->tick();
    ASSERT_EQ(7, tab().getNumRows());

    // The start saw old.wav and redone.wav (made then at 200).
    EXPECT_TRUE(tab().hasNewBounces());
    tab().startSnapshot = { { "Bounces/old.wav", 100 }, { "Bounces/redone.wav", 200 } };
    tab().bounceStartMs = 1;
    tab().awaitingCompletion = false;
    const auto fetched = [&] {
        juce::StringArray out;
        const juce::ScopedLock sl(files().getLock());
        for (const auto& r : tab().resultRows)
            if (! r.isFolder && r.node["state"].toString() != "bouncing" && r.node["state"].toString().isNotEmpty())
                out.add(r.path);
        return out;
    };
    host->tick(3);
    EXPECT_EQ(juce::StringArray({ "Bounces/new.wav", "Bounces/redone.wav", "Bounces/Mix/take.wav" }), fetched());
    EXPECT_EQ(3, files().getBatchCounts().downloadsTotal) << "each once";
    EXPECT_TRUE(downloads.getChildFile("Mix").isDirectory()) << "the sub-folder's results go into its namesake";

    host->serverTree(tree(10)); // pending.wav's size is known now
    host->tick(2);
    EXPECT_TRUE(fetched().contains("Bounces/pending.wav"));
    EXPECT_EQ(4, files().getBatchCounts().downloadsTotal);

    // For the rack: only the start's own files, as they were, is nothing new.
    EXPECT_TRUE(tab().hasNewBounces());
    tab().startSnapshot.clear();
    for (const auto& r : tab().resultRows)
        if (! r.isFolder)
            tab().startSnapshot[r.path] = (juce::int64) r.node.getProperty("created_at", 0);
    EXPECT_FALSE(tab().hasNewBounces());
    host->serverTree("<root/>");
    host->tick();
    EXPECT_FALSE(tab().hasNewBounces()) << "no results at all";
}

TEST_F(RunTest, ADownloadThatTimesOutSaysSoInTheProgressLine)
{
    const auto downloads = pwtest::scratchDir("bounce-run-timeout");
    ASSERT_TRUE(downloads.createDirectory());
    processor->getSession().getUserSettings().setValue("recorderWavDir", downloads.getFullPathName());
    host->serverTree("<root><dir name=\"Bounces\"><file name=\"a.wav\" size=\"10\"/><file name=\"b.wav\" size=\"10\"/>"
                     "</dir></root>");
    files().queueDownload("Bounces/a.wav");
    files().queueDownload("Bounces/b.wav");
    host->tick();
    EXPECT_EQ(juce::String("Downloading file 1 of 2"), tab().progressLabel.getText());

    // The server never answers: the line says which download timed out instead of
    // going on as if nothing happened, then the count comes back.
    files().checkTimeouts(CFSMgr::monotonicMs() + CFSMgr::downloadSilenceTimeoutMs + 1);
    host->tick();
    EXPECT_TRUE(tab().progressLabel.isVisible());
    EXPECT_EQ(juce::String("Download of \"a.wav\" timed out: the server stopped sending it"), tab().progressLabel.getText());
    host->tick(BounceComp::problemHoldTicks);
    EXPECT_EQ(juce::String("Downloading file 2 of 2"), tab().progressLabel.getText());
}
