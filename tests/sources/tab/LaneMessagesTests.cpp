// The bytes of CHANNEL_CONFIG, CHANNEL_GAINS and SET_LOOP for a few lane set-ups with
// their log lines; the lanes' time line with and without sync; the playhead and its
// warnings; and the standalone program's seeking and looping on the lanes.
#include "ConnectedSession.h"
#include "LaneMessages.h"
#include "PlayingHost.h"
#include "TabTestSupport.h"
#include "ViewTestSupport.h"

namespace
{
using tabtest::TabRig;

juce::String hex(const ClientAudio::msg_base& m)
{
    std::string bytes;
    m.SerializeToString(&bytes);
    juce::StringArray out;
    for (unsigned char b : bytes)
        out.add(juce::String::toHexString((int) b).paddedLeft('0', 2).toUpperCase());
    return out.joinIntoString(" ");
}

juce::String repeat(const juce::String& s, int n)
{
    juce::StringArray out;
    for (int i = 0; i < n; ++i)
        out.add(s);
    return out.joinIntoString(" ");
}

RouteSlot daw(int idx)
{
    return RouteSlot::dawInputChannel(idx);
}

RouteSlot tw(const juce::String& name, int chan)
{
    return RouteSlot::companionChannel(name, chan);
}

TEST(LaneMessages, ChannelConfigOfSomeLaneSetUps)
{
    const juce::String none = "0A 02 08 02"; // an entry of type NONE (2)
    struct Case
    {
        const char* what;
        std::map<int, juce::String> files;
        std::map<int, RouteSlot> routes;
        juce::String body; // the sixteen entries
        juce::String log;
    };
    const Case cases[] = {
        { "sixteen empty lanes", {}, {}, repeat(none, 16),
          "[channel_config] NUM_CHANNELS=16 ch0=NONE ch1=NONE ch2=NONE ch3=NONE ch4=NONE ch5=NONE ch6=NONE ch7=NONE "
          "ch8=NONE ch9=NONE ch10=NONE ch11=NONE ch12=NONE ch13=NONE ch14=NONE ch15=NONE" },
        { "the DAW input on 0 and 1: type DAW and the lane's own stream channel (both zero on lane 0)",
          {}, { { 0, daw(0) }, { 1, daw(1) } }, "0A 00 0A 02 10 01 " + repeat(none, 14),
          "[channel_config] NUM_CHANNELS=16 ch0=DAW/in ch1=DAW/in ch2=NONE ch3=NONE ch4=NONE ch5=NONE ch6=NONE "
          "ch7=NONE ch8=NONE ch9=NONE ch10=NONE ch11=NONE ch12=NONE ch13=NONE ch14=NONE ch15=NONE" },
        { "a stereo file on 2 and 3, a companion on 4 and 5; a file wins over a route",
          { { 2, "a.wav" }, { 3, "a.wav" } }, { { 3, daw(1) }, { 4, tw("Bass", 0) }, { 5, tw("Bass", 1) } },
          repeat(none, 2) + " " + repeat("0A 09 08 01 1A 05 61 2E 77 61 76", 2) + " 0A 02 10 04 0A 02 10 05 "
              + repeat(none, 10),
          "[channel_config] NUM_CHANNELS=16 ch0=NONE ch1=NONE ch2=FILE ch3=FILE ch4=DAW/TW:Bass#0 ch5=DAW/TW:Bass#1 "
          "ch6=NONE ch7=NONE ch8=NONE ch9=NONE ch10=NONE ch11=NONE ch12=NONE ch13=NONE ch14=NONE ch15=NONE" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::array<juce::String, 16> files;
        AudioSourceMgr::Routes routes {};
        for (const auto& [i, f] : c.files)
            files[(size_t) i] = f;
        for (const auto& [i, r] : c.routes)
            routes[(size_t) i] = r;
        juce::String log;
        const auto m = LaneMessages::channelConfig(files, routes, log);
        const auto body = c.body;
        const int length = (body.length() + 1) / 3;
        // Envelope: id 60, then member 62 (tag F2 03) with its length.
        EXPECT_EQ("08 3C F2 03 " + juce::String::toHexString(length).toUpperCase() + " " + body, hex(*m));
        EXPECT_EQ(c.log, log);
    }
}

TEST(LaneMessages, ChannelGainsOfMuteSoloAndGain)
{
    using Mix = LaneMessages::LaneMix;
    std::array<Mix, 16> lanes {};
    juce::String log;
    const auto plain = LaneMessages::channelGains(lanes, log);
    // Envelope id 69, member 71 (tag BA 04), 66 bytes: field 1 packed, sixteen floats 1.0.
    EXPECT_EQ("08 45 BA 04 42 0A 40 " + repeat("00 00 80 3F", 16), hex(*plain));
    EXPECT_TRUE(log.startsWith("[channel_gains] anySolo=0 ch0=1.000(src=0,m=0,s=0,dB=0.0) ch1=1.000"));

    lanes[0] = { true, false, false, -6.0f };
    lanes[1] = { true, false, false, 20.0f };
    lanes[2] = { true, true, false, 0.0f };
    lanes[3] = { true, false, false, -100.0f };
    auto gains = LaneMessages::channelGains(lanes, log)->channel_gains();
    ASSERT_EQ(16, gains.gains_size());
    EXPECT_FLOAT_EQ(std::pow(10.0f, -0.3f), gains.gains(0));
    EXPECT_NEAR(0.501f, gains.gains(0), 0.001f);
    EXPECT_FLOAT_EQ(10.0f, gains.gains(1));
    EXPECT_EQ(0.0f, gains.gains(2));
    EXPECT_EQ(0.0f, gains.gains(3));
    EXPECT_EQ(1.0f, gains.gains(4));
    EXPECT_TRUE(log.contains(" ch0=0.501(src=1,m=0,s=0,dB=-6.0) ch1=10.000(src=1,m=0,s=0,dB=20.0) ch2=0.000(src=1,m=1,s=0,dB=0.0)"));

    // One lane soloed: every other lane with content is silent, empty lanes stay at 1,
    // and mute wins over solo.
    lanes[4] = { true, false, true, 0.0f };
    lanes[5] = { true, true, true, 0.0f };
    gains = LaneMessages::channelGains(lanes, log)->channel_gains();
    EXPECT_TRUE(log.startsWith("[channel_gains] anySolo=1"));
    for (int i : { 0, 1, 2, 3, 5 })
        EXPECT_EQ(0.0f, gains.gains(i)) << i;
    EXPECT_EQ(1.0f, gains.gains(4));
    for (int i = 6; i < 16; ++i)
        EXPECT_EQ(1.0f, gains.gains(i)) << i;
}

TEST(LaneMessages, SetLoopInMillisecondsOrMinusOne)
{
    const juce::String minusOne = "00 00 00 00 00 00 F0 BF";
    // Envelope id 63, member 65 (tag 8A 04), 18 bytes: two doubles.
    EXPECT_EQ("08 3F 8A 04 12 09 " + minusOne + " 11 " + minusOne, hex(*LaneMessages::setLoop(0.0f, 0.0f, 60000.0)));
    EXPECT_EQ("08 3F 8A 04 12 09 " + minusOne + " 11 " + minusOne, hex(*LaneMessages::setLoop(0.5f, 0.25f, 60000.0)));
    EXPECT_EQ("08 3F 8A 04 12 09 " + minusOne + " 11 " + minusOne, hex(*LaneMessages::setLoop(0.25f, 0.5f, 0.0)));
    const auto loop = LaneMessages::setLoop(0.25f, 0.5f, 60000.0)->set_loop();
    EXPECT_EQ(15000.0, loop.loop_start_ms());
    EXPECT_EQ(30000.0, loop.loop_end_ms());
}

//==============================================================================
TEST(LaneTimeLine, FilesOnTheDawTimeLineWithSyncAndSideBySideWithout)
{
    TabRig rig;
    // A 30 s file starting at 10 s and a 20 s file starting at 40 s (48 kHz).
    rig.seed(tabtest::file("early.wav", 1, 30000, 480000) + tabtest::file("late.wav", 1, 20000, 1920000)
             + tabtest::file("norate.wav", 1, 5000, 480000, 0));
    auto& tab = rig.tab();
    tab.dropOnLane(4, "early.wav");
    tab.dropOnLane(5, "late.wav");

    EXPECT_FALSE(tab.syncToggle.getToggleState());
    EXPECT_EQ(30000.0, tab.playhead.lengthMs);
    EXPECT_EQ(0.0, tab.rangeStartMs);
    EXPECT_TRUE(tab.playhead.isVisible());
    EXPECT_FLOAT_EQ(1.0f, tab.laneComps[4]->fileLength);
    EXPECT_FLOAT_EQ(20000.0f / 30000.0f, tab.laneComps[5]->fileLength);
    EXPECT_EQ(0.0f, tab.laneComps[5]->fileStart);

    tab.syncToggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(rig.session().syncToDaw.load());
    EXPECT_EQ(juce::String("yes"), rig.session().getUserSettings().getValue("syncPlaybackToDaw"));
    EXPECT_EQ(10000.0, tab.rangeStartMs);
    EXPECT_EQ(50000.0, tab.playhead.lengthMs);
    EXPECT_FLOAT_EQ(0.6f, tab.laneComps[4]->fileLength);
    EXPECT_FLOAT_EQ(0.0f, tab.laneComps[4]->fileStart);
    EXPECT_FLOAT_EQ(0.4f, tab.laneComps[5]->fileLength);
    EXPECT_FLOAT_EQ(0.6f, tab.laneComps[5]->fileStart);

    // The DAW playhead, less the stream's priming time, against the range.
    const double primeMs = (float) rig.session().getPrimeSamples() * 1000.0f / 48000.0;
    struct Case
    {
        double positionMs;
        float fraction;
        const char* warning;
    };
    const Case cases[] = {
        { 5000.0, 0.0f, "DAW playhead is before file start" },
        { 35000.0, 0.5f, "" },
        { 61000.0, 1.0f, "DAW playhead is after file end" },
    };
    for (const auto& c : cases)
    {
        rig.session().hostPosition = (juce::int64) std::llround((c.positionMs + primeMs) * 48.0);
        tab.timerTick(2);
        EXPECT_NEAR(c.fraction, tab.playhead.playhead, 0.001f) << c.positionMs;
        EXPECT_EQ(juce::String(c.warning), tab.playheadWarning.getText());
        EXPECT_EQ(juce::String(c.warning).isNotEmpty(), tab.playheadWarning.isVisible());
    }

    // A file whose rate is unknown starts at 0; an empty range hides the strip.
    tab.dropOnLane(6, "norate.wav");
    EXPECT_EQ(0.0, tab.rangeStartMs);
    for (int lane : { 4, 5, 6 })
        tab.clearLane(lane);
    EXPECT_EQ(0.0, tab.playhead.lengthMs);
    EXPECT_FALSE(tab.playhead.isVisible());
    EXPECT_FALSE(tab.playheadWarning.isVisible());
}

TEST(LaneTimeLine, OnlyYesTurnsSyncOn)
{
    for (const auto& [text, on] : std::vector<std::pair<juce::String, bool>> { { "yes", true }, { "Yes", false }, { "1", false }, { "no", false } })
    {
        TabRig rig;
        rig.session().getUserSettings().setValue("syncPlaybackToDaw", text);
        auto& tab = rig.tab();
        EXPECT_EQ(on, tab.syncToggle.getToggleState()) << text;
        EXPECT_EQ(on, rig.session().syncToDaw.load()) << text;
    }
}

TEST(LaneTimeLine, TheStandaloneProgramSeeksAndLoopsOnTheLanes)
{
    const tabtest::WrapperTypeScope standalone(juce::AudioProcessor::wrapperType_Standalone);
    TabRig rig;
    rig.seed(tabtest::file("song.wav", 2, 60000));
    auto& tab = rig.tab();
    EXPECT_EQ(1, tab.viewTabs.getNumTabs());
    EXPECT_FALSE(tab.captureButton.isVisible());
    EXPECT_FALSE(tab.syncToggle.isVisible());
    EXPECT_FALSE(tab.armAllButton.isVisible());
    EXPECT_EQ(juce::String(), rig.routes()); // no live sources in the standalone program
    tab.dropOnLane(0, "song.wav");
    auto& lane = *tab.laneComps[0];
    ASSERT_TRUE(lane.onSeek != nullptr && lane.onRangeSet != nullptr && lane.onRangeDrag != nullptr);

    lane.onRangeDrag(0.25f, 0.4f);
    EXPECT_EQ(0.25f, tab.playhead.loopStart);
    lane.onRangeSet(0.25f, 0.5f);
    EXPECT_EQ(0.5f, tab.playhead.loopEnd);
    EXPECT_EQ(0.25f, tab.playhead.playhead);
    EXPECT_EQ(15000.0, rig.session().filePlayStartMs.load());

    // A click clears the loop and seeks; while playing, playback stops and starts again
    // 100 ms later from there.
    // The time played so far counts from the new start: the playhead stays at the seek
    // (20 s played from 45 s would show the end of the file, where the standalone stops).
    rig.session().standaloneTransport = true;
    rig.session().setPlayTimeMs(20000.0f);
    lane.onSeek(0.75f);
    EXPECT_EQ(0.0f, tab.playhead.loopEnd);
    EXPECT_EQ(45000.0, rig.session().filePlayStartMs.load());
    EXPECT_FALSE(rig.session().standaloneTransport.load());
    tab.timerTick(2);
    EXPECT_EQ(0.75f, tab.playhead.playhead);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.session().standaloneTransport.load(); }, 5000));
    tab.timerTick(2);
    EXPECT_EQ(0.75f, tab.playhead.playhead);

    // The playhead follows file playback from its start position.
    rig.session().setPlayTimeMs(6000.0f);
    tab.timerTick(2);
    EXPECT_NEAR(51000.0f / 60000.0f, tab.playhead.playhead, 0.0001f);
}

