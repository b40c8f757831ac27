// The two SSL panels' own behaviour: SSL_BUSPLUS's enabling rules, its direct Dist
// sends, solos, mirror of the linked modes and its one-message state load; SSL_4000's
// channel pages, lamps and links across the pages, and its meters repainting only when
// their frame changes.
#include "PanelFactory.h"
#include "RackTestSupport.h"
#include "SSL_4000.h"
#include "SSL_BUSPLUS.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using racktest::RecordingSession;

namespace
{
// Nonzero, so the tests can tell the unit's own id from the 0 that the entries inside a state-load
// message carry.
constexpr int unitId = 7;

// One SSL_BUSPLUS panel on a session that records what the panel sends and logs. Panel state
// carries over from step to step, so a test that needs a fresh start makes a new one.
struct BusPlus
{
    BusPlus()
    {
        EXPECT_TRUE(racktest::makeStandinArt());
        auto made = racktest::creatorOf("SSL_BUSPLUS")(s, racktest::makeUnit("SSL_BUSPLUS", "SSL_BUSPLUS_1", unitId, 6),
                                                       s.list("SSL_BUSPLUS_1"), {});
        // The creator hands back a base pointer; the tests need the concrete class for its public
        // widgets, and the fixture takes over ownership here.
        panel.reset(dynamic_cast<SSL_BUSPLUS*>(made.release()));
    }

    juce::Button& sw(int k) const { return *panel->switchOf(k); }
    // A parameter's place in the unit's list is its control number, so param(4) and sw(4) are the
    // two sides of the same control.
    juce::RangedAudioParameter& param(int k) const { return *s.list("SSL_BUSPLUS_1").at((size_t) k); }
    // A switch or button set as its attachment or a click would: listeners hear it at once.
    void set(juce::Button& b, bool on) const { b.setToggleState(on, juce::sendNotificationSync); }
    // triggerClick only posts the click, so the message loop has to run for it to arrive. A
    // disabled button ignores it, so a test must first bring the panel into a state where the
    // button is enabled.
    void press(juce::Button& b) const
    {
        b.triggerClick();
        pwtest::runLoopFor(20);
    }

    // Declared before the panel, so it is destroyed after it: the panel was made with a reference
    // to this session and its parameters.
    RecordingSession s;
    std::unique_ptr<SSL_BUSPLUS> panel;
};

// Names of the widgets a refresh sets: "c<k>" for a control's widget, else the role.
std::map<juce::Component*, juce::String> namesOf(const SSL_BUSPLUS& p)
{
    std::map<juce::Component*, juce::String> names {
        { p.modeButton, "mode" },      { p.distModeL, "dml" },      { p.distMinusL, "-L" },
        { p.distPlusL, "+L" },         { p.distModeR, "dmr" },      { p.distMinusR, "-R" },
        { p.distPlusR, "+R" },         { p.distLabelL, "labelL" },  { p.distLabelR, "labelR" },
        { p.modeLamps, "lamps" },
    };
    // Widgets that already have a role name keep it, and a widget bound to several numbers takes
    // the lowest. The loop ends before 53 and 54, the Dist Mode controls, whose buttons are named
    // by role above.
    for (int k = 0; k < 53; ++k)
        if (auto* c = p.engine.controlComponent(k); c != nullptr && names.count(c) == 0)
            names[c] = "c" + juce::String(k);
    return names;
}

juce::StringArray namesIn(const SSL_BUSPLUS& p, const std::vector<juce::Component*>& group)
{
    const auto names = namesOf(p);
    juce::StringArray out;
    // at() throws for a widget without a name, so a group that gains an unknown widget fails the
    // test instead of being left out of the comparison.
    for (auto* c : group)
        out.add(names.at(c));
    return out;
}
} // namespace

