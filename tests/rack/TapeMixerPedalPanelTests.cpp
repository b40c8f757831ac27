// The panels with behaviour of their own among the large units: the TELE_M15 tape
// machine (its transport sent directly, state table, counters, status line, reels; and
// against the fake audio server's tape model), the RND_SUM summing mixer (channel names,
// greedy pairs, pans, the title's selectors) and the PDL1 pedal board (pages and push
// buttons). What every table must fit is PanelTests' case per table.
#include "EmbeddedFonts.h"
#include "PDL1.h"
#include "PanelFactory.h"
#include "RND_SUM.h"
#include "RackTestSupport.h"
#include "SessionTestSupport.h"
#include "TELE_M15.h"

#include <gtest/gtest.h>

#include <set>

using racktest::RecordingSession;

namespace
{
void setControl(const ControlMgr::ParameterList& list, int k, float value)
{
    auto* p = list.at((size_t) k);
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

std::set<int> sentIndices(const RecordingSession& s)
{
    std::set<int> out;
    for (const auto& c : s.controls)
        out.insert(c.index);
    return out;
}

struct Tape
{
    Tape() : unit(racktest::makeUnit("TELE_M15", "TELE_M15_1", 7, 4)), panel(s, unit, s.list("TELE_M15_1"))
    {
        panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());
    }
    // Meter readings: position, tape end, state (the end time is the tape end - 90).
    void show(double position, double tapeEnd, double state)
    {
        unit->setMeter(0, position);
        unit->setMeter(1, tapeEnd);
        unit->setMeter(3, state);
        panel.updateMeters();
    }
    int lit() const
    {
        int which = -1, count = 0;
        for (auto t : { TELE_M15::wind, TELE_M15::recPlay, TELE_M15::stop })
            if (panel.transportButton(t).getToggleState())
                which = t, ++count;
        return count == 1 ? which : -1 - count;
    }
    bool enabled(TELE_M15::Transport t) const { return panel.transportButton(t).isEnabled(); }

    RecordingSession s;
    std::shared_ptr<Equip> unit;
    TELE_M15 panel;
};
} // namespace

TEST(TapeMachine, StateTableLightsEnablesAndRunsTheReels)
{
    struct Case
    {
        int state;
        int lit;
        bool wind, play, stop, reels;
    };
    // Position 300 s: past the Wind threshold, so Wind follows the table alone.
    const Case cases[] = {
        { 1, TELE_M15::recPlay, true, true, true, true },
        { 0, TELE_M15::stop, true, true, true, false },
        { 2, TELE_M15::wind, false, false, false, false },
        { 1, TELE_M15::recPlay, true, true, true, true },
        { 3, TELE_M15::wind, false, false, true, false },
        { 0, TELE_M15::stop, true, true, true, false },
    };
    Tape t;
    for (const auto& c : cases)
    {
        SCOPED_TRACE("state " + juce::String(c.state));
        t.show(300, 1890, c.state);
        EXPECT_EQ(t.lit(), c.lit);
        EXPECT_EQ(t.enabled(TELE_M15::wind), c.wind);
        EXPECT_EQ(t.enabled(TELE_M15::recPlay), c.play);
        EXPECT_EQ(t.enabled(TELE_M15::stop), c.stop);
        EXPECT_EQ(t.panel.isTimerRunning(TELE_M15::reelTimer), c.reels);
        EXPECT_EQ(t.panel.getLastState(), c.state);
    }

    // A state outside 0..3 is kept as the last one but changes nothing else; the lamps
    // follow the server again at its next change, also after a click lit another one.
    t.show(300, 1890, 7);
    EXPECT_EQ(t.panel.getLastState(), 7);
    EXPECT_EQ(t.lit(), TELE_M15::stop);
    t.panel.transportButton(TELE_M15::recPlay).triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return t.lit() == TELE_M15::recPlay; }, 20000));
    t.show(300, 1890, 7);
    EXPECT_EQ(t.lit(), TELE_M15::recPlay) << "no change of state, the click's lamp stays";
    t.show(300, 1890, 0);
    EXPECT_EQ(t.lit(), TELE_M15::stop);
}