// The standalone program sends no audio: with files or nothing on its lanes it only
// listens to the server's output, and once its stream runs it reports no underflow (the
// local test service showed "Buffer underflow" all the time while its server only echoed).
TEST(LaneTimeLine, TheStandaloneProgramStreamingWithoutLiveLanesReportsNoUnderflow)
{
    const tabtest::WrapperTypeScope standalone(juce::AudioProcessor::wrapperType_Standalone);
    pwtest::ConnectedSession rig;
    SourceComp tab(rig.session()); // tells the server what the lanes play once connected
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.server.lanes().configsAccepted() > 0; }, 10000));
    pwtest::PlayingHost host(*rig.processor, 48000.0, 512, {});
    auto& session = rig.session();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session.getStreamState() == Session::streamStreaming; }, 30000));
    pwtest::runLoopFor(1500); // past the quiet second after a reset
    int underflows = 0;
    for (int i = 0; i < 20; ++i)
    {
        pwtest::runLoopFor(50);
        underflows += session.getStreamState() == Session::streamStreaming && session.isClientUnderflow() ? 1 : 0;
    }
    EXPECT_EQ(0, underflows);
}

// Where the strip over the lanes draws its lines, in its own x: the playhead line and the
// centre of each loop marker (the markers are drawn on half pixels).
struct DrawnStrip
{
    int playheadX = -1;
    std::vector<float> loopMarkers;
};