// Each case puts the widgets in a state without notifying anyone and calls RefreshUI once, so what
// is compared is the work of that one call and not of listeners on the way.
TEST(SslBusPlus, RefreshUiEnablesAndShowsByModeInputsDeqAutoDistAndSolo)
{
    BusPlus b;
    auto& p = *b.panel;
    const auto left = namesIn(p, p.getLeftControls()), right = namesIn(p, p.getRightControls());
    // The names that the cases judge: the four groups and the mode lamps. A widget outside them,
    // such as the link lamp, needs a check of its own.
    const auto everything = [&] {
        juce::StringArray all;
        for (auto* g : { &p.getLeftControls(), &p.getRightControls(), &p.getCommonControls(), &p.getSoloAndStepButtons() })
            all.addArray(namesIn(p, *g));
        all.add("lamps");
        return all;
    }();
    // The left section's rule-bound entries and the right's, which a plain channel-in
    // leaves disabled while their DEQ is off.
    const juce::StringArray leftRules { "c13", "c20", "c21", "c22", "c23", "c24" };
    // Each is opened by a switch of its section. With 34, 36 and 30 on, all of these open except
    // c29, which Fast Auto (30) takes out again.
    const juce::StringArray rightRules { "c39", "c28", "c29", "c30", "c31", "c32" };
    auto minus = [](juce::StringArray a, const juce::StringArray& b) {
        for (const auto& s : b)
            a.removeString(s);
        return a;
    };
    // Keeps duplicates. The enabled list holds each name once, so a name present in both arguments
    // makes the comparison fail.
    auto plus = [](juce::StringArray a, const juce::StringArray& b) {
        a.addArray(b);
        return a;
    };

    struct Case
    {
        const char* what;
        double mode;
        // A switch that is not listed here is turned off for the case.
        std::vector<int> on;        // switches on (the inputs included)
        bool distL, distR;
        juce::StringArray enabled;  // of every group entry and the mode lamps
        bool solosShown, linkLit;
    };
    // Enabled in each case without a solo or a Dist Mode. Either of those locks c18 and the Mode
    // button, while the lamps stay enabled throughout.
    const juce::StringArray common { "c18", "mode", "lamps" };
    // How the left rules combine: HF DEQ L (17) opens c20, c21 and c22, and HF Fast Auto L (22)
    // then closes c21, so 17 with 22 leaves c20 and c22, while 22 alone opens none. LF DEQ L (15)
    // opens c13, c23 and c24, and 24 closes c23. The input switch c26 joins in modes 2 and 3; in
    // mode 3 each solo also needs its own input, c19 needing 18 and c27 needing 26.
    const std::vector<Case> cases {
        { "mode 0, CH 1 In", 0, { 18 }, false, false, plus(minus(left, leftRules), common), false, true },
        { "mode 1, CH 1 In off", 1, {}, false, false, common, false, true },
        { "mode 2, both in", 2, { 18, 26 }, false, false,
          plus(plus(minus(left, leftRules), minus(right, rightRules)), plus(common, { "c26" })), false, false },
        { "mode 3, CH2 In off", 3, { 18 }, false, false, plus(minus(left, leftRules), plus(common, { "c26", "c19" })), true,
          false },
        { "HF DEQ L and HF Fast Auto L", 2, { 18, 17, 22 }, false, false,
          plus(minus(left, leftRules), plus(common, { "c26", "c20", "c22" })), false, false },
        { "HF Fast Auto L without HF DEQ L", 2, { 18, 22 }, false, false,
          plus(minus(left, leftRules), plus(common, { "c26" })), false, false },
        { "G Series L follows LF DEQ L", 2, { 18, 15 }, false, false,
          plus(minus(left, leftRules), plus(common, { "c26", "c13", "c23", "c24" })), false, false },
        { "LF Fast Auto L on", 2, { 18, 15, 24 }, false, false,
          plus(minus(left, leftRules), plus(common, { "c26", "c13", "c24" })), false, false },
        { "right rules in mode 3", 3, { 18, 26, 36, 34, 30 }, false, false,
          plus(plus(minus(left, leftRules), minus(right, { "c29" })), plus(common, { "c26", "c19", "c27" })),
          true, false },
        { "Dist Mode L in mode 2", 2, { 18, 26 }, true, false, { "dml", "labelL", "-L", "+L", "lamps" }, false, false },
        { "Dist Mode R in mode 2", 2, { 18, 26 }, false, true, { "dmr", "labelR", "-R", "+R", "lamps" }, false, false },
        // The right section's lock-out comes last and disables the left Dist Mode button
        // again; its minus and plus buttons keep their enabling.
        { "both Dist Modes", 3, { 18, 26 }, true, true, { "-L", "+L", "dmr", "labelR", "-R", "+R", "lamps" }, true,
          false },
        { "Dist Mode L, CH 1 In off", 0, {}, true, false, { "dml", "labelL", "-L", "+L", "lamps" }, false, true },
        { "Mid Solo in mode 3", 3, { 18, 26, 19 }, false, false, { "c19", "lamps" }, true, false },
        { "Side Solo in mode 3", 3, { 18, 26, 27 }, false, false, { "c27", "lamps" }, true, false },
        { "Side Solo over Dist Mode L", 3, { 18, 26, 27 }, true, false, { "c27", "-L", "+L", "lamps" }, true, false },
    };
    const auto names = namesOf(p);
    auto* mid = &b.sw(19);
    auto* side = &b.sw(27);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        p.modeLamps->setValue(c.mode, juce::dontSendNotification);
        // The same panel serves all the cases, so each switch that any case turns on must be in
        // this list. One left out would not be set at all, and one set elsewhere would leak into
        // the next case.
        for (int k : { 0, 3, 4, 8, 9, 13, 15, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30, 31, 32, 34, 36, 39 })
            b.sw(k).setToggleState(std::find(c.on.begin(), c.on.end(), k) != c.on.end(), juce::dontSendNotification);
        p.distModeL->setToggleState(c.distL, juce::dontSendNotification);
        p.distModeR->setToggleState(c.distR, juce::dontSendNotification);
        p.RefreshUI();

        // Of the widgets shown (a hidden solo keeps whatever enabling it had).
        juce::StringArray enabled;
        for (const auto& [component, name] : names)
            if (everything.contains(name) && component->isVisible() && component->isEnabled())
                enabled.add(name);
        // The map is ordered by widget address, which changes from run to run, so both lists are
        // sorted before they are joined and compared.
        enabled.sort(false);
        auto expected = c.enabled;
        expected.sort(false);
        EXPECT_EQ(enabled.joinIntoString(" "), expected.joinIntoString(" "));
        EXPECT_EQ(mid->isVisible(), c.solosShown);
        EXPECT_EQ(side->isVisible(), c.solosShown);
        EXPECT_EQ(p.linkLamp->isOn(), c.linkLit);
    }

    // Cleared so that the first line logged is this refresh's own. The mode is a double in the
    // slider but is logged as a whole number, after a leading space.
    b.s.logLines.clear();
    p.modeLamps->setValue(2, juce::dontSendNotification);
    p.RefreshUI();
    EXPECT_EQ(b.s.logLines[0], " Refresh UI - current mode: 2");
}

