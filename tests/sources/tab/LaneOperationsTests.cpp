// What the lanes hold after drops, routes, moves, swaps and clears: a table of short
// scripts over a session whose server tree holds mono, stereo and four-channel files
// and whose companion listener has real companions on loopback. Each row names what
// the lanes then show, which routing slots are in use and the mixes that are not
// plain. Then the refusals, the lane groups, the colours, the free-lane search and the
// lanes frozen by a capture.
#include "TabTestSupport.h"

#include <functional>

namespace
{
using tabtest::TabRig;

const juce::String seedTree = tabtest::file("m1.wav", 1) + tabtest::file("m2.wav", 1) + tabtest::file("s1.wav", 2)
                              + tabtest::file("s2.wav", 2) + tabtest::file("q.wav", 4) + "<dir name=\"Dir\"/>";

// The mixes of the lanes that are not unmuted, unsoloed and at 0 dB.
juce::String mixes(SourceComp& tab)
{
    // An entry is the lane number, a colon, then the marks in fixed order: m, s, the gain to one
    // decimal, ~. Lane 4 muted at -3.5 dB and silenced by another lane's solo gives "4:m-3.5~"; a
    // plain lane gives no entry.
    juce::StringArray out;
    for (int i = 0; i < SourceComp::numLanes; ++i)
    {
        const auto& l = *tab.laneComps[(size_t) i];
        juce::String m;
        if (l.muted)
            m << "m";
        if (l.soloed)
            m << "s";
        if (l.gainDb != 0.0f)
            m << juce::String(l.gainDb, 1);
        // This mark is not a setting of the lane itself: it shows that a solo elsewhere silences
        // it.
        if (l.soloSilenced)
            m << "~";
        if (m.isNotEmpty())
            out.add(juce::String(i) + ":" + m);
    }
    return out.joinIntoString(" ");
}

// Flips the flag on one lane, then calls the tab's handler, which passes it on to the other lane
// of the group. Without the second step only the named lane would change.
void toggleMute(SourceComp& tab, int lane)
{
    tab.laneComps[(size_t) lane]->muted = ! tab.laneComps[(size_t) lane]->muted;
    tab.onLaneMuteChanged(lane);
}

TEST(LaneOperations, WhatTheLanesHoldAfterEachScript)
{
    struct Case
    {
        const char* what;
        std::function<void(TabRig&, SourceComp&)> script;
        // In lanes, "6=s1.wav/0" is lane 6 playing channel 0 of the file and a trailing ? marks a
        // missing source. In routes, "1:Bass#0" is lane 1 fed by channel 0 of Bass. An empty
        // string means no lane has an entry.
        juce::String lanes, routes, mixes;
    };
    const Case cases[] = {
        { "at the start the DAW input is on its default lanes", [](auto&, auto&) {}, "0=DAW.L 1=DAW.R", "0:daw0 1:daw1", "" },
        { "a stereo file dropped on lane 7 takes 6 and 7", [](auto&, auto& t) { t.dropOnLane(7, "s1.wav"); },
          "0=DAW.L 1=DAW.R 6=s1.wav/0 7=s1.wav/1", "0:daw0 1:daw1", "" },
        { "on lane 15 it takes 14 and 15", [](auto&, auto& t) { t.dropOnLane(15, "s1.wav"); },
          "0=DAW.L 1=DAW.R 14=s1.wav/0 15=s1.wav/1", "0:daw0 1:daw1", "" },
        { "a drop below 0 acts as 0 and above 15 as 15; a file on a DAW lane parks the whole input",
          [](auto&, auto& t) {
              // Acts on lane 0, where the DAW's left channel sits. Lane 1 gets no file, yet its
              // route goes too, because the two DAW channels are parked together.
              t.dropOnLane(-3, "m1.wav");
              t.dropOnLane(99, "m2.wav");
          },
          "0=m1.wav/0 15=m2.wav/0", "", "" },
        { "clearing the file gives the DAW input its lanes back",
          [](auto&, auto& t) {
              t.dropOnLane(0, "s1.wav");
              // Lane 1 is the file's second lane, so the clear has to empty lane 0 as well before
              // both parked routes can return.
              t.clearLane(1);
          },
          "0=DAW.L 1=DAW.R", "0:daw0 1:daw1", "" },
        { "unless the DAW input was routed elsewhere meanwhile",
          [](auto&, auto& t) {
              t.dropOnLane(0, "s1.wav");
              t.dropOnLane(4, "src://daw");
              // The DAW input already plays on 4 and 5 here. Restoring the parked routes as well
              // would put it on four lanes.
              t.clearLane(0);
          },
          "4=DAW.L 5=DAW.R", "4:daw0 5:daw1", "" },
        { "or one of its lanes took a route meanwhile: neither route comes back",
          [](auto& rig, auto& t) {
              const auto bass = rig.addCompanion("Bass", 1);
              t.dropOnLane(0, "s1.wav");
              RouteSlot r;
              r.type = RouteSlot::twSource;
              r.twName = bass;
              r.twChanIdx = 0;
              rig.sources().setRoute(1, r); // as a restored state may
              t.clearLane(0);
          },
          "1=Bass", "1:Bass#0", "" },
        { "a file dropped on another file's lanes takes over its parked routes",
          [](auto&, auto& t) {
              t.dropOnLane(0, "s1.wav");
              // No DAW route is left on the lanes to park at this point, so s2.wav can only
              // inherit what s1.wav had parked.
              t.dropOnLane(1, "s2.wav");
              t.clearLane(0);
          },
          "0=DAW.L 1=DAW.R", "0:daw0 1:daw1", "" },
        { "a companion routed onto a file's lane: the file leaves, its parked routes are forgotten",
          [](auto& rig, auto& t) {
              rig.addCompanion("Bass", 2);
              t.dropOnLane(0, "s1.wav");
              t.dropOnLane(1, "src://tw/Bass");
          },
          "0=Bass.L 1=Bass.R", "0:Bass#0 1:Bass#1", "" },
        { "a mono companion on one DAW lane removes the DAW input from both",
          [](auto& rig, auto& t) {
              rig.addCompanion("Vox", 1);
              // The mono source needs lane 1 only, but lane 0 ends up empty: half a DAW pair is
              // not kept.
              t.dropOnLane(1, "src://tw/Vox");
          },
          "1=Vox", "1:Vox#0", "" },
        { "routing a source that is routed elsewhere moves it", [](auto&, auto& t) { t.dropOnLane(7, "src://daw"); },
          "6=DAW.L 7=DAW.R", "6:daw0 7:daw1", "" },
        { "lane 1 of a stereo file on 0 and 1 dragged to 5: the file on 4 and 5, the mono file from 4 to 0",
          [](auto&, auto& t) {
              t.dropOnLane(0, "s1.wav");
              t.dropOnLane(4, "m1.wav");
              // Target 5 means the pair 4 and 5. The mono file on 4 is the first lane of that
              // pair, so it goes to 0, the first lane of the pair being vacated.
              t.dropOnLane(5, "lane://1");
          },
          "0=m1.wav/0 4=s1.wav/0 5=s1.wav/1", "", "" },
        { "a stereo file on 10 and 11 dragged onto one on 2 and 3: the pairs swap",
          [](auto&, auto& t) {
              t.dropOnLane(10, "s1.wav");
              t.dropOnLane(2, "s2.wav");
              t.dropOnLane(3, "lane://11");
          },
          "0=DAW.L 1=DAW.R 2=s1.wav/0 3=s1.wav/1 10=s2.wav/0 11=s2.wav/1", "0:daw0 1:daw1", "" },
        { "moved, a file keeps its mix and the swapped one its own; lanes left empty are plain again",
          [](auto&, auto& t) {
              t.dropOnLane(10, "s1.wav");
              t.dropOnLane(4, "m1.wav");
              toggleMute(t, 10);
              t.laneComps[4]->setGainDb(-6.0f);
              t.onLaneGainChanged(4);
              // Lane 11 stands for the whole file on 10 and 11, so its mute arrives on 4 and 5
              // while -6.0 goes to 10 with the mono file. Lane 11 is left empty and must not keep
              // the mute, hence no "11:" entry.
              t.dropOnLane(4, "lane://11");
          },
          "0=DAW.L 1=DAW.R 4=s1.wav/0 5=s1.wav/1 10=m1.wav/0", "0:daw0 1:daw1", "4:m 5:m 10:-6.0" },
        { "a move from a lane without a file or onto its own lanes changes nothing",
          [](auto&, auto& t) {
              t.dropOnLane(4, "s1.wav");
              t.dropOnLane(8, "lane://9");
              // Lanes 4 and 5 hold the same file, so the target pair is the source pair.
              t.dropOnLane(5, "lane://4");
              t.dropOnLane(5, "lane://x");
          },
          "0=DAW.L 1=DAW.R 4=s1.wav/0 5=s1.wav/1", "0:daw0 1:daw1", "" },
        { "clearing one lane of a stereo file clears both",
          [](auto&, auto& t) {
              t.dropOnLane(4, "s1.wav");
              t.clearLane(5);
          },
          "0=DAW.L 1=DAW.R", "0:daw0 1:daw1", "" },
        { "clearing one lane of a two-channel companion unroutes both; an empty lane's clear does nothing",
          [](auto& rig, auto& t) {
              rig.addCompanion("Bass", 2);
              t.dropOnLane(4, "src://tw/Bass");
              t.clearLane(5);
              t.clearLane(9);
          },
          "0=DAW.L 1=DAW.R", "0:daw0 1:daw1", "" },
        { "what is ignored: an unknown path, a folder, four channels, another src form, an unknown companion",
          [](auto&, auto& t) {
              t.dropOnLane(4, "missing.wav");
              t.dropOnLane(4, "Dir");
              // This file is in the tree, so it is its channel count that rules it out, not a
              // failed lookup.
              t.dropOnLane(4, "q.wav");
              t.dropOnLane(4, "src://other");
              t.dropOnLane(4, "src://tw/Nobody");
          },
          "0=DAW.L 1=DAW.R", "0:daw0 1:daw1", "" },
        { "mute, solo and gain of one lane change its group; solo dims the other lanes with content",
          [](auto&, auto& t) {
              t.dropOnLane(4, "s1.wav");
              // The mute is set through lane 5 and the gain through lane 4, to show that either
              // lane of the pair can change both.
              toggleMute(t, 5);
              t.laneComps[4]->setGainDb(-3.5f);
              t.onLaneGainChanged(4);
              t.laneComps[1]->soloed = true;
              // The solo spreads to lane 0, the other DAW lane. Only 4 and 5 get the ~ mark, as
              // empty lanes have nothing to silence.
              t.onLaneSoloChanged(1);
          },
          "0=DAW.L 1=DAW.R 4=s1.wav/0 5=s1.wav/1", "0:daw0 1:daw1", "0:s 1:s 4:m-3.5~ 5:m-3.5~" },
        { "a one-channel DAW input is DAW on its lane",
          [](auto& rig, auto& t) {
              rig.session().numInputChannels = 1;
              // The channel count is written straight into the session, so the lanes have to be
              // refreshed to show it. Both routes stay; only the labels lose .L and .R.
              t.refreshLanes();
          },
          "0=DAW 1=DAW", "0:daw0 1:daw1", "" },
        { "a companion that left shows its name and its name with .R as missing",
          [](auto& rig, auto& t) {
              rig.addCompanion("Bass", 2);
              t.dropOnLane(2, "src://tw/Bass");
              rig.dropCompanion(0);
              // The routes outlive the companion: the slots still name Bass, and only the lane
              // labels turn to missing.
              t.refreshLanes();
          },
          "0=DAW.L 1=DAW.R 2=Bass? 3=Bass.R?", "0:daw0 1:daw1 2:Bass#0 3:Bass#1", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TabRig rig;
        rig.seed(seedTree);
        auto& tab = rig.tab();
        c.script(rig, tab);
        EXPECT_EQ(c.lanes, rig.lanes());
        EXPECT_EQ(c.routes, rig.routes());
        EXPECT_EQ(c.mixes, mixes(tab));
        // Ignored drops must stay silent; a message is for moves that are refused.
        EXPECT_EQ(nullptr, rig.dialog());
        // The session's lane table follows the lanes.
        for (int i = 0; i < SourceComp::numLanes; ++i)
        {
            EXPECT_EQ(tab.laneComps[(size_t) i]->filePath, rig.session().channelFile[(size_t) i]) << i;
            EXPECT_EQ(tab.laneComps[(size_t) i]->filePath.isNotEmpty(), rig.session().channelHasFile[(size_t) i].load());
        }
    }
}

TEST(LaneOperations, MovesThatDoNotFitAreRefusedWithAMessage)
{
    struct Case
    {
        const char* what;
        std::function<void(SourceComp&)> setup;
        // The lane dragged from and the lane dropped on; either may be any lane of its pair.
        int from, to;
        juce::String title, text;
    };
    const Case cases[] = {
        { "the target lanes hold two files",
          [](auto& t) {
              t.dropOnLane(4, "m1.wav");
              t.dropOnLane(5, "m2.wav");
              // The stereo file needs both 4 and 5, which would displace m1.wav and m2.wav at
              // once.
              t.dropOnLane(10, "s1.wav");
          },
          10, 4, "Can't Move File", "The target lanes hold more than one file. Clear one of them first." },
        { "the displaced file would land on a third file",
          [](auto& t) {
              t.dropOnLane(2, "s1.wav");
              t.dropOnLane(4, "m1.wav");
              // The mono file from 5 would displace s1.wav, which needs the pair 4 and 5 in
              // exchange, but m1.wav still holds 4.
              t.dropOnLane(5, "m2.wav");
          },
          5, 2, "Can't Swap Files",
          "\"s1.wav\" doesn't fit on the lanes being vacated. Clear it first, or move it somewhere else." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TabRig rig;
        rig.seed(seedTree);
        auto& tab = rig.tab();
        c.setup(tab);
        const auto before = rig.lanes();
        tab.dropOnLane(c.to, "lane://" + juce::String(c.from));
        auto* d = rig.dialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(c.title, d->getTitleLabel().getText());
        EXPECT_EQ(c.text, d->getMessageLabel().getText());
        EXPECT_EQ(before, rig.lanes());
        d->dismiss();
        // Lets the message loop run after the dismissal, before the rig is destroyed at the end of
        // the pass.
        pwtest::runLoopFor(20);
    }
}

TEST(LaneOperations, ColoursStayWithTheirFile)
{
    TabRig rig;
    rig.seed(seedTree);
    auto& tab = rig.tab();
    const auto first = tab.getFileColour("a.wav");
    EXPECT_EQ(juce::Colour(0.0f, 0.7f, 0.9f, (juce::uint8) 255), first);
    // The result is not needed: the call uses up the second colour, so that "c.wav" below gets the
    // third.
    tab.getFileColour("b.wav");
    EXPECT_EQ(first, tab.getFileColour("a.wav"));
    // Hues step by 0.618034 and wrap at 1, in the order files are first asked for. The third file
    // has 2 x 0.618034 = 1.236068, so hue 0.236068.
    EXPECT_EQ(juce::Colour(std::fmod(2.0f * 0.618034f, 1.0f), 0.7f, 0.9f, (juce::uint8) 255), tab.getFileColour("c.wav"));
    tab.dropOnLane(4, "s1.wav");
    EXPECT_EQ(tab.laneComps[4]->waveColour, tab.laneComps[5]->waveColour);
}

TEST(LaneOperations, FreeLanesForOneAndTwoChannels)
{
    TabRig rig;
    rig.seed(seedTree);
    auto& tab = rig.tab();
    tab.dropOnLane(2, "s1.wav"); // DAW on 0 and 1, the file on 2 and 3
    // Routed lanes count as taken just like lanes with a file, so 0 to 3 are all out.
    EXPECT_EQ(4, tab.findFreeLane(2));
    EXPECT_EQ(4, tab.findFreeLane(1));
    EXPECT_EQ(4, tab.chooseLane(2, true));
    // With false the search for a free lane plays no part: lane 0 is chosen although the DAW input
    // is on it.
    EXPECT_EQ(0, tab.chooseLane(2, false));
    // Seventeen channels can never fit on sixteen lanes.
    EXPECT_EQ(-1, tab.findFreeLane(17));

    // Every even pair partly taken (one file may lie on several lanes): no pair is
    // free, one lane still is.
    for (int lane = 4; lane < 16; lane += 2)
        tab.dropOnLane(lane, "m1.wav");
    EXPECT_EQ(-1, tab.findFreeLane(2));
    // When no pair is free the choice falls back to lane 0, unlike findFreeLane, which reports -1.
    EXPECT_EQ(0, tab.chooseLane(2, true));
    EXPECT_EQ(5, tab.findFreeLane(1));
}

TEST(LaneOperations, WhileACaptureRunsTheLanesStayAsTheyWere)
{
    TabRig rig;
    rig.seed(seedTree);
    auto& tab = rig.tab();
    tab.dropOnLane(4, "s1.wav");
    // Armed before the capture starts, because arming is frozen along with the lanes while it
    // runs.
    tab.laneComps[0]->armed = true;
    rig.session().startCapture({ { "DAW", 2, 48000 } });
    // Taken after the start, so it is the state during the capture that each call below has to
    // leave alone.
    const auto before = rig.lanes() + " / " + rig.routes();

    tab.dropOnLane(8, "m1.wav");
    tab.dropOnLane(8, "src://daw");
    tab.dropOnLane(6, "lane://4");
    tab.clearLane(4);
    tab.clearLane(0);
    tab.toggleSourceArm(0);
    tab.toggleArmAll();
    tab.resetLanes();
    EXPECT_EQ(before, rig.lanes() + " / " + rig.routes());
    EXPECT_TRUE(tab.laneComps[0]->armed);
    rig.session().clearCaptures();
}
} // namespace