TEST(TapeMachine, TheFirstUpdateAppliesStoppedEvenFromAnEmptyMeterList)
{
    RecordingSession s;
    TELE_M15 panel(s, racktest::makeUnit("TELE_M15", "TELE_M15_1", 7, 0), s.list("TELE_M15_1"));
    EXPECT_EQ(panel.getLastState(), -1);
    for (auto t : { TELE_M15::wind, TELE_M15::recPlay, TELE_M15::stop })
        EXPECT_FALSE(panel.transportButton(t).getToggleState()) << "dark until the first update";
    panel.updateMeters();
    EXPECT_EQ(panel.getLastState(), 0);
    EXPECT_TRUE(panel.transportButton(TELE_M15::stop).getToggleState());
    EXPECT_FALSE(panel.transportButton(TELE_M15::wind).isEnabled()) << "position 0 is below the threshold";
    EXPECT_TRUE(panel.transportButton(TELE_M15::recPlay).isEnabled());
    EXPECT_TRUE(panel.transportButton(TELE_M15::stop).isEnabled());
    EXPECT_EQ(panel.positionCounterLabel().getText(), "00:00:00");
    EXPECT_EQ(panel.endCounterLabel().getText(), "00:-1:-30");
    EXPECT_EQ(panel.statusLabel().getText(), "Tape remaining: 0 seconds");
}

TEST(TapeMachine, WindNeedsMoreThan240SecondsWhileStoppedOrRunning)
{
    struct Case
    {
        double position;
        int state;
        bool wind;
    };
    const Case cases[] = {
        { 240, 0, false }, { 241, 0, true },  { 240, 1, false }, { 241, 1, true },
        { 240.9, 0, false }, { 1000, 0, true }, { 239, 1, false },
        // Rewinding and winding: the table decides, whatever the position.
        { 1000, 2, false }, { 1000, 3, false }, { 100, 3, false },
    };
    Tape t;
    for (const auto& c : cases)
    {
        t.show(c.position, 1890, c.state);
        EXPECT_EQ(t.enabled(TELE_M15::wind), c.wind) << "position " << c.position << " state " << c.state;
    }
}

TEST(TapeMachine, StatusTexts)
{
    struct Case
    {
        double position, tapeEnd;
        int state;
        const char* text;
    };
    // Tape end 1890: end time 1800, the countdown from 1200 on.
    const Case cases[] = {
        { 1200, 1890, 1, "Auto-rewind will occur in 600 seconds" },
        { 1199, 1890, 1, "" },
        { 1200, 1890, 0, "Tape remaining: 600 seconds" },
        { 1199, 1890, 0, "" },
        { 1799, 1890, 1, "Auto-rewind will occur in 1 seconds" },
        { 1800, 1890, 1, "Auto-rewind will occur in 0 seconds" },
        { 1850, 1890, 1, "Auto-rewind will occur in 0 seconds" },
        { 1850, 1890, 0, "Tape remaining: 0 seconds" },
        { 5, 1890, 2, "Auto-rewind in progress, please wait..." },
        { 1500, 1890, 2, "Auto-rewind in progress, please wait..." },
        { 1500, 1890, 3, "" },
        { 1500, 1890, 9, "" },
        // Readings are whole seconds, truncated toward zero.
        { 1199.99, 1890, 0, "" },
        { 1200.5, 1890.9, 1, "Auto-rewind will occur in 600 seconds" },
    };
    Tape t;
    for (const auto& c : cases)
    {
        t.show(c.position, c.tapeEnd, c.state);
        EXPECT_EQ(t.panel.statusLabel().getText(), juce::String(c.text))
            << "position " << c.position << " state " << c.state;
    }
}