// The message loop does not run between a click and its check, so a send that waited for the batch
// timer would be missed: only what goes out inside the call is counted.
TEST(SslBusPlus, DistModeSendsItsControlsDirectlyInOrder)
{
    struct Case
    {
        const char* what;
        double mode;
        bool right;
        // In the order sent: the 4K Mode switches first, the Dist Mode control last. In modes 0
        // and 1 the left button brings in 44, the right channel's 4K Mode, as well; in mode 2 it
        // leaves it alone.
        std::vector<int> sent; // all with 1.0
        bool fourKRightOn;
    };
    for (const auto& c : { Case { "left in mode 1", 1, false, { 4, 44, 53 }, true },
                           Case { "left in mode 0", 0, false, { 4, 44, 53 }, true },
                           Case { "left in mode 2", 2, false, { 4, 53 }, false },
                           Case { "right in mode 3", 3, true, { 44, 54 }, true } })
    {
        SCOPED_TRACE(c.what);
        // A new panel for each case, because 4K Mode stays on after Dist Mode goes off and would
        // change what the next case sends.
        BusPlus b;
        b.panel->modeLamps->setValue(c.mode, juce::sendNotificationSync);
        b.set(b.sw(26), true);
        // Drops what the mode and input changes above may have sent.
        b.s.controls.clear();
        b.set(c.right ? *b.panel->distModeR : *b.panel->distModeL, true);
        std::vector<int> sent;
        for (const auto& control : b.s.controls)
        {
            EXPECT_EQ(control.equipId, unitId);
            EXPECT_EQ(control.value, 1.0);
            sent.push_back(control.index);
        }
        // Compares the order as well as the contents.
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(b.sw(4).getToggleState(), ! c.right);
        EXPECT_EQ(b.sw(44).getToggleState(), c.fourKRightOn);
        EXPECT_EQ(b.param(4).getValue(), c.right ? 0.0f : 1.0f) << "4K Mode L's parameter follows its switch";

        // Off again: only the Dist Mode control, with 0; 4K Mode stays on.
        b.s.controls.clear();
        b.set(c.right ? *b.panel->distModeR : *b.panel->distModeL, false);
        // Must stop here on a mismatch, since the next lines read the first entry.
        ASSERT_EQ(b.s.controls.size(), 1u);
        EXPECT_EQ(b.s.controls[0].index, c.right ? 54 : 53);
        EXPECT_EQ(b.s.controls[0].value, 0.0);
        EXPECT_TRUE(b.sw(c.right ? 44 : 4).getToggleState());
    }

    // A refused send is logged; the buttons change all the same.
    BusPlus b;
    b.s.refuseSends = true;
    b.set(*b.panel->distModeL, true);
    EXPECT_TRUE(b.sw(4).getToggleState());
    EXPECT_TRUE(b.s.logLines.joinIntoString("\n").contains("not sent: send, queue full"));
}

