// The lanes handed from one editor to the next (the "SourceComp" element of the
// session's editor state), the live lanes' mix saved with their routes in the
// processor state, and the tab's answers to the session's broadcasts.
#include "FakeAudioServer.h"
#include "TabTestSupport.h"
#include "ViewTestSupport.h"

#include <cmath>

namespace
{
using tabtest::TabRig;

// m.wav is mono, s.wav and t.wav are stereo, so the stored lanes can mix single lanes with pairs.
const juce::String seedTree = tabtest::file("m.wav", 1) + tabtest::file("s.wav", 2) + tabtest::file("t.wav", 2);

// Replaces the element the tab reads when it opens, so it has to be called before rig.tab().
void store(Session& session, const juce::String& xml)
{
    auto& top = session.getEditorState();
    // Runs from the end because removing a child shifts the indexes of those after it.
    for (int i = top.getNumChildElements(); --i >= 0;)
        if (top.getChildElement(i)->hasTagName("SourceComp"))
            top.removeChildElement(top.getChildElement(i), true);
    // The parent element owns its children, hence the release().
    top.addChildElement(juce::parseXML(xml).release());
}

// Lanes with a file or a mix: "i=file/channel:m s gain".
juce::String lanesWithMix(SourceComp& tab)
{
    juce::StringArray out;
    for (int i = 0; i < SourceComp::numLanes; ++i)
    {
        const auto& l = *tab.laneComps[(size_t) i];
        // Live sources are not listed as such: a lane with the DAW input and no mix is skipped, so
        // an untouched tab gives an empty string.
        if (l.filePath.isEmpty() && ! l.muted && ! l.soloed && l.gainDb == 0.0f)
            continue;
        // A lane with a mix but no file has nothing between "=" and the colon, as in "8=:20.0".
        juce::String s = juce::String(i) + "=" + (l.filePath.isNotEmpty() ? l.filePath + "/" + juce::String(l.fileChannel) : "");
        if (l.muted)
            s << ":m";
        if (l.soloed)
            s << ":s";
        // Takes the label's text rather than the number, so the check covers what the user reads:
        // a stored 2 shows as "2.0".
        if (l.gainDb != 0.0f)
            s << ":" << l.gainLabel.getText();
        out.add(s);
    }
    return out.joinIntoString(" ");
}

TEST(SourceState, StoredLanesComeBackInTheNextEditor)
{
    struct Case
    {
        const char* what;
        juce::String channels;
        juce::String lanes;
    };
    // A stereo file sits on an even lane and the one after it. A pair stored on 3 and 4 therefore
    // moves down to 2 and 3, and lane 3's solo goes to both while lane 4's mute is dropped. With
    // two elements for one lane the later replaces the earlier whole: lane 5 ends with a gain of 2
    // and without m.wav.
    const Case cases[] = {
        { "files with their mix", "<Channel index=\"0\" file=\"m.wav\" mute=\"1\"/><Channel index=\"4\" file=\"s.wav\" gainDb=\"-3.5\"/>"
                                  "<Channel index=\"5\" file=\"s.wav\" gainDb=\"-3.5\"/>",
          "0=m.wav/0:m 4=s.wav/0:-3.5 5=s.wav/1:-3.5" },
        { "a stereo file stored on 3 and 4 with 2 empty comes back on 2 and 3 with lane 3's mix",
          "<Channel index=\"3\" file=\"s.wav\" solo=\"1\"/><Channel index=\"4\" file=\"s.wav\" mute=\"yes\"/>",
          "2=s.wav/0:s 3=s.wav/1:s" },
        { "with lane 2 holding another file the stereo pair is dropped",
          "<Channel index=\"2\" file=\"m.wav\"/><Channel index=\"3\" file=\"s.wav\"/><Channel index=\"4\" file=\"s.wav\"/>",
          "2=m.wav/0" },
        { "on 13 and 14 it comes back on 12 and 13",
          "<Channel index=\"13\" file=\"t.wav\"/><Channel index=\"14\" file=\"t.wav\"/>", "12=t.wav/0 13=t.wav/1" },
        { "the later of two elements for one lane counts",
          "<Channel index=\"5\" file=\"m.wav\"/><Channel index=\"5\" gainDb=\"2\"/><Channel index=\"6\" file=\"m.wav\"/>",
          "5=:2.0 6=m.wav/0" },
        { "indexes 16, -1 and none are skipped; one without leading digits is lane 0",
          "<Channel index=\"16\" file=\"m.wav\"/><Channel index=\"-1\" file=\"m.wav\"/><Channel file=\"m.wav\"/>"
          "<Channel index=\"x7\" file=\"m.wav\"/><channel index=\"9\" file=\"m.wav\"/>",
          "0=m.wav/0" },
        { "a gain of 25 is 20 dB", "<Channel index=\"8\" gainDb=\"25\"/>", "8=:20.0" },
        { "a file the server does not hold stays away, the others come", "<Channel index=\"1\" file=\"gone.wav\"/><Channel index=\"9\" file=\"m.wav\"/>",
          "9=m.wav/0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TabRig rig;
        rig.seed(seedTree);
        // The outer tag is in lower case on purpose and is still found, whereas the lower-case
        // "channel" for index 9 in the cases above is ignored.
        store(rig.session(), "<sourcecomp playhead=\"0.5\">" + c.channels + "</sourcecomp>");
        auto& tab = rig.tab();
        // Holds for the case that names no file at all, and for the one where only some of the
        // files are missing.
        EXPECT_TRUE(tab.stateLoaded);
        EXPECT_EQ(c.lanes, lanesWithMix(tab));
        // The session keeps its own file name per lane, and restoring must bring it in step with
        // what the lanes show.
        for (int i = 0; i < SourceComp::numLanes; ++i)
            EXPECT_EQ(tab.laneComps[(size_t) i]->filePath, rig.session().channelFile[(size_t) i]);
    }
}

TEST(SourceState, WhatTheEditorStoresWhenItCloses)
{
    TabRig rig;
    rig.seed(seedTree);
    {
        auto& tab = rig.tab();
        tab.dropOnLane(4, "s.wav");
        tab.laneComps[7]->muted = true;
        tab.laneComps[8]->setGainDb(-6.0f);
        tab.playhead.loopStart = 0.25f;
        // Closing writes the element and ends this tab. The reference is confined to the block
        // because a later tab() call opens a new one.
        rig.closeTab();
    }
    const auto* stored = rig.session().getEditorState().getChildByName("SourceComp");
    ASSERT_NE(stored, nullptr);
    // Lanes in their default state are left out, and so are the DAW lanes 0 and 1. The file's
    // channel is not stored either; it follows from the position in the pair, as the /0 and /1 of
    // the reopened tab show.
    EXPECT_EQ(juce::String("<SourceComp playhead=\"0.0\" loop_start=\"0.25\" loop_end=\"0.0\"><Channel index=\"4\" "
                           "file=\"s.wav\"/><Channel index=\"5\" file=\"s.wav\"/><Channel index=\"7\" mute=\"1\"/><Channel "
                           "index=\"8\" gainDb=\"-6.0\"/></SourceComp>"),
              stored->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    EXPECT_EQ(1, [&] {
        int n = 0;
        for (auto* c : rig.session().getEditorState().getChildIterator())
            n += c->hasTagName("SourceComp") ? 1 : 0;
        return n;
    }());

    // In a plug-in build the playhead and loop are stored but never read back.
    auto& again = rig.tab();
    EXPECT_EQ(0.0f, again.playhead.loopStart);
    EXPECT_EQ(juce::String("4=s.wav/0 5=s.wav/1 7=:m 8=:-6.0"), lanesWithMix(again));
}

TEST(SourceState, WhenNoneOfTheStoredFilesIsOnTheServerTheElementStays)
{
    TabRig rig; // no tree yet: the session is not connected
    const juce::String element = "<SourceComp playhead=\"0.5\" loop_start=\"0.1\" loop_end=\"0.2\"><Channel index=\"3\" "
                                 "file=\"s.wav\" mute=\"1\"/></SourceComp>";
    // With no tree, s.wav cannot be found. Writing the lanes on closing would then lose its name,
    // so the element has to outlive this tab untouched.
    store(rig.session(), element);
    auto& tab = rig.tab();
    EXPECT_FALSE(tab.stateLoaded);
    EXPECT_EQ(juce::String("3=:m"), lanesWithMix(tab)); // the mix is applied all the same
    // A change that must not reach the element: if closing wrote the lanes, the mute="1" compared
    // below would be gone.
    tab.laneComps[3]->muted = false;
    rig.closeTab();
    const auto* stored = rig.session().getEditorState().getChildByName("SourceComp");
    ASSERT_NE(stored, nullptr);
    // The false makes the order of the attributes count as well.
    EXPECT_TRUE(juce::parseXML(element)->isEquivalentTo(stored, false));
}

TEST(SourceState, TheStandaloneProgramRestoresPlayheadAndLoop)
{
    // Declared before the rig because a JUCE processor takes its wrapper type when it is
    // constructed; it also outlives the rig.
    const tabtest::WrapperTypeScope standalone(juce::AudioProcessor::wrapperType_Standalone);
    TabRig rig;
    rig.seed(seedTree);
    store(rig.session(), "<SourceComp playhead=\"0.5\" loop_start=\"0.25\" loop_end=\"0.75\"><Channel index=\"0\" file=\"s.wav\"/>"
                         "<Channel index=\"1\" file=\"s.wav\"/></SourceComp>");
    auto& tab = rig.tab();
    // 0.5, 0.25 and 0.75 are exact in binary, so they survive the way through text and can be
    // compared without a tolerance.
    EXPECT_EQ(0.5f, tab.playhead.playhead);
    EXPECT_EQ(0.25f, tab.playhead.loopStart);
    EXPECT_EQ(0.75f, tab.playhead.loopEnd);
}

// Calls the tab's listener directly with the broadcast texts, so neither a capture nor a server is
// involved.
TEST(SourceState, SessionBroadcasts)
{
    TabRig rig;
    rig.seed(seedTree);
    auto& tab = rig.tab();
    tab.dropOnLane(4, "s.wav");
    tab.laneComps[6]->muted = true;
    tab.laneComps[0]->armed = tab.laneComps[1]->armed = true;
    // Filled by hand with the source, its file, the lanes it goes to and the ready flag. The
    // second source is there to show that only the named one is touched.
    tab.captureLoads.push_back({ "DAW", "DAW-1.wav", { 0, 1 }, false });
    tab.captureLoads.push_back({ "Bass", "CAP/Bass.wav", { 2 }, false });

    // A capture's end disarms its source's lanes and readies its loads, nothing else.
    tab.actionListenerCallback("capture finished:DAW");
    EXPECT_FALSE(tab.laneComps[0]->armed || tab.laneComps[1]->armed);
    EXPECT_TRUE(tab.captureLoads[0].ready);
    EXPECT_FALSE(tab.captureLoads[1].ready);
    EXPECT_EQ(juce::String("s.wav"), tab.laneComps[4]->filePath);

    // A lost connection empties the lanes' files, keeps mixes and routes.
    tab.actionListenerCallback("server disconnected");
    // The lanes are refreshed before they are read. s.wav is then gone from 4 and 5, and the DAW
    // input is still on 0 and 1.
    EXPECT_EQ(juce::String("0=DAW.L 1=DAW.R"), [&] {
        tab.refreshLanes();
        return rig.lanes();
    }());
    EXPECT_TRUE(tab.laneComps[6]->muted);
    EXPECT_FALSE(tab.playhead.isVisible());
    EXPECT_TRUE(tab.fileColours.empty());
    for (int i = 0; i < SourceComp::numLanes; ++i)
        EXPECT_FALSE(rig.session().channelHasFile[(size_t) i].load());
    rig.closeTab();
    const auto* stored = rig.session().getEditorState().getChildByName("SourceComp");
    ASSERT_NE(stored, nullptr);
    // The files were already off the lanes when the tab closed, so the mute on lane 6 is all that
    // is written.
    EXPECT_EQ(juce::String("<SourceComp playhead=\"0.0\" loop_start=\"0.0\" loop_end=\"0.0\"><Channel index=\"6\" mute=\"1\"/></SourceComp>"),
              stored->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
}

juce::MemoryBlock saved(MainProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// A saved state as the code before the mix was kept wrote it: slots without mix.
juce::MemoryBlock withoutRouteMixes(const juce::MemoryBlock& state)
{
    // Unpacks the state to XML and packs it again after the change; a state that cannot be read
    // gives an empty block.
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    juce::MemoryBlock out;
    if (xml == nullptr)
        return out;
    // A slot carries only the attributes its mix needs; removing one that is absent does nothing.
    if (auto* routing = xml->getChildByName("twRouting"))
        for (auto* slot : routing->getChildIterator())
            for (const char* name : { "mute", "solo", "gainDb" })
                slot->removeAttribute(name);
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return out;
}

// The saved routing as text.
juce::String routingOf(const juce::MemoryBlock& state)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    // An unreadable state and one without routing both give an empty string. The fixed text at the
    // end of the test makes sure that the state it works with has routing.
    const auto* routing = xml != nullptr ? xml->getChildByName("twRouting") : nullptr;
    return routing != nullptr ? routing->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()) : juce::String();
}

// A server that lists its files as soon as it grants access, so a client's tree fills without
// further requests. Files and grant are set before start(), so the first client already finds
// them.
std::unique_ptr<pwtest::FakeAudioServer> serverWithKick()
{
    auto server = std::make_unique<pwtest::FakeAudioServer>();
    server->setGrant(pwtest::FakeAudioServer::demoUnits(), pwtest::FakeAudioServer::demoChains(),
                     pwtest::FakeAudioServer::demoServerName());
    server->files().setListOnGrant(true);
    pwtest::FakeFileStore::Audio kick;
    kick.channels = 1;
    kick.bits = 24;
    kick.sampleRate = 48000;
    // 4800 samples at 48000 Hz are a tenth of a second of mono audio.
    kick.words.assign(4800, 100000);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(server->files().addFile("Kick.wav", kick));
    EXPECT_TRUE(server->start());
    return server;
}

// The first block sets a mix through the controls and saves the processor state. Each case then
// loads that state into a new rig, connects it to a fake server and compares the lanes, the gains
// the server received and the routing saved again.
TEST(SourceState, TheLiveLanesKeepTheirMixPastARestartAndTheServerGetsIt)
{
    // The DAW input at -3 dB (typed into lane 0's gain), a companion lane muted and a
    // file lane muted at +6 dB (clicks on the mute buttons).
    juce::MemoryBlock state;
    {
        TabRig rig;
        rig.seed(tabtest::file("Kick.wav", 1));
        const auto bass = rig.addCompanion("Bass", 1);
        auto& tab = rig.tab();
        tab.dropOnLane(2, "src://tw/" + bass);
        tab.dropOnLane(4, "Kick.wav");
        // Clicks where layoutControls() places the mute button instead of setting the flag, so
        // that what a real click sets off runs too.
        const auto clickMute = [&](int lane) {
            auto& l = *tab.laneComps[(size_t) lane];
            juce::Rectangle<int> mute, solo, knob, gain;
            l.layoutControls(mute, solo, knob, gain);
            l.mouseDown(viewtest::mouseEvent(l, mute.getCentre()));
            l.mouseUp(viewtest::mouseEvent(l, mute.getCentre()));
        };
        // The gain belongs to the source: typed on lane 0, it has to appear on lane 1 as well,
        // since both carry the DAW input.
        tab.laneComps[0]->gainLabel.setText("-3", juce::sendNotificationSync);
        clickMute(2);
        clickMute(4);
        tab.laneComps[4]->gainLabel.setText("6", juce::sendNotificationSync);
        ASSERT_EQ(juce::String("0=:-3.0 1=:-3.0 2=:m 4=Kick.wav/0:m:6.0"), lanesWithMix(tab));
        state = saved(rig.processor); // with the editor open, as hosts save
    }

    // The gains the server should hold, one per lane: -3 dB is a factor of about 0.708 on 0 and 1,
    // the muted lane 2 is 0. Lane 4 stays at 1, because its file and mix are not restored.
    std::vector<float> mixed(16, 1.0f);
    mixed[0] = mixed[1] = std::pow(10.0f, -3.0f / 20.0f);
    mixed[2] = 0.0f;

    struct Case
    {
        const char* what;
        bool oldState;         // written before the mix was kept with the routes
        bool editorBeforeLink; // the tab exists when the connection comes up
    };
    const Case cases[] = {
        { "editor opened, then connected", false, true },
        { "connected, then the editor opened", false, false },
        { "an older state loads as before: routes without mix", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto given = c.oldState ? withoutRouteMixes(state) : state;
        auto server = serverWithKick();
        TabRig rig;
        rig.processor.setStateInformation(given.getData(), (int) given.getSize());
        // Opening the tab here or only after the link is up covers both orders; the gains must
        // reach the server either way.
        if (c.editorBeforeLink)
            rig.tab();
        ASSERT_TRUE(rig.session().connectToSocket("127.0.0.1", server->port(), 5000));
        ASSERT_TRUE(pwtest::runLoopUntil(
            [&] { return rig.session().connectionState.load() == 2 && rig.files().getTree().isValid(); }, 20000));
        auto& tab = rig.tab();
        // The gains arrive on their own some time after the connection, so wait until the server
        // has a full set of 16 before comparing.
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return server->lanes().gains().size() == 16; }, 10000));

        tab.refreshLanes();
        // The server does hold Kick.wav, so lane 4 is not empty for want of the file. Bass has no
        // companion in this rig: its route is kept and marked with "?".
        EXPECT_EQ(juce::String("0=DAW.L 1=DAW.R 2=Bass?"), rig.lanes()) << "the file lane does not come back";
        EXPECT_EQ(juce::String(c.oldState ? "" : "0=:-3.0 1=:-3.0 2=:m"), lanesWithMix(tab));
        // An older state has no mix to send, so each of the 16 gains must be 1.
        EXPECT_EQ(c.oldState ? std::vector<float>(16, 1.0f) : mixed, server->lanes().gains());
        EXPECT_TRUE(server->lanes().problems().isEmpty()) << server->lanes().problems().joinIntoString("\n");

        // Saved again as it now holds.
        EXPECT_EQ(routingOf(given), routingOf(saved(rig.processor)));
    }
    // Only values that differ from the default are written: no mute on the DAW slots, no gain on
    // Bass. The muted file lane 4 has no slot.
    EXPECT_EQ(juce::String("<twRouting><slot serverChan=\"0\" type=\"DAW_INPUT\" dawIdx=\"0\" gainDb=\"-3.0\"/>"
                           "<slot serverChan=\"1\" type=\"DAW_INPUT\" dawIdx=\"1\" gainDb=\"-3.0\"/>"
                           "<slot serverChan=\"2\" type=\"TW_SOURCE\" twName=\"Bass\" twChanIdx=\"0\" mute=\"1\"/></twRouting>"),
              routingOf(state));
}
} // namespace