TEST(TapeMachine, CountersShowHoursMinutesAndSeconds)
{
    struct Case
    {
        juce::int64 seconds;
        const char* text;
    };
    const Case cases[] = {
        { 0, "00:00:00" },       { 59, "00:00:59" },       { 60, "00:01:00" },   { 3599, "00:59:59" },
        { 3600, "01:00:00" },    { 3725, "01:02:05" },     { 359999, "99:59:59" }, { 360000, "100:00:00" },
        { -90, "00:-1:-30" },    { -3725, "-1:-2:-5" },    { -1, "00:00:-1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(TELE_M15::counterText(c.seconds), juce::String(c.text)) << c.seconds;

    Tape t;
    t.show(3725.9, 1890, 0);
    EXPECT_EQ(t.panel.positionCounterLabel().getText(), "01:02:05");
    EXPECT_EQ(t.panel.endCounterLabel().getText(), "00:30:00");
    t.show(-0.5, 1e12, 0);
    EXPECT_EQ(t.panel.positionCounterLabel().getText(), "00:00:00") << "truncated toward zero";
    EXPECT_EQ(t.panel.endCounterLabel().getText(), TELE_M15::counterText(2147483647LL - 90)) << "kept within an int";

    // The counters draw with the embedded seven-segment face, the status line does not.
    const auto segments = getEmbeddedSevenSegment();
    ASSERT_NE(segments, nullptr);
    EXPECT_EQ(t.panel.positionCounterLabel().getFont().getTypefacePtr(), segments);
    EXPECT_EQ(t.panel.endCounterLabel().getFont().getTypefacePtr(), segments);
    EXPECT_NE(t.panel.statusLabel().getFont().getTypefacePtr(), segments);
    EXPECT_EQ(t.panel.positionCounterLabel().findColour(juce::Label::textColourId), juce::Colour(0xffff4848));
    EXPECT_EQ(t.panel.statusLabel().findColour(juce::Label::textColourId), juce::Colour(0xffb60000));
}

TEST(TapeMachine, ReelsTurnOnceIn59TicksHalfATurnApart)
{
    Tape t;
    std::set<float> leftPhases;
    std::vector<float> left, right;
    for (int tick = 0; tick < 59; ++tick)
    {
        left.push_back(t.panel.reelPhase(true));
        right.push_back(t.panel.reelPhase(false));
        leftPhases.insert(t.panel.reelPhase(true));
        t.panel.timerCallback(TELE_M15::reelTimer);
        if (tick == 0)
        {
            EXPECT_EQ(t.panel.reel(true).getFrame(), 1) << "1/60 of 89 frames";
            EXPECT_EQ(t.panel.reel(false).getFrame(), 46) << "31/60 of 89 frames";
        }
    }
    EXPECT_EQ(leftPhases.size(), 59u);
    EXPECT_EQ(t.panel.reelPhase(true), 0.0f) << "a turn is 59 ticks";
    EXPECT_NEAR(t.panel.reelPhase(false), 0.5f, 1e-5f);
    EXPECT_EQ(*std::max_element(left.begin(), left.end()), left[58]);
    EXPECT_LT(left[58], 0.98f);
    // The right reel is 30 ticks ahead of the left one.
    for (int tick = 0; tick < 59; ++tick)
        EXPECT_NEAR(right[(size_t) tick], left[(size_t) ((tick + 30) % 59)], 1e-5f) << tick;

    // The reel timer runs while the tape runs; stopped, the reels keep their phase.
    t.show(300, 1890, 1);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return t.panel.reelPhase(true) > 0.0f; }, 20000));
    t.show(300, 1890, 0);
    const auto kept = t.panel.reelPhase(true);
    EXPECT_FALSE(t.panel.isTimerRunning(TELE_M15::reelTimer));
    EXPECT_GT(kept, 0.0f);
}

TEST(TapeMachine, APressIsSentAtOnceAndLightsItsButtonOnlyWhenSent)
{
    Tape t;
    const auto& list = t.s.list("TELE_M15_1");
    std::vector<float> before;
    for (auto* p : list)
        before.push_back(p->getValue());
    t.show(300, 1890, 0);
    // The fader's window from its construction closes first.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! t.panel.isTimerRunning(ControlMgr::batchTimer); }, 20000));
    t.s.controls.clear();
    for (auto which : { TELE_M15::recPlay, TELE_M15::wind, TELE_M15::stop })
    {
        t.s.controls.clear();
        t.panel.buttonClicked(&t.panel.transportButton(which));
        ASSERT_EQ(t.s.controls.size(), 1u);
        EXPECT_EQ(t.s.controls[0].equipId, 7);
        EXPECT_EQ(t.s.controls[0].index, (int) which);
        EXPECT_EQ(t.s.controls[0].value, 1.0);
        EXPECT_EQ(t.lit(), (int) which);
    }
    for (size_t k = 0; k < list.size(); ++k)
        EXPECT_EQ(list[k]->getValue(), before[k]) << "the host parameters are not touched: " << k;
    EXPECT_FALSE(t.panel.isTimerRunning(ControlMgr::batchTimer));

    // A press the session refuses leaves the lamps as they were, and says so.
    t.s.refuseSends = true;
    t.panel.buttonClicked(&t.panel.transportButton(TELE_M15::recPlay));
    EXPECT_EQ(t.lit(), (int) TELE_M15::stop);
    EXPECT_TRUE(t.s.logLines.joinIntoString("\n").contains("control 1 not sent: send, queue full"));
    t.s.refuseSends = false;

    // A click through the button itself goes the same way.
    t.s.controls.clear();
    t.panel.transportButton(TELE_M15::recPlay).triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! t.s.controls.empty(); }, 20000));
    EXPECT_EQ(t.s.controls[0].index, (int) TELE_M15::recPlay);
    EXPECT_EQ(t.lit(), (int) TELE_M15::recPlay);
}