TEST(SslBusPlus, TheLinkedModesMirrorEveryLeftSwitchToItsTwin)
{
    for (double mode : { 0.0, 1.0, 2.0, 3.0 })
    {
        SCOPED_TRACE("mode " + juce::String(mode));
        BusPlus b;
        b.panel->modeLamps->setValue(mode, juce::sendNotificationSync);
        const bool linked = mode < 2;
        for (const auto& [left, right] : SSL_BUSPLUS::mirrorTable())
        {
            SCOPED_TRACE("left " + juce::String(left));
            const bool was = b.sw(right).getToggleState();
            // The opposite of its present state: setting a toggle to the state it already has
            // notifies no one, and nothing would be mirrored.
            const bool on = ! b.sw(left).getToggleState();
            b.set(b.sw(left), on);
            EXPECT_EQ(b.sw(right).getToggleState(), linked ? on : was);
            // Parameters are read in their 0 to 1 form, where a switch counts as on from one half
            // up.
            EXPECT_EQ(b.param(right).getValue() >= 0.5f, linked ? on : was) << "the twin's parameter follows";
        }
        // The knobs are not mirrored.
        b.panel->engine.control<juce::Slider>(1)->setValue(0.9, juce::sendNotificationSync);
        EXPECT_NE(b.panel->engine.control<juce::Slider>(49)->getValue(), 0.9);
    }
}

TEST(SslBusPlus, ModeStepsRoundSolosExcludeEachOtherAndDistStepsBothInTheLinkedModes)
{
    BusPlus b;
    auto& p = *b.panel;
    for (double expected : { 1.0, 2.0, 3.0 })
    {
        b.press(*p.modeButton);
        // The click arrives through the message loop, so the test waits for the new mode before it
        // presses again.
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.modeLamps->getValue() == expected; }, 20000));
    }
    EXPECT_TRUE(b.sw(19).isVisible());
    b.set(b.sw(27), true);
    b.set(b.sw(19), true);
    EXPECT_FALSE(b.sw(27).getToggleState()) << "Mid Solo on turns Side Solo off";
    b.set(b.sw(27), true);
    EXPECT_FALSE(b.sw(19).getToggleState());

    // A solo that is on locks the Mode button too.
    EXPECT_FALSE(p.modeButton->isEnabled());
    // Needed for the next click: with a solo on the Mode button is disabled and would ignore it.
    b.set(b.sw(27), false);
    // Mode 3 to 0: both solos off, the right section off, the link lamp lit.
    b.press(*p.modeButton);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.modeLamps->getValue() == 0.0; }, 20000));
    EXPECT_FALSE(b.sw(19).getToggleState());
    EXPECT_FALSE(b.sw(27).getToggleState());
    // Control 41 stands for the right section, which the linked modes disable.
    EXPECT_FALSE(b.sw(41).isEnabled());
    EXPECT_TRUE(p.linkLamp->isOn());

    // Dist levels: in mode 0 both step together, each within 0 to 8.
    b.set(*p.distModeL, true);
    // Each level is held to its range by itself, so the distance between them is not kept: from 8
    // and 6, plus gives 8 and 7, then minus gives 7 and 6. The wait after plus is on the right
    // level because the left one does not move.
    p.distL->setValue(8, juce::sendNotificationSync);
    p.distR->setValue(6, juce::sendNotificationSync);
    b.press(*p.distPlusL);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.distR->getValue() == 7.0; }, 20000));
    EXPECT_EQ(p.distL->getValue(), 8.0);
    EXPECT_EQ(p.distLabelL->getText(), "8");
    EXPECT_EQ(p.distLabelR->getText(), "7");
    b.press(*p.distMinusL);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.distR->getValue() == 6.0; }, 20000));
    EXPECT_EQ(p.distL->getValue(), 7.0);
    EXPECT_EQ(p.distLabelR->getText(), "6");

    // In mode 2 each channel steps alone.
    b.set(*p.distModeL, false);
    p.modeLamps->setValue(2, juce::sendNotificationSync);
    b.set(*p.distModeL, true);
    b.press(*p.distPlusL);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.distL->getValue() == 8.0; }, 20000));
    EXPECT_EQ(p.distR->getValue(), 6.0);
    b.set(*p.distModeL, false);
    b.set(b.sw(26), true);
    b.set(*p.distModeR, true);
    p.distR->setValue(0, juce::sendNotificationSync);
    // Minus at 0 must leave 0, so that the plus after it lands on 1; one wait covers both clicks.
    b.press(*p.distMinusR);
    b.press(*p.distPlusR);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.distR->getValue() == 1.0; }, 20000));
    EXPECT_EQ(p.distLabelR->getText(), "1");
}