DrawnStrip drawnStrip(PlayheadComp& strip)
{
    const auto image = strip.createComponentSnapshot(strip.getLocalBounds(), false, 1.0f);
    const int y = image.getHeight() / 2;
    DrawnStrip drawn;
    float weight = 0.0f, sum = 0.0f;
    for (int x = 0; x <= image.getWidth(); ++x)
    {
        const auto c = x < image.getWidth() ? image.getPixelAt(x, y) : juce::Colour();
        if (c.getAlpha() > 200 && c.getGreen() > 0xF0 && c.getRed() < 0xA0)
            drawn.playheadX = x;
        const bool marker = c.getAlpha() > 40 && c.getRed() > 0xC0 && c.getBlue() < 0x80;
        if (marker)
        {
            weight += (float) c.getAlpha();
            sum += (float) c.getAlpha() * (float) x;
        }
        else if (weight > 0.0f)
        {
            drawn.loopMarkers.push_back(sum / weight + 0.5f); // a pixel's centre is x + 0.5
            weight = sum = 0.0f;
        }
    }
    return drawn;
}

// The lanes share one time line whatever they hold: a click or a drag at the same x seeks
// to the same time and loops the same stretch on a lane with a file and on an empty one,
// and the strip draws the playhead and the loop where the pointer was.
TEST(LaneTimeLine, EveryLaneMapsThePointerToTheSameTime)
{
    const tabtest::WrapperTypeScope standalone(juce::AudioProcessor::wrapperType_Standalone);
    TabRig rig;
    rig.seed(tabtest::file("song.wav", 2, 60000));
    auto& tab = rig.tab();
    tab.dropOnLane(0, "song.wav");
    ASSERT_EQ(60000.0, tab.playhead.lengthMs);
    ASSERT_TRUE(tab.playhead.isVisible());

    struct Case
    {
        int lane;
        const char* holds;
    };
    const Case cases[] = { { 0, "a file" }, { 1, "the file's second channel" }, { 12, "nothing" }, { 15, "nothing" } };
    // x in the tab's coordinates: a click, and a drag from one x to another.
    const int clickX = 1000, dragFrom = 600, dragTo = 800;

    double seekMs[std::size(cases)] {}, loopStartMs[std::size(cases)] {}, loopEndMs[std::size(cases)] {};
    for (size_t n = 0; n < std::size(cases); ++n)
    {
        const auto& c = cases[n];
        SCOPED_TRACE(juce::String("lane ") + juce::String(c.lane) + " holding " + c.holds);
        auto& lane = *tab.laneComps[(size_t) c.lane];
        const int y = lane.getHeight() / 2;
        const auto inLane = [&](int tabX) { return juce::Point<int>(tabX - lane.getX(), y); };
        const auto inStrip = [&](int tabX) { return (float) (tabX - tab.playhead.getX()); };

        lane.mouseDown(viewtest::mouseEvent(lane, inLane(clickX), juce::ModifierKeys::leftButtonModifier, inLane(clickX)));
        lane.mouseUp(viewtest::mouseEvent(lane, inLane(clickX), {}, inLane(clickX)));
        seekMs[n] = rig.session().filePlayStartMs.load();
        EXPECT_NEAR(inStrip(clickX), (float) drawnStrip(tab.playhead).playheadX, 1.0f) << "the playhead is drawn off the click";

        const auto from = inLane(dragFrom);
        lane.mouseDown(viewtest::mouseEvent(lane, from, juce::ModifierKeys::leftButtonModifier, from));
        for (int x = dragFrom + 50; x <= dragTo; x += 50)
            lane.mouseDrag(viewtest::mouseEvent(lane, inLane(x), juce::ModifierKeys::leftButtonModifier, from));
        lane.mouseUp(viewtest::mouseEvent(lane, inLane(dragTo), {}, from));
        ASSERT_GT(tab.playhead.loopEnd, tab.playhead.loopStart) << "the drag set no loop";
        loopStartMs[n] = (double) tab.playhead.loopStart * tab.playhead.lengthMs;
        loopEndMs[n] = (double) tab.playhead.loopEnd * tab.playhead.lengthMs;
        const auto drawn = drawnStrip(tab.playhead);
        ASSERT_EQ(2u, drawn.loopMarkers.size());
        EXPECT_NEAR(inStrip(dragFrom), drawn.loopMarkers[0], 1.0f) << "the loop is drawn off the drag";
        EXPECT_NEAR(inStrip(dragTo), drawn.loopMarkers[1], 1.0f) << "the loop is drawn off the drag";

        EXPECT_EQ(seekMs[0], seekMs[n]) << "the click seeks elsewhere than on lane " << cases[0].lane;
        EXPECT_EQ(loopStartMs[0], loopStartMs[n]) << "the loop starts elsewhere than on lane " << cases[0].lane;
        EXPECT_EQ(loopEndMs[0], loopEndMs[n]) << "the loop ends elsewhere than on lane " << cases[0].lane;
    }
}