TEST(TapeMachine, AutomationOfTheTransportSendsNothingInputGainIsBatched)
{
    Tape t;
    const auto& list = t.s.list("TELE_M15_1");
    for (int k : { 0, 1, 2 })
        EXPECT_FALSE(t.panel.isSentInState(k));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! t.panel.isTimerRunning(ControlMgr::batchTimer); }, 20000));
    t.s.controls.clear();
    setControl(list, 0, 1.0f);
    setControl(list, 1, 1.0f);
    setControl(list, 2, 0.0f);
    EXPECT_FALSE(t.panel.isTimerRunning(ControlMgr::batchTimer)) << "no batch for the transport";
    setControl(list, 3, 0.25f);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! t.s.controls.empty(); }, 20000));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! t.panel.isTimerRunning(ControlMgr::batchTimer); }, 20000));
    EXPECT_EQ(sentIndices(t.s), std::set<int> { 3 });
    EXPECT_FLOAT_EQ((float) t.s.controls.back().value, 0.25f);
    for (auto which : { TELE_M15::wind, TELE_M15::recPlay, TELE_M15::stop })
        EXPECT_FALSE(t.panel.transportButton(which).getToggleState()) << "the lamps show the machine, not the parameters";
}

// A restored slot or a preset brings Input Gain to the unit in one CONTROLS message; the
// transport keys are neither set nor sent (a load never winds, plays or stops the tape),
// but they are still saved.
TEST(TapeMachine, AStateLoadSendsEverythingButTheTransport)
{
    Tape t;
    const auto& list = t.s.list("TELE_M15_1");
    std::vector<float> transport;
    for (int k : { 0, 1, 2 })
        transport.push_back(list[(size_t) k]->getValue());
    juce::XmlElement state("SLOT");
    for (int k : { 0, 1, 2, 3 })
    {
        auto* child = state.createNewChildElement("PARAM");
        child->setAttribute("id", k);
        child->setAttribute("value", k == 2 ? 0.0 : 0.8);
    }
    t.panel.loadState(&state);
    ASSERT_EQ(t.s.messages.size(), 1u);
    ASSERT_EQ(t.s.messages[0]->id(), ClientAudio::msg_base::CONTROLS);
    const auto& controls = t.s.messages[0]->controls();
    EXPECT_EQ(controls.equip_id(), 7u);
    ASSERT_EQ(controls.controls_size(), 1);
    EXPECT_EQ(controls.controls(0).index(), 3u);
    EXPECT_FLOAT_EQ(controls.controls(0).value(), 0.8f);
    for (int k : { 0, 1, 2 })
        EXPECT_EQ(list[(size_t) k]->getValue(), transport[(size_t) k]) << k;
    EXPECT_FLOAT_EQ(list[3]->getValue(), 0.8f);

    // A new slot announces its current Input Gain the same way.
    t.s.messages.clear();
    t.panel.loadState(nullptr);
    ASSERT_EQ(t.s.messages.size(), 1u);
    ASSERT_EQ(t.s.messages[0]->controls().controls_size(), 1);
    EXPECT_EQ(t.s.messages[0]->controls().controls(0).index(), 3u);

    juce::XmlElement saved("SLOT");
    t.panel.saveState(&saved);
    EXPECT_EQ(saved.getNumChildElements(), 4);
    EXPECT_TRUE(t.s.controls.empty());
}