// The step buttons step first, then the panel reacts: a Mode click sets the new mode
// before the solos turn off, so every refresh it makes shows the new mode; a Dist step
// shows its new level.
TEST(SslBusPlus, TheStepComesBeforeThePanelsReaction)
{
    BusPlus b;
    auto& p = *b.panel;
    for (int expected : { 1, 2, 3, 0 })
    {
        b.s.logLines.clear();
        b.press(*p.modeButton);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.modeLamps->getValue() == expected; }, 20000));
        juce::StringArray refreshes;
        for (const auto& line : b.s.logLines)
            if (line.startsWith(" Refresh UI"))
                refreshes.add(line);
        // Without this the loop below would pass when no refresh was logged at all.
        ASSERT_FALSE(refreshes.isEmpty());
        for (const auto& line : refreshes)
            EXPECT_EQ(line, " Refresh UI - current mode: " + juce::String(expected));
    }

    // The labels the reaction sets are the stepped levels (no later refresh mends them).
    p.modeLamps->setValue(2, juce::sendNotificationSync);
    // With both Dist Modes on, all four step buttons are enabled, and in mode 2 each moves only
    // its own channel.
    b.set(*p.distModeL, true);
    b.set(b.sw(26), true);
    b.set(*p.distModeR, true);
    struct Case
    {
        juce::Button* button;
        SliderCustom* dist;
        juce::Label* label;
        double from;
        const char* shown;
    };
    // The third case is a step at the upper limit: 8 plus one still shows 8.
    for (const auto& c : { Case { p.distPlusL, p.distL, p.distLabelL, 3, "4" }, Case { p.distMinusL, p.distL, p.distLabelL, 3, "2" },
                           Case { p.distPlusR, p.distR, p.distLabelR, 8, "8" }, Case { p.distMinusR, p.distR, p.distLabelR, 1, "0" } })
    {
        c.dist->setValue(c.from, juce::sendNotificationSync);
        juce::String seen;
        // This replaces any handler set before, so the step and the panel's reaction must both
        // come from listeners for the label to be right here.
        c.button->onClick = [&] { seen = c.label->getText(); }; // runs after every listener
        b.press(*c.button);
        // The handler refers to locals of this turn of the loop and must not outlive them.
        c.button->onClick = nullptr;
        EXPECT_EQ(seen, c.shown) << c.button->getName();
    }
}

TEST(SslBusPlus, ModeAndDistFromTheHostRefreshAtOnce)
{
    BusPlus b;
    auto& p = *b.panel;
    // The starting point: in mode 0 the right section is closed, so its opening below can only
    // come from the parameter change.
    ASSERT_FALSE(b.sw(41).isEnabled());
    // Automation of Mode: the right section opens without a click on the panel.
    b.param(25).setValueNotifyingHost(b.param(25).convertTo0to1(2.0f));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return b.sw(41).isEnabled(); }, 20000));
    EXPECT_FALSE(p.linkLamp->isOn());
    // And of a Dist level: its label shows it.
    b.param(52).setValueNotifyingHost(b.param(52).convertTo0to1(5.0f));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.distLabelR->getText() == "5"; }, 20000));
}