TEST(LaneTimeLine, APluginBuildIgnoresPressesOnTheWaveform)
{
    TabRig rig;
    rig.seed(tabtest::file("song.wav", 2, 60000));
    auto& tab = rig.tab();
    tab.dropOnLane(4, "song.wav");
    EXPECT_EQ(nullptr, tab.laneComps[4]->onSeek);
    EXPECT_EQ(nullptr, tab.laneComps[4]->onRangeSet);
    EXPECT_EQ(2, tab.viewTabs.getNumTabs());
}
} // namespace

// A loop is a stretch of time: a longer file that widens the range leaves it at its
// times, drawn at the new scale, and the playhead loops there.
TEST(LaneTimeLine, ALoopKeepsItsTimesWhenALongerFileWidensTheRange)
{
    const tabtest::WrapperTypeScope standalone(juce::AudioProcessor::wrapperType_Standalone);
    pwtest::ConnectedSession rig;
    const auto mono = [](int seconds) {
        pwtest::FakeFileStore::Audio a;
        a.channels = 1;
        a.bits = 24;
        a.sampleRate = 48000;
        a.words.assign((size_t) seconds * 48000, 0);
        return a;
    };
    ASSERT_TRUE(rig.server.files().addFile("five.wav", mono(5)));
    ASSERT_TRUE(rig.server.files().addFile("ten.wav", mono(10)));
    SourceComp tab(rig.session());
    ASSERT_TRUE(rig.connect());
    tab.dropOnLane(0, "five.wav");
    ASSERT_EQ(5000.0, tab.playhead.lengthMs);
    // The loop goes out as fractions of the range widened to milliseconds (0.2f x 5000
    // is not exactly 1000), and it reaches the server some time after it was sent.
    const auto serverLoopIs = [&](double startMs, double endMs) {
        return pwtest::runLoopUntil([&] {
            const auto loop = rig.server.lanes().loop();
            return std::abs(loop.first - startMs) < 0.01 && std::abs(loop.second - endMs) < 0.01;
        }, 20000);
    };
    tab.laneComps[0]->onRangeSet(0.2f, 0.6f);
    ASSERT_TRUE(serverLoopIs(1000.0, 3000.0)) << rig.server.lanes().loop().first << " to " << rig.server.lanes().loop().second;

    const int loopsBefore = rig.server.lanes().loopsAccepted();
    tab.dropOnLane(2, "ten.wav");
    ASSERT_EQ(10000.0, tab.playhead.lengthMs);
    EXPECT_NEAR(0.1f, tab.playhead.loopStart, 1e-6f);
    EXPECT_NEAR(0.3f, tab.playhead.loopEnd, 1e-6f);
    // The server is told the loop again at the new scale: it loops what is drawn, 1.0 to
    // 3.0 s still.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.server.lanes().loopsAccepted() > loopsBefore; }, 20000))
        << "no SET_LOOP after the range changed";
    EXPECT_TRUE(serverLoopIs(1000.0, 3000.0)) << rig.server.lanes().loop().first << " to " << rig.server.lanes().loop().second;
    EXPECT_TRUE(rig.server.lanes().problems().isEmpty()) << rig.server.lanes().problems().joinIntoString("\n");

    // Playback from the loop's start wraps at its end, 3.0 s, not at 6.0 s.
    rig.session().filePlayStartMs = 1000.0;
    rig.session().setPlayTimeMs(2500.0f);
    tab.timerTick(2);
    EXPECT_EQ(0.0f, rig.session().getPlayTimeMs());
}