// The fake audio server's tape model drives the panel: a press winds, plays or stops
// the tape, its readings come back as INDICATOR and light the buttons, run the reels and
// count the tape; a load sends the unit Input Gain alone, which it accepts.
TEST(TapeMachine, DrivenByTheFakeServersTapeMachine)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    const auto rack = pwtest::FakeAudioServer::fullRack();
    racktest::LoggedInSession live(rack, "Tape Test Server");
    ASSERT_TRUE(live.connected);
    auto& server = live.server;
    int id = -1;
    for (const auto& info : rack)
        if (info.model() == "TELE_M15")
            id = (int) info.equip_id();
    ASSERT_GE(id, 0);
    auto unit = live.session().findEquip(id);
    ASSERT_NE(unit, nullptr);
    auto made = panelfactory::createSlotPanel(live.session(), live.session(), unit);
    auto* panel = dynamic_cast<TELE_M15*>(made.get());
    ASSERT_NE(panel, nullptr);

    // The tape's readings, passed on as the server's INDICATOR messages.
    auto forward = [&] {
        const auto readings = server.tapeReadings(id);
        for (int m : { 0, 1, 3 })
            if ((size_t) m < readings.size() && ! server.sendIndicator(id, m, readings[(size_t) m]))
                return false;
        return true;
    };
    auto reaches = [&](int state) {
        return pwtest::runLoopUntil([&] {
            if (! forward())
                return false;
            panel->updateMeters();
            return panel->getLastState() == state && unit->getMeter(3) == state;
        }, 30000);
    };
    ASSERT_TRUE(reaches(0));
    EXPECT_TRUE(panel->transportButton(TELE_M15::stop).getToggleState());
    EXPECT_FALSE(panel->transportButton(TELE_M15::wind).isEnabled());

    panel->transportButton(TELE_M15::recPlay).triggerClick();
    ASSERT_TRUE(reaches(1)) << "the tape runs";
    EXPECT_TRUE(panel->transportButton(TELE_M15::recPlay).getToggleState());
    EXPECT_TRUE(panel->isTimerRunning(TELE_M15::reelTimer));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return panel->reelPhase(true) > 0.0f; }, 30000));
    EXPECT_EQ(panel->endCounterLabel().getText(), "00:30:00");

    panel->transportButton(TELE_M15::stop).triggerClick();
    ASSERT_TRUE(reaches(0)) << "the tape stops";
    EXPECT_FALSE(panel->isTimerRunning(TELE_M15::reelTimer));

    std::set<int> pressed;
    for (const auto& m : server.received(ClientAudio::msg_base::SET_CONTROL))
        if ((int) m.message->set_control().equip_id() == id && m.message->set_control().index() < 3)
        {
            pressed.insert((int) m.message->set_control().index());
            EXPECT_EQ(m.message->set_control().value(), 1.0f);
        }
    EXPECT_EQ(pressed, (std::set<int> { 1, 2 })) << "the presses; Input Gain goes its own way";

    server.clearReceived();
    panel->loadState(nullptr);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! server.received(ClientAudio::msg_base::CONTROLS).empty(); }, 30000));
    const auto loads = server.received(ClientAudio::msg_base::CONTROLS);
    ASSERT_EQ(loads.size(), 1u);
    const auto& controls = loads[0].message->controls();
    ASSERT_EQ(controls.controls_size(), 1);
    EXPECT_EQ(controls.controls(0).index(), 3u);
    EXPECT_TRUE(server.unitRefusals().isEmpty()) << server.unitRefusals().joinIntoString("\n");
    EXPECT_EQ(server.tapeReadings(id).at(3), 0.0) << "a load never moves the tape";
}

namespace
{
struct Mixer
{
    Mixer() { make(); }
    void make()
    {
        panel = std::make_unique<RND_SUM>(s, racktest::makeUnit("RND_SUM", "RND_SUM_1"), link.get(), midSide.get(),
                                          s.list("RND_SUM_1"));
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    }
    void names(std::initializer_list<const char*> list)
    {
        s.channelNames.clear();
        for (auto* n : list)
            s.channelNames.add(n);
    }
    float panOf(int channel) const { return (float) panel->pan(channel).getValue(); }
    // The pairs as "1-2 5-6" (channels from 1).
    juce::String pairs() const
    {
        juce::StringArray out;
        for (const auto& p : panel->getSliderPairs())
            for (int c = 0; c < RND_SUM::channels; ++c)
                if (p.first == &panel->level(c))
                    for (int d = 0; d < RND_SUM::channels; ++d)
                        if (p.second == &panel->level(d))
                            out.add(juce::String(c + 1) + "-" + juce::String(d + 1));
        return out.joinIntoString(" ");
    }
    // Lets the asynchronous pan changes land (their parameters follow).
    void settle() { pwtest::runLoopUntil([] { return false; }, 50); }

    RecordingSession s;
    std::unique_ptr<juce::ComboBox> link = std::make_unique<juce::ComboBox>(),
                                    midSide = std::make_unique<juce::ComboBox>();
    std::unique_ptr<RND_SUM> panel;
};
} // namespace