TEST(SslBusPlus, StateLoadSendsOneControlsMessageInOrderAndNothingAfter)
{
    BusPlus b;
    auto& p = *b.panel;
    // Gives the load something to turn off. The messages this causes are cleared before the load.
    b.set(*p.distModeL, true);
    b.s.messages.clear();
    b.s.controls.clear();

    p.loadState(nullptr);
    ASSERT_EQ(b.s.messages.size(), 1u);
    const auto& m = *b.s.messages[0];
    EXPECT_EQ(m.id(), ClientAudio::msg_base::CONTROLS);
    EXPECT_EQ(m.controls().equip_id(), (unsigned) unitId);
    // Controls 0 to 54, the last two being the Dist Modes. With no saved state the message still
    // carries them all, in number order.
    ASSERT_EQ(m.controls().controls_size(), 55);
    for (int i = 0; i < 55; ++i)
    {
        EXPECT_EQ(m.controls().controls(i).index(), (unsigned) i);
        // The unit's id stands once, on the enclosing message; the entries leave theirs at 0.
        EXPECT_EQ(m.controls().controls(i).equip_id(), 0u);
    }
    EXPECT_FALSE(p.distModeL->getToggleState());
    EXPECT_FALSE(p.distModeR->getToggleState());
    // The load's own changes are in the message: no batch follows it.
    EXPECT_FALSE(p.isTimerRunning(ControlMgr::batchTimer));
    // Time for a late send to show itself, were one still pending.
    pwtest::runLoopFor(300);
    EXPECT_TRUE(b.s.controls.empty());

    // A saved state's children in their order, whatever their tags.
    juce::XmlElement state("SLOT");
    // Neither rising nor falling, so an order made by sorting would be noticed.
    for (int k : { 40, 2, 18 })
    {
        auto* child = state.createNewChildElement(k == 2 ? "OTHER" : "PARAM");
        child->setAttribute("id", k);
        child->setAttribute("value", 1.0);
    }
    b.s.messages.clear();
    p.loadState(&state);
    ASSERT_EQ(b.s.messages.size(), 1u);
    std::vector<int> order;
    for (const auto& e : b.s.messages[0]->controls().controls())
        order.push_back((int) e.index());
    // At least three, because the message may go on with controls that the state does not name.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int> { 40, 2, 18 }));
    // Entry 1 is control 2, saved as 1.0 in the 0 to 1 form; the message carries the top of its
    // own range, 10.
    EXPECT_EQ(b.s.messages[0]->controls().controls(1).value(), 10.0f) << "in the control's own range";
}

TEST(SslBusPlus, APresetWithDistModeOnLoadsWithDistOffInTheButtonsAndTheMessage)
{
    BusPlus b;
    auto& p = *b.panel;
    // Both are switched on through their parameters, so the saved preset holds 1 for each and the
    // zeros after loading must come from the load.
    b.param(53).setValueNotifyingHost(1.0f);
    b.param(54).setValueNotifyingHost(1.0f);
    p.saveUserPreset("dist on");
    b.s.messages.clear();
    b.s.controls.clear();

    p.loadUserPreset("dist on");
    ASSERT_EQ(b.s.messages.size(), 1u);
    std::map<int, float> sent;
    for (const auto& e : b.s.messages[0]->controls().controls())
        sent[(int) e.index()] = e.value();
    // Checked before the values are read: indexing a map with a missing key inserts 0, which would
    // pass the comparisons below.
    ASSERT_EQ(sent.count(53), 1u);
    ASSERT_EQ(sent.count(54), 1u);
    EXPECT_EQ(sent[53], 0.0f) << "the unit's distortion agrees with the Dist Mode L button";
    EXPECT_EQ(sent[54], 0.0f);
    EXPECT_FALSE(p.distModeL->getToggleState());
    EXPECT_FALSE(p.distModeR->getToggleState());
    EXPECT_EQ(b.param(53).getValue(), 0.0f);
    pwtest::runLoopFor(300);
    EXPECT_TRUE(b.s.controls.empty());
}

