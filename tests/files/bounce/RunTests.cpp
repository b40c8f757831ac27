// The tick's figures and what they lock: duration, cost and the storage check of the
// chosen source as a table, the storage text in the status line with a disabled
// Bounce button, the "--" figures without a duration; and a start while the link is
// down, which must leave nothing waiting for a completion that never comes.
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