TEST(SummingMixer, DisplayTexts)
{
    struct Case
    {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        { "", "" },
        { "DAW", "DAW" },
        { "Folder/take.wav", "take.wav" },
        { "a/b/c/Vocals 2.wav", "Vocals 2.w..." },
        { "abcdefghij", "abcdefghij" },
        { "abcdefghijk", "abcdefghij..." },
        { "folder/abcdefghij", "abcdefghij" },
        { "dir/", "dir/" },
        { "a/longer/path/", "a/longer/p..." },
        { "/", "/" },
        { "/x", "x" },
        { "Überschrift über alles", "Überschrif..." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RND_SUM::displayText(juce::CharPointer_UTF8(c.name)), juce::String(juce::CharPointer_UTF8(c.shown)))
            << c.name;
}

TEST(SummingMixer, GreedyPairsOfEqualNeighbours)
{
    struct Case
    {
        std::vector<const char*> names;
        std::vector<int> starts;
    };
    const Case cases[] = {
        { {}, {} },
        { { "A", "A" }, { 0 } },
        { { "A", "A", "A" }, { 0 } },
        { { "A", "A", "A", "A" }, { 0, 2 } },
        { { "", "B", "B" }, { 1 } },
        { { "", "", "", "" }, {} },
        { { "A", "B", "A", "B" }, {} },
        { { "A", "a" }, {} },
        { { "A", "A", "B", "B", "B", "C", "C" }, { 0, 2, 5 } },
        { { "", "", "", "", "", "", "", "", "", "", "", "", "", "", "Z", "Z" }, { 14 } },
        { { "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "Z", "Z" }, {} }, // beyond channel 16
    };
    for (const auto& c : cases)
    {
        juce::StringArray names;
        for (auto* n : c.names)
            names.add(n);
        EXPECT_EQ(RND_SUM::pairStarts(names), c.starts) << names.joinIntoString("|");
    }
}

TEST(SummingMixer, NamesMakePairsPansAndShowTheLinkSelector)
{
    Mixer m;
    m.link->setVisible(true);
    m.midSide->setVisible(true);
    m.panel->resized();
    EXPECT_FALSE(m.midSide->isVisible()) << "the mixer hides Mid/Side";
    EXPECT_TRUE(m.panel->isTimerRunning(RND_SUM::namesTimer));

    // The first tick finds no names: nothing pairs, the selector keeps its state.
    m.panel->updateNames();
    EXPECT_EQ(m.pairs(), "");
    EXPECT_TRUE(m.link->isVisible());

    // Names arrive while the panel runs: 1 and 2 pair and take the ends of the pan range;
    // of 5, 6 and 7, only 5 and 6 pair.
    for (int c : { 1, 2, 5, 6, 7 })
        m.panel->pan(c).setValue(0.3, juce::sendNotificationSync);
    m.link->setEnabled(false);
    m.names({ "DAW", "Folder/take.wav", "Folder/take.wav", "", "", "Bass", "Bass", "Bass" });
    m.panel->updateNames();
    m.settle();
    EXPECT_EQ(m.pairs(), "2-3 6-7");
    EXPECT_EQ(m.panel->nameLabel(1).getText(), "take.wav");
    EXPECT_EQ(m.panel->nameLabel(1).getTooltip(), "Folder/take.wav");
    EXPECT_EQ(m.panel->nameLabel(0).getText(), "DAW");
    EXPECT_EQ(m.panel->nameLabel(15).getText(), "");
    EXPECT_NEAR(m.panOf(1), 0.0f, 1e-6f);
    EXPECT_NEAR(m.panOf(2), 1.0f, 1e-6f);
    EXPECT_NEAR(m.panOf(5), 0.0f, 1e-6f);
    EXPECT_NEAR(m.panOf(6), 1.0f, 1e-6f);
    EXPECT_NEAR(m.panOf(7), 0.3f, 1e-6f) << "the third Bass stays unpaired and untouched";
    const auto& list = m.s.list("RND_SUM_1");
    EXPECT_EQ(list[6]->getValue(), 0.0f) << "Ch2 Pan's parameter follows";
    EXPECT_EQ(list[10]->getValue(), 1.0f) << "Ch3 Pan's parameter follows";
    EXPECT_TRUE(m.link->isVisible());
    EXPECT_TRUE(m.link->isEnabled());

    // The pairs couple the Level knobs under the title's link mode.
    m.panel->setLinkMode(EquipComp::linkAbsolute);
    m.panel->level(1).setValue(0.2, juce::sendNotificationSync);
    m.settle();
    EXPECT_NEAR(m.panel->level(2).getValue(), 0.2, 1e-6);

    // A tick without a change leaves the pans the user moved.
    m.panel->pan(1).setValue(0.4, juce::sendNotificationSync);
    m.panel->updateNames();
    m.settle();
    EXPECT_NEAR(m.panOf(1), 0.4f, 1e-6f);

    // A new pair sets its pans; the pair that stays keeps the user's.
    m.names({ "DAW", "Folder/take.wav", "Folder/take.wav", "", "", "Bass", "Bass", "Bass", "", "", "", "", "", "", "Kick",
              "Kick" });
    m.panel->updateNames();
    m.settle();
    EXPECT_EQ(m.pairs(), "2-3 6-7 15-16");
    EXPECT_NEAR(m.panOf(1), 0.4f, 1e-6f);
    EXPECT_NEAR(m.panOf(14), 0.0f, 1e-6f);
    EXPECT_NEAR(m.panOf(15), 1.0f, 1e-6f);

    // No pair left: the selector goes, the old pairs couple nothing.
    m.names({ "A", "B", "C" });
    m.panel->updateNames();
    EXPECT_EQ(m.pairs(), "");
    EXPECT_FALSE(m.link->isVisible());
    const auto other = m.panel->level(2).getValue();
    m.panel->level(1).setValue(0.9, juce::sendNotificationSync);
    m.settle();
    EXPECT_EQ(m.panel->level(2).getValue(), other);
}

// The session's names are there before the panel (a restored rack): the first tick's
// pairs keep the pans the restore brought, and so do the pairs found after a preset load.
TEST(SummingMixer, PansKeptAfterARestore)
{
    Mixer m;
    m.names({ "Song/Left.wav", "Song/Left.wav", "Keys", "Keys" });
    m.panel.reset();
    m.make();
    juce::XmlElement state("SLOT");
    for (auto [k, v] : { std::pair<int, double> { 2, 0.3 }, { 6, 0.7 }, { 10, 0.45 }, { 14, 0.55 } })
    {
        auto* child = state.createNewChildElement("PARAM");
        child->setAttribute("id", k);
        child->setAttribute("value", v);
    }
    m.panel->loadState(&state);
    m.panel->updateNames();
    m.settle();
    EXPECT_EQ(m.pairs(), "1-2 3-4");
    EXPECT_FLOAT_EQ(m.panOf(0), 0.3f);
    EXPECT_FLOAT_EQ(m.panOf(1), 0.7f);
    EXPECT_FLOAT_EQ(m.panOf(2), 0.45f);
    EXPECT_FLOAT_EQ(m.panOf(3), 0.55f);
    EXPECT_TRUE(m.link->isVisible());

    // A preset loaded while the names change: the next tick is a first one again.
    m.names({ "Drums", "Drums" });
    m.panel->loadState(&state);
    m.panel->updateNames();
    m.settle();
    EXPECT_EQ(m.pairs(), "1-2");
    EXPECT_FLOAT_EQ(m.panOf(0), 0.3f);
    EXPECT_FLOAT_EQ(m.panOf(1), 0.7f);
}

// A mixer just inserted (a new slot: a load without a state) whose channels already
// carry a stereo pair pans it hard left and right, as a pair that appears later does;
// the server hears the pans.
TEST(SummingMixer, ANewMixerPansThePairsItFinds)
{
    Mixer m;
    m.names({ "Song/Left.wav", "Song/Left.wav", "Keys", "Keys" });
    m.panel.reset();
    m.make();
    m.panel->loadState(nullptr);
    m.s.controls.clear();
    m.panel->updateNames();
    m.settle();
    EXPECT_EQ(m.pairs(), "1-2 3-4");
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(m.panOf(c), c % 2 == 0 ? 0.0f : 1.0f) << c;
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return sentIndices(m.s).size() >= 4; }, 20000));
    EXPECT_EQ(sentIndices(m.s), (std::set<int> { 2, 6, 10, 14 })) << "Ch1 to Ch4 Pan";

    // The same panel rebuilt (another unit inserted: no load) keeps them where they are.
    m.panel->pan(0).setValue(0.25, juce::sendNotificationSync);
    m.panel.reset();
    m.make();
    m.panel->updateNames();
    m.settle();
    EXPECT_FLOAT_EQ(m.panOf(0), 0.25f);
}

