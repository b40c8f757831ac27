// The tab's own buttons and its refresh: what the capture button captures (arming
// the live lanes or routing the DAW input when nothing is armed), its texts while a
// capture runs, Cancel, arm-all, Reset, the storage figure, the selected file's info,
// the lanes beyond the rack and the status line's word on refused companion audio.
#include "TabTestSupport.h"

namespace
{
using tabtest::TabRig;

// Numbers of the armed lanes in ascending order, joined by commas, so one comparison covers every
// lane: 0, 1 and 4 armed give "0,1,4", none armed gives an empty string.
juce::String armedLanes(SourceComp& tab)
{
    juce::StringArray out;
    for (int i = 0; i < SourceComp::numLanes; ++i)
        if (tab.laneComps[(size_t) i]->armed)
            out.add(juce::String(i));
    return out.joinIntoString(",");
}

// One "name:channels@rate" entry per capture, in the order the session's container yields them;
// the expected "Bass:1@48000 DAW:2@48000" relies on Bass coming before DAW.
juce::String captures(Session& session)
{
    juce::StringArray out;
    for (const auto& [name, stream] : session.getCaptures())
        out.add(name + ":" + juce::String(stream->getNumChannels()) + "@" + juce::String(stream->stream().sampleRate));
    return out.joinIntoString(" ");
}

// Each case gets its own rig and clicks the button twice: the first click starts the captures, the
// second cancels them because a capture is running. Lanes and captures are compared right after a
// click, the texts only after a tick.
TEST(SourceControls, TheCaptureButtonCapturesTheArmedSourcesOrArmsTheLiveOnes)
{
    struct Case
    {
        const char* what;
        std::function<void(TabRig&, SourceComp&)> setup;
        juce::String armed, captured, status;
    };
    const Case cases[] = {
        { "nothing armed, nothing live: the DAW input is routed to 0 and 1, armed and captured",
          [](auto&, auto& t) { t.clearLane(0); }, "0,1", "DAW:2@48000", "Start playback to begin..." },
        { "nothing armed, a live companion on 2 and 3: its lanes are armed, it records at its own rate",
          [](auto& rig, auto& t) {
              // A new tab has the DAW input on lanes 0 and 1. Clearing lane 0 has to empty the
              // pair, or lane 1 would still be live and be armed beside 2 and 3.
              t.clearLane(0);
              rig.addCompanion("Bass", 2, 44100.0);
              t.dropOnLane(2, "src://tw/Bass");
          },
          "2,3", "Bass:2@44100", "Start playback to begin..." },
        { "armed lanes decide; the first source by name tells the state, with the count",
          [](auto& rig, auto& t) {
              rig.addCompanion("Bass", 1);
              t.dropOnLane(4, "src://tw/Bass");
              // Arming goes by source, not by lane: lane 0 takes lane 1 with it because both carry
              // the DAW input, while the mono companion on 4 stands alone. That makes three armed
              // lanes but two captures.
              t.toggleSourceArm(0);
              t.toggleSourceArm(4);
          },
          "0,1,4", "Bass:1@48000 DAW:2@48000", "Start playback to begin... (2 sources)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TabRig rig;
        auto& tab = rig.tab();
        c.setup(rig, tab);
        tab.captureButton.triggerClick();
        // triggerClick() only posts a message, so the loop must run before the click has any
        // effect to compare.
        pwtest::runLoopFor(10);
        EXPECT_EQ(c.armed, armedLanes(tab));
        EXPECT_EQ(c.captured, captures(rig.session()));
        tab.timerTick(1);
        EXPECT_EQ(juce::String("Cancel"), tab.captureButton.getButtonText());
        EXPECT_EQ(c.status, tab.captureStatusLabel.getText());
        EXPECT_TRUE(tab.captureStatusLabel.isVisible());
        // With auto-load on, one load per source with its armed lanes.
        EXPECT_EQ(rig.session().getCaptures().size(), tab.captureLoads.size());

        // Cancel ends everything; the texts follow at the next tick.
        tab.captureButton.triggerClick();
        pwtest::runLoopFor(10);
        EXPECT_FALSE(rig.session().isCapturing());
        EXPECT_TRUE(tab.captureLoads.empty());
        tab.timerTick(1);
        EXPECT_EQ(juce::String("Upload..."), tab.captureButton.getButtonText());
        EXPECT_FALSE(tab.captureStatusLabel.isVisible());
    }
}

// Clearing the lanes alone would not be enough here, since the click would then route the DAW
// input; with no input channels that way out is closed too.
TEST(SourceControls, NoLiveSourceToCaptureSaysSoForThreeSeconds)
{
    TabRig rig;
    rig.session().numInputChannels = 0; // nothing the DAW input could give
    auto& tab = rig.tab();
    tab.clearLane(0);
    tab.autoLoadToggle.setToggleState(false, juce::dontSendNotification);
    tab.captureButton.triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_FALSE(rig.session().isCapturing());
    EXPECT_EQ(juce::String("No live sources to upload"), tab.captureStatusLabel.getText());
    tab.timerTick(1);
    EXPECT_TRUE(tab.captureStatusLabel.isVisible()); // kept until it expires
    // Puts the expiry 1 ms into the past instead of waiting out the three seconds. The tick before
    // has shown that an unexpired message survives.
    tab.statusExpiryMs = juce::Time::currentTimeMillis() - 1;
    tab.timerTick(1);
    EXPECT_FALSE(tab.captureStatusLabel.isVisible());
}

TEST(SourceControls, ArmAllResetAndSync)
{
    TabRig rig;
    // Seeded before the first tab() call, which opens the tab, so s.wav is in the tree when it is
    // dropped.
    rig.seed(tabtest::file("s.wav", 2));
    auto& tab = rig.tab();
    rig.addCompanion("Keys", 1);
    tab.dropOnLane(5, "src://tw/Keys");
    tab.toggleSourceArm(5);
    EXPECT_EQ(juce::String("5"), armedLanes(tab));

    // Lane 5 is armed already, so this click shows that the button completes the set instead of
    // flipping each lane. The second click finds all live lanes armed and disarms them.
    tab.armAllButton.triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_EQ(juce::String("0,1,5"), armedLanes(tab));
    EXPECT_TRUE(tab.armAllButton.armed);
    tab.armAllButton.triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_EQ(juce::String(), armedLanes(tab));

    // Reset: files gone, the DAW input back on its lanes, companions off them.
    tab.dropOnLane(0, "s.wav");
    // By now s.wav holds lanes 0 and 1 and Keys is still on 5. With the DAW input on 8, Reset has
    // to bring it home as well as clear the others.
    tab.dropOnLane(8, "src://daw");
    tab.resetButton.triggerClick();
    pwtest::runLoopFor(10);
    EXPECT_EQ(juce::String("0=DAW.L 1=DAW.R"), rig.lanes());
    EXPECT_EQ(juce::String("0:daw0 1:daw1"), rig.routes());
    EXPECT_TRUE(tab.fileColours.empty() && tab.parkedRoutes.empty());

    // sendNotificationSync runs the toggle's listeners before the call returns, so no run loop is
    // needed here, unlike after triggerClick().
    tab.syncToggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(rig.session().syncToDaw.load());
    tab.syncToggle.setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(juce::String("no"), rig.session().getUserSettings().getValue("syncPlaybackToDaw"));
}

TEST(SourceControls, TheStorageFigureAndItsColour)
{
    const auto red = juce::Colour(0xFFFF0000).brighter(0.4f);
    struct Case
    {
        // Filled by position: whether the figures are known, bytes used, the limit in bytes, a
        // value that is -1 in each case, and whether the limit is enforced.
        StorageInfo info;
        juce::String text;
        juce::Colour colour;
        // Reaching the limit is enough: 1000000000 of 1000000000 counts as over. It also takes an
        // enforced limit; without one the figure turns red all the same, but uploads stay
        // possible.
        bool overLimit;
    };
    const juce::Colour dim = juce::Colours::white.withAlpha(0.5f);
    // Units are decimal, so 950000000 bytes read "950.0 MB" and 1000000000 read "1.00 GB". The
    // first case, at 95 percent, already has a warning colour, while 500000 bytes, 0.05 percent,
    // stay white.
    const Case cases[] = {
        { { true, 950000000, 1000000000, -1, true }, "950.0 MB of 1.00 GB", juce::Colour(0xFFFDC714), false },
        { { true, 12000000, 0, -1, false }, "12.0 MB, kept 2 days", dim, false },
        { { true, 500000, 1000000000, -1, true }, "500 KB of 1.00 GB", juce::Colours::white.withAlpha(0.8f), false },
        { { true, 1000000000, 1000000000, -1, true }, "1.00 GB of 1.00 GB", red, true },
        { { true, 1000000000, 1000000000, -1, false }, "1.00 GB of 1.00 GB", red, false },
        { { false, 0, 0, -1, false }, "1 KB", dim, false }, // unknown: what the tree holds
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        TabRig rig;
        // The last argument is the size in bytes. This one file of 1000 bytes is where the "1 KB"
        // of the case with unknown figures comes from.
        rig.seed(tabtest::file("a.wav", 1, 1000, 0, 48000, 1000));
        rig.files().setStorageInfo(c.info);
        auto& tab = rig.tab();
        tab.timerTick(1);
        EXPECT_EQ(c.text, tab.storageLabel.getText());
        EXPECT_EQ(c.colour, tab.storageLabel.findColour(juce::Label::textColourId));
        EXPECT_EQ(c.overLimit, tab.isStorageOverLimit());
        EXPECT_EQ(! c.overLimit, tab.captureButton.isEnabled());
        if (c.overLimit)
            EXPECT_EQ(juce::String("Cannot upload. Storage is over limit."), tab.captureStatusLabel.getText());
    }
}

// Needs no rig, because fileInfoText() works from the tree node alone. The folders are there for
// the word before the date: the entry at the root reads "Uploaded:", the one in Bounces/Mixes
// reads "Created:".
TEST(SourceControls, TheSelectedFilesInfo)
{
    juce::ValueTree root("dir"), bounces("dir"), mixes("dir"), file("file"), upload("file");
    bounces.setProperty("name", "Bounces", nullptr);
    mixes.setProperty("name", "Mixes", nullptr);
    root.appendChild(bounces, nullptr);
    bounces.appendChild(mixes, nullptr);
    // juce::Time counts months from 0, so 5 is June. The final true means local time, which keeps
    // the expected text the same in any time zone.
    const juce::Time created(2025, 5, 14, 9, 5, 7, 0, true);
    for (auto* e : { &file, &upload })
    {
        e->setProperty("sample_rate", 48000, nullptr);
        e->setProperty("bit_depth", 24, nullptr);
        e->setProperty("num_channels", 2, nullptr);
        e->setProperty("size", (juce::int64) 55300000, nullptr);
        e->setProperty("created_at", created.toMilliseconds(), nullptr);
    }
    file.setProperty("name", "Bass.wav", nullptr);
    // 192000 ms are 192 s, shown as 3:12 without an hours part.
    file.setProperty("duration_ms", 192000, nullptr);
    root.appendChild(file, nullptr);
    EXPECT_EQ(juce::String("Bass.wav\nUploaded: Jun 14th, 2025 09:05:07\nDur: 3:12  |  Size: 55.3 MB\n48.0 kHz  |  24-bit  |  2 ch"),
              SourceComp::fileInfoText(file));

    upload.setProperty("name", "Take.wav", nullptr);
    // 3723 s are 1 h, 2 min and 3 s; once there are hours, the minutes get two digits: 1:02:03.
    upload.setProperty("duration_ms", 3723000, nullptr);
    upload.setProperty("sample_rate", 800, nullptr);
    // A time of 0 stands for no date and drops the whole line, not just its value.
    upload.setProperty("created_at", 0, nullptr);
    mixes.appendChild(upload, nullptr);
    EXPECT_EQ(juce::String("Take.wav\nDur: 1:02:03  |  Size: 55.3 MB\n800 Hz  |  24-bit  |  2 ch"),
              SourceComp::fileInfoText(upload));
    // A ValueTree is a handle to shared data, so the entry can still be changed here after it was
    // appended to its folder.
    upload.setProperty("created_at", juce::Time(2025, 0, 22, 12, 0, 0, 0, true).toMilliseconds(), nullptr);
    upload.setProperty("duration_ms", 5000, nullptr);
    EXPECT_TRUE(SourceComp::fileInfoText(upload).contains("\nCreated: Jan 22nd, 2025 12:00:00\nDur: 0:05"));
}

TEST(SourceControls, LanesBeyondTheRackAreGrey)
{
    TabRig rig;
    auto& tab = rig.tab();
    tab.timerTick(1);
    for (int i = 0; i < SourceComp::numLanes; ++i)
    {
        // The boundary lies between lanes 1 and 2: the flag and the label colour have to change at
        // the same index.
        EXPECT_EQ(i >= 2, tab.laneComps[(size_t) i]->inactive) << i;
        EXPECT_EQ(juce::Colour(i >= 2 ? 0xFF808080 : 0xFF90EE90),
                  tab.laneComps[(size_t) i]->channelLabel.findColour(juce::Label::textColourId));
    }
}
} // namespace

namespace
{
TEST(SourceControls, CompanionAudioTheLinkRefusesIsToldInTheStatusLine)
{
    // No server: the session's link refuses what the forwarding sends of a companion
    // routed to a lane. The status line says whose audio did not go out.
    TabRig rig;
    auto& tab = rig.tab();
    const auto name = rig.addCompanion("Bass", 1);
    tab.dropOnLane(3, "src://tw/" + name);
    // Must not be negative: the slot picks the ring to wait on below and, plus one, gives the
    // channel number in the message.
    const int slot = rig.sources().findSlot(name, 0);
    ASSERT_GE(slot, 0);
    // A tick before any audio flows must not bring the message, or finding it at the end would
    // prove nothing.
    tab.timerTick(1);
    EXPECT_NE(juce::String("Audio of \"Bass\" could not be sent to the server (channel 4)"),
              tab.captureStatusLabel.getText());

    rig.sources().streaming = true;
    std::vector<float> block(512, 0.25f);
    juce::int64 pos = 0;
    // Each round sends one block of 512 samples, pulls the same span and moves on, 0 to 512 and
    // then 512 to 1024, until a refusal has been counted or 30 seconds are over.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        if (rig.sources().getSendRefusals() > 0)
            return true;
        EXPECT_TRUE(rig.companions[0]->sendAudio(0, block.data(), (int) block.size(), pos));
        const auto end = pos + (juce::int64) block.size();
        // The audio arrives asynchronously. Without this wait the pull could ask for samples the
        // ring does not hold yet.
        pwtest::runLoopUntil([&] { return rig.sources().getRing(slot).newestEnd() >= end; }, 5000);
        rig.sources().pullAlignedAudio(pos, (int) block.size(), false);
        pos = end;
        return rig.sources().getSendRefusals() > 0;
    }, 30000));
    rig.sources().streaming = false;

    tab.timerTick(1);
    EXPECT_TRUE(tab.captureStatusLabel.isVisible());
    EXPECT_EQ(juce::String("Audio of \"Bass\" could not be sent to the server (channel ") + juce::String(slot + 1) + ")",
              tab.captureStatusLabel.getText());
}
} // namespace