TEST(Ssl4000, TwoChannelPagesWithLampsAndLinksAcrossThem)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    RecordingSession s;
    auto unit = racktest::makeUnit("SSL_4000", "SSL_4000_1", unitId, 6);
    auto made = racktest::creatorOf("SSL_4000")(s, unit, s.list("SSL_4000_1"), {});
    // Only a view: the owner is still made, unlike in the BusPlus fixture.
    auto* panel = dynamic_cast<SSL_4000*>(made.get());
    ASSERT_NE(panel, nullptr);
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());

    auto& e = panel->engine;
    auto* lfGainL = e.control<juce::Slider>(4);
    auto* lfGainR = e.control<juce::Slider>(5);
    EXPECT_EQ(e.currentPage(), "left");
    EXPECT_TRUE(lfGainL->isVisible());
    EXPECT_FALSE(lfGainR->isVisible());
    ASSERT_TRUE(e.showPage("right"));
    EXPECT_FALSE(lfGainL->isVisible());
    EXPECT_TRUE(lfGainR->isVisible());
    EXPECT_TRUE(s.controls.empty()) << "switching pages changes nothing";
    ASSERT_NE(e.tabButton("right"), nullptr);
    EXPECT_TRUE(e.tabButton("right")->getToggleState());
    ASSERT_NE(e.getTabBar(), nullptr);
    EXPECT_EQ(e.getTabBar()->findColour(juce::TabbedButtonBar::frontTextColourId), juce::Colour(0xffaff2afu));
    EXPECT_EQ(e.getTabBar()->findColour(juce::TabbedButtonBar::tabTextColourId), juce::Colour(0x99ffffffu));

    // None: the twin stays; Absolute: it follows, across the pages.
    lfGainL->setValue(0.8, juce::sendNotificationSync);
    // No link mode has been set yet, so the twin still has its starting value.
    EXPECT_FLOAT_EQ((float) lfGainR->getValue(), 0.5f);
    panel->setLinkMode(EquipComp::linkAbsolute);
    lfGainL->setValue(0.2, juce::sendNotificationSync);
    // Absolute copies the value itself: the left knob went from 0.8 to 0.2, and the twin goes from
    // 0.5 straight to 0.2, not down by the same 0.6.
    EXPECT_FLOAT_EQ((float) lfGainR->getValue(), 0.2f);
    e.control<juce::Button>(30)->setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(e.control<juce::Button>(28)->getToggleState()) << "Ch In R clicked sets Ch In L";

    // A lamp shows its switch's state and takes no click.
    int lamps = 0;
    // The rows of a control are its main widget, which bound() returns, and the lamps that show
    // the same state. Control 28 was switched on by the link just above, so its lamp has to be
    // lit.
    for (auto* w : e.boundRows(28))
        if (w != e.bound(28))
        {
            ++lamps;
            auto* lamp = dynamic_cast<juce::Button*>(&w->getComponent());
            ASSERT_NE(lamp, nullptr);
            EXPECT_TRUE(lamp->getToggleState());
            // Both start as true, so the check passes only if the call writes false to them.
            bool self = true, children = true;
            lamp->getInterceptsMouseClicks(self, children);
            EXPECT_FALSE(self || children);
        }
    // Also proves that the loop above found a lamp to look at.
    EXPECT_EQ(lamps, 1);

    // Lamp rows by their bits, needles clamped.
    struct Case
    {
        int meter;
        double reading;
        int frame;
    };
    // Meters 0 to 3 show the highest lit of five bits: 3 (bits 1 and 2) gives frame 2, 16 and 31
    // give 5, and 32 lies above the five bits and gives 0. Meters 4 and 5 are needles with frames
    // 0 to 89: 0.5 gives 45, and readings beyond 0 to 1 stop at the ends.
    for (const auto& c : { Case { 0, 0, 0 }, Case { 0, 1, 1 }, Case { 1, 3, 2 }, Case { 2, 16, 5 }, Case { 3, 31, 5 },
                           Case { 0, 32, 0 }, Case { 1, 2.9, 2 }, Case { 4, 1.3, 89 }, Case { 5, -0.2, 0 }, Case { 4, 0.5, 45 } })
    {
        unit->setMeter(c.meter, c.reading);
        // The panel picks up a reading when its meters are updated, so this call has to come
        // between setting the reading and looking at the frame.
        panel->updateMeters();
        EXPECT_EQ(racktest::shownBy(*panel, c.meter), c.frame) << "meter " << c.meter << " reading " << c.reading;
    }
}

// On the page in front a lamp row and the needle repaint only when their frame changes.
TEST(Ssl4000, AMeterRepaintsOnlyWhenItsFrameChanges)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    RecordingSession s;
    // Meters 0 and 1 stand for the lamp rows and 4 for the needle, as in the table of the test
    // before.
    for (const auto& c : { racktest::RepaintCase { "SSL_4000", 0, 5 }, racktest::RepaintCase { "SSL_4000", 1, 2 },
                           racktest::RepaintCase { "SSL_4000", 4, 0.5 } })
        racktest::expectRepaintsOnlyWhenShownChanges(s, c);
}