// Relative: a pair keeps the offset it has, also after the pairs are rebuilt.
TEST(SummingMixer, RelativeLinkKeepsTheOffsetAcrossARebuild)
{
    Mixer m;
    m.names({ "A", "A" });
    m.panel->updateNames();
    m.panel->level(0).setValue(0.2, juce::sendNotificationSync);
    m.panel->level(1).setValue(0.5, juce::sendNotificationSync);
    m.panel->setLinkMode(EquipComp::linkRelative);

    struct Step
    {
        std::initializer_list<const char*> names;
        double moved, partner;
    };
    for (const auto& step : { Step { { "A", "A" }, 0.3, 0.6 }, Step { { "A", "A", "B", "B" }, 0.1, 0.4 },
                              Step { { "A", "A", "", "", "C", "C" }, 0.35, 0.65 } })
    {
        m.names(step.names);
        m.panel->updateNames();
        m.panel->level(0).setValue(step.moved, juce::sendNotificationSync);
        EXPECT_NEAR(m.panel->level(1).getValue(), step.partner, 1e-6) << m.pairs();
    }
    // A pair that forms under Relative keeps the offset its sides have.
    m.panel->level(6).setValue(0.9, juce::sendNotificationSync);
    const double right = m.panel->level(7).getValue();
    m.names({ "A", "A", "", "", "C", "C", "D", "D" });
    m.panel->updateNames();
    EXPECT_EQ(m.panel->level(7).getValue(), right) << "forming the pair moves nothing";
    m.panel->level(7).setValue(0.4, juce::sendNotificationSync);
    EXPECT_NEAR(m.panel->level(6).getValue(), 0.4 - (right - 0.9), 1e-6);
}

TEST(SummingMixer, OutlivesTheTitlesSelectors)
{
    Mixer m;
    m.link.reset();
    m.midSide.reset();
    m.names({ "A", "A" });
    m.panel->updateNames();
    m.panel->resized();
    EXPECT_EQ(m.pairs(), "1-2");

    // Built by the factory with the title's selectors.
    RecordingSession s;
    juce::ComboBox link, midSide;
    midSide.setVisible(true);
    auto panel = racktest::creatorOf("RND_SUM")(s, racktest::makeUnit("RND_SUM", "RND_SUM_1"), s.list("RND_SUM_1"),
                                                { &link, &midSide });
    ASSERT_NE(dynamic_cast<RND_SUM*>(panel.get()), nullptr);
    panel->setSize(100, 100);
    EXPECT_FALSE(midSide.isVisible());
}

TEST(PedalBoard, PagesAndPushButtons)
{
    RecordingSession s;
    const auto& list = s.list("PDL1_1");
    PDL1 panel(s, racktest::makeUnit("PDL1", "PDL1_1"), list);
    panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());
    auto* leftEngage = panel.engine.find<juce::Button>("dbLEngage1");
    auto* rightEngage = panel.engine.find<juce::Button>("dbREngage1");
    ASSERT_NE(leftEngage, nullptr);
    ASSERT_NE(rightEngage, nullptr);
    EXPECT_EQ(panel.engine.currentPage(), "left");
    EXPECT_TRUE(leftEngage->isVisible());
    EXPECT_FALSE(rightEngage->isVisible());
    EXPECT_TRUE(panel.engine.controlComponent(12)->isVisible());
    EXPECT_FALSE(panel.engine.controlComponent(24)->isVisible());

    // A push button steps its lamp round; the lamp takes no clicks itself.
    bool self = true, children = true;
    panel.engine.controlComponent(14)->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    auto pressTo = [&](juce::Button& b, int k, float expected) {
        b.triggerClick();
        return pwtest::runLoopUntil([&] { return list[(size_t) k]->convertFrom0to1(list[(size_t) k]->getValue()) == expected; },
                                    20000);
    };
    EXPECT_TRUE(pressTo(*leftEngage, 14, 1.0f));
    EXPECT_TRUE(pressTo(*leftEngage, 14, 0.0f));
    setControl(list, 38, 1.0f); // automation
    EXPECT_TRUE(pressTo(*panel.engine.find<juce::Button>("julBypass"), 38, 0.0f));

    // Linked absolutely, the right page's lamp follows; paging leaves the values.
    panel.setLinkMode(EquipComp::linkAbsolute);
    EXPECT_TRUE(pressTo(*leftEngage, 14, 1.0f));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return list[26]->getValue() == 1.0f; }, 20000));
    ASSERT_TRUE(panel.engine.showPage("right"));
    EXPECT_TRUE(rightEngage->isVisible());
    EXPECT_FALSE(leftEngage->isVisible());
    EXPECT_TRUE(panel.engine.controlComponent(24)->isVisible());
    ASSERT_TRUE(panel.engine.showPage("left"));
    EXPECT_TRUE(leftEngage->isVisible());
    EXPECT_EQ(list[14]->getValue(), 1.0f);

    // The tempo boxes: black on white, under a "BPM" label.
    auto* tap = panel.engine.control<juce::Slider>(43);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->findColour(juce::Slider::textBoxBackgroundColourId), juce::Colours::white);
    EXPECT_EQ(panel.engine.find<juce::Label>("julBpm")->getText(), "BPM");
}

// The tab of the half shown is lit: its text painted in the front colour, the other's
// not; a click on the other tab turns that round.
TEST(PedalBoard, TheFrontPageTabIsLit)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    RecordingSession s;
    PDL1 panel(s, racktest::makeUnit("PDL1", "PDL1_1"), s.list("PDL1_1"));
    panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());
    const juce::Colour front(0xffaff2afu);
    auto lit = [&](const char* page) {
        auto* tab = panel.engine.tabButton(page);
        const auto image = tab->createComponentSnapshot(tab->getLocalBounds(), false, 1.0f);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt(x, y);
                n += std::abs(c.getRed() - front.getRed()) < 12 && std::abs(c.getGreen() - front.getGreen()) < 12
                     && std::abs(c.getBlue() - front.getBlue()) < 12;
            }
        return n > 3;
    };
    EXPECT_TRUE(lit("left"));
    EXPECT_FALSE(lit("right"));
    panel.engine.tabButton("right")->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return panel.engine.currentPage() == "right"; }, 20000));
    EXPECT_TRUE(lit("right"));
    EXPECT_FALSE(lit("left"));
}
