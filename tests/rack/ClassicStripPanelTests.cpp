// The classic strip-image panels' own parts: each unit's lamp and meter rules read
// through the built panels, RND_OPFET's crossover LEDs and Grit switch under
// automation, API_2500P's step buttons, RND_5057 hiding the slot's mid/side selector,
// and BIN_603M's radio group, whose change at opening reaches the fake audio server;
// a meter or lamp of the family repaints only when what it shows changes.
// What every table and class must fit is PanelTests' case per table.
#include "API_2500P.h"
#include "BIN_603M.h"
#include "PanelFactory.h"
#include "PanelTables.h"
#include "RND_5057.h"
#include "RND_OPFET.h"
#include "RackTestSupport.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using racktest::RecordingSession;

namespace
{
std::unique_ptr<EquipComp> build(RecordingSession& s, const std::shared_ptr<Equip>& unit,
                                 const panelfactory::Selectors& selectors = {})
{
    const auto type = unit->getModel();
    auto panel = racktest::creatorOf(type)(s, unit, s.list(racktest::shortNameOf(type)), selectors);
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    return panel;
}

// Sets a host parameter by its value in its own range, as automation does.
void automate(juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}
} // namespace

TEST(ClassicPanels, TheUnitsOwnLampAndMeterRules)
{
    RecordingSession s;
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    racktest::expectMeterCases(s, {
        // Needles: a level from 0 to 1, halves away from zero.
        { "AS_ECOMP", 0, 0.5, 45 }, { "AS_ECOMP", 0, 1.7, 89 }, { "AS_ECOMP", 0, -0.2, 0 },
        { "API_2500P", 0, 0.5, 45 }, { "API_2500P", 1, 1.3, 89 }, { "API_2500P", 1, -1.0, 0 },
        // Eight flags on nine frames, and the three-step lamp.
        { "RND_OPFET", 0, 5, 3 }, { "RND_OPFET", 1, 255, 8 }, { "RND_OPFET", 2, 256, 0 }, { "RND_OPFET", 0, 3.9, 2 },
        { "RND_OPFET", 1, -1, 8 }, { "RND_OPFET", 2, 1e300, 0 }, { "RND_OPFET", 0, -1e300, 0 },
        { "RND_OPFET", 3, 0.95, 1 }, { "RND_OPFET", 3, 0.9500001, 2 }, { "RND_OPFET", 3, 0.48, 0 },
        { "RND_OPFET", 3, 0.4800001, 1 }, { "RND_OPFET", 3, notANumber, 0 },
        // Three-step lamps of two frames: lit above 0.48 once narrowed to a float.
        { "LOOP_SA", 0, 0.48, 0 }, { "LOOP_SA", 1, 0.480000001, 0 }, { "LOOP_SA", 2, 0.4800001, 1 },
        { "LOOP_SA", 3, 1.0, 1 }, { "LOOP_SA", 0, 0.3, 0 }, { "LOOP_SA", 1, -0.5, 0 },
        // Four flags on five frames.
        { "WA_T805", 0, 8, 4 }, { "WA_T805", 1, 5, 3 }, { "WA_T805", 0, 16, 0 }, { "WA_T805", 1, 24, 4 },
        { "WA_T805", 0, 3.9, 2 }, { "WA_T805", 1, -1, 4 }, { "WA_T805", 0, 1e300, 0 }, { "WA_T805", 1, notANumber, 0 },
        // Twenty flags on twenty-one frames.
        { "BIN_603M", 0, 1, 1 }, { "BIN_603M", 0, 3, 2 }, { "BIN_603M", 0, 1048575, 20 }, { "BIN_603M", 0, 524288, 20 },
        { "BIN_603M", 0, 1048576, 0 }, { "BIN_603M", 0, 0.99, 0 }, { "BIN_603M", 0, -1e300, 0 },
        // Colours 0xRRGGBB: red from 224 outranks green from 96, blue is ignored.
        { "RND_5057", 0, 0xff0000, 2 }, { "RND_5057", 1, 0x00ff00, 1 }, { "RND_5057", 0, 0xffff00, 2 },
        { "RND_5057", 1, 0x0000ff, 0 }, { "RND_5057", 0, 0xdf5f00, 0 }, { "RND_5057", 1, 0xdfff00, 1 },
        { "RND_5057", 0, 0x606060 + 0.7, 1 }, { "RND_5057", 1, 1.0, 0 }, { "RND_5057", 0, -1, 2 },
        { "RND_5057", 1, 1e300, 0 },
        // Two-step lamps: lit above one half once narrowed to a float.
        { "SPL_DES", 0, 0.5, 0 }, { "SPL_DES", 1, 0.50000003, 1 }, { "SPL_DES", 2, 0.50000001, 0 },
        { "SPL_DES", 3, 7, 1 }, { "SPL_DES", 4, -3, 0 }, { "SPL_DES", 5, notANumber, 0 },
    });

    // A record with fewer values than a lamp's index needs reads 0 there; AS_ECOMP's
    // needle shows the last reading as soon as it is built.
    const auto one = racktest::makeUnit("WA_T805", "WA_T805_1", 7, 1);
    one->setMeter(0, 8);
    auto wa = build(s, one);
    wa->updateMeters();
    EXPECT_EQ(racktest::shownBy(*wa, 0), 4);
    EXPECT_EQ(racktest::shownBy(*wa, 1), 0);
    const auto ecomp = racktest::makeUnit("AS_ECOMP", "AS_ECOMP_1", 7, 1);
    ecomp->setMeter(0, 1.0);
    EXPECT_EQ(racktest::shownBy(*build(s, ecomp), 0), 89);
    EXPECT_EQ(racktest::shownBy(*build(s, racktest::makeUnit("AS_ECOMP", "AS_ECOMP_1", 7, 0)), 0), 0);
}

TEST(ClassicPanels, AMeterOrLampRepaintsOnlyWhenWhatItShowsChanges)
{
    // Per type: a meter and a reading that moves it off frame 0.
    const racktest::RepaintCase cases[] = {
        { "AS_ECOMP", 0, 0.5 }, { "RND_OPFET", 0, 5 },    { "RND_OPFET", 3, 0.96 },    { "LOOP_SA", 2, 0.7 },
        { "API_2500P", 1, 0.5 }, { "WA_T805", 0, 8 },      { "BIN_603M", 0, 3 },        { "RND_5057", 1, 0x00ff00 },
        { "SPL_DES", 1, 0.8 },
    };
    RecordingSession s;
    for (const auto& c : cases)
        racktest::expectRepaintsOnlyWhenShownChanges(s, c);
}

TEST(ClassicPanels, CrossoverLedsOfRND_OPFETFollowTheSwitchesUnderAutomation)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("RND_OPFET_2");
    automate(*list.at(RND_OPFET::xOverIn), 1.0f);
    automate(*list.at(RND_OPFET::flip), 1.0f);
    RND_OPFET panel(s, racktest::makeUnit("RND_OPFET", "RND_OPFET_2"), list);
    auto lit = [&] {
        juce::String out;
        for (int n = 1; n <= 8; ++n)
            if (panel.led(n)->isOn())
                out << n;
        return out;
    };
    EXPECT_EQ(lit(), "47") << "built with both on";

    // (X Over In, Flip) -> the two LEDs lit, one in each group.
    struct Case
    {
        float xOver, flip;
        const char* lit;
    };
    for (const auto& c : { Case { 0, 0, "16" }, Case { 0, 1, "25" }, Case { 1, 0, "38" }, Case { 1, 1, "47" },
                           Case { 0, 0, "16" }, Case { 1, 1, "47" }, Case { 0, 1, "25" }, Case { 1, 0, "38" } })
    {
        automate(*list.at(RND_OPFET::xOverIn), c.xOver);
        automate(*list.at(RND_OPFET::flip), c.flip);
        pwtest::runLoopUntil([&] { return lit() == c.lit; }, 20000);
        EXPECT_EQ(lit(), c.lit) << "X Over In " << c.xOver << ", Flip " << c.flip;
    }
    // A click does the same as the host.
    panel.engine.control<juce::Button>(RND_OPFET::flip)->triggerClick();
    pwtest::runLoopUntil([&] { return lit() == "47"; }, 20000);
    EXPECT_EQ(lit(), "47");
}

TEST(ClassicPanels, GritOfRND_OPFETDisablesTheFetSidechainFilterFromTheStart)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("RND_OPFET_1");
    automate(*list.at(RND_OPFET::fetGrit), 1.0f);
    RND_OPFET panel(s, racktest::makeUnit("RND_OPFET", "RND_OPFET_1"), list);
    auto* filter = panel.engine.control<juce::Button>(RND_OPFET::fetScHpf);
    ASSERT_NE(filter, nullptr);
    EXPECT_FALSE(filter->isEnabled()) << "a panel built with Grit on";

    automate(*list.at(RND_OPFET::fetGrit), 0.0f);
    pwtest::runLoopUntil([&] { return filter->isEnabled(); }, 20000);
    EXPECT_TRUE(filter->isEnabled());
    automate(*list.at(RND_OPFET::fetGrit), 1.0f);
    pwtest::runLoopUntil([&] { return ! filter->isEnabled(); }, 20000);
    EXPECT_FALSE(filter->isEnabled());
    // Disabled, it still follows its parameter from the host.
    automate(*list.at(RND_OPFET::fetScHpf), 1.0f);
    pwtest::runLoopUntil([&] { return filter->getToggleState(); }, 20000);
    EXPECT_TRUE(filter->getToggleState());
    EXPECT_TRUE(panel.engine.control<juce::Button>(16)->isEnabled()) << "Opto SC HPF is not Grit's";
}

TEST(ClassicPanels, StepButtonsOfAPI_2500PWrapTheirStrips)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto unit = racktest::makeUnit("API_2500P", "API_2500P_1");
    auto made = build(s, unit);
    auto& panel = dynamic_cast<API_2500P&>(*made);
    auto& list = s.list("API_2500P_1");
    auto press = [&](const char* id, int k, int expected) {
        auto* button = panel.engine.find<juce::Button>(id);
        ASSERT_NE(button, nullptr) << id;
        button->triggerClick();
        auto* strip = panel.engine.control<SliderCustom>(k);
        pwtest::runLoopUntil([&] { return (int) strip->getValue() == expected; }, 20000);
        EXPECT_EQ((int) strip->getValue(), expected) << id;
        EXPECT_EQ(juce::roundToInt(list.at((size_t) k)->convertFrom0to1(list.at((size_t) k)->getValue())), expected)
            << id << ": the host parameter follows";
    };
    automate(*list.at(15), 0.0f);
    for (int expected : { 1, 2, 0, 1 })
        press("meterSelectStep", 15, expected);
    for (int expected : { 1, 0, 1 })
        press("typeStep", 7, expected);
    automate(*list.at(9), 3.0f); // automation puts Shape on its last step
    press("shapeStep", 9, 0);

    // The meters show their own readings whatever Meter Select says.
    unit->setMeter(0, 1.0);
    unit->setMeter(1, 0.0);
    panel.updateMeters();
    EXPECT_EQ(racktest::shownBy(panel, 0), 89);
    EXPECT_EQ(racktest::shownBy(panel, 1), 0);
}

TEST(ClassicPanels, RND_5057HidesTheSlotsMidSideSelectorAtEveryLayout)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    juce::Component titleBar;
    juce::ComboBox midSide;
    titleBar.addAndMakeVisible(midSide);
    auto panel = racktest::creatorOf("RND_5057")(s, racktest::makeUnit("RND_5057", "RND_5057_1"), s.list("RND_5057_1"),
                                                 { nullptr, &midSide });
    ASSERT_NE(dynamic_cast<RND_5057*>(panel.get()), nullptr);
    EXPECT_TRUE(midSide.isVisible()) << "built, not yet laid out";
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    EXPECT_FALSE(midSide.isVisible());
    midSide.setVisible(true);
    panel->setSize(panel->getNaturalWidth() + 1, panel->getNaturalHeight());
    EXPECT_FALSE(midSide.isVisible()) << "and again after a later layout";
    EXPECT_EQ(panel->getLinkSliders().size() + panel->getLinkButtons().size(), 0u);
    EXPECT_FALSE(panel->hasLinkPairs());

    // Without a selector (a creator's caller that has none) it lays out all the same.
    auto bare = racktest::creatorOf("RND_5057")(s, racktest::makeUnit("RND_5057", "RND_5057_1"), s.list("RND_5057_1"), {});
    bare->setSize(bare->getNaturalWidth(), bare->getNaturalHeight());
    EXPECT_EQ(dynamic_cast<RND_5057&>(*bare).engine.control<SliderCustom>(6)->getValue(), 11.0) << "Trim starts at 11";
}

TEST(ClassicPanels, BIN_603MsRadioGroup)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("BIN_603M_1");
    constexpr int echo = 4, rec = 5;
    auto made = build(s, racktest::makeUnit("BIN_603M", "BIN_603M_1"));
    auto& panel = dynamic_cast<BIN_603M&>(*made);
    auto* echoButton = panel.engine.control<juce::Button>(echo);
    auto* recButton = panel.engine.control<juce::Button>(rec);
    EXPECT_TRUE(echoButton->getToggleState()) << "the defaults: Echo on";
    EXPECT_FALSE(recButton->getToggleState());
    for (int k = 0; k < 4; ++k)
        panel.engine.control<juce::Button>(k)->setToggleState(true, juce::sendNotificationSync);
    recButton->triggerClick();
    pwtest::runLoopUntil([&] { return recButton->getToggleState(); }, 20000);
    EXPECT_FALSE(echoButton->getToggleState());
    EXPECT_FLOAT_EQ(list.at(echo)->getValue(), 0.0f);
    EXPECT_FLOAT_EQ(list.at(rec)->getValue(), 1.0f);
    recButton->triggerClick();
    pwtest::runLoopUntil([&] { return recButton->getToggleState(); }, 20000);
    EXPECT_TRUE(recButton->getToggleState()) << "a click on the one that is on leaves it on";
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(panel.engine.control<juce::Button>(k)->getToggleState()) << "playheads are in no group";
    automate(*list.at(echo), 1.0f); // from the host: Rec goes off
    pwtest::runLoopUntil([&] { return ! recButton->getToggleState(); }, 20000);
    EXPECT_FLOAT_EQ(list.at(rec)->getValue(), 0.0f);
}

// A panel opened on parameters with both Echo and Rec on switches Echo off, and the
// unit hears it: the server holds what the panel shows.
TEST(ClassicPanels, BIN_603MOpenedWithEchoAndRecOnSendsEchoOff)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    const auto rack = pwtest::FakeAudioServer::fullRack();
    racktest::LoggedInSession live(rack, "Classic Test Server");
    ASSERT_TRUE(live.connected);
    auto& session = live.session();
    const auto info = std::find_if(rack.begin(), rack.end(), [](const auto& i) { return i.model() == "BIN_603M"; });
    ASSERT_NE(info, rack.end());
    auto unit = session.findEquip(info->equip_id());
    ASSERT_NE(unit, nullptr);
    const auto& list = session.getParameters(unit->getShortName());
    automate(*list.at(4), 1.0f);
    automate(*list.at(5), 1.0f);
    live.server.clearReceived();

    auto panel = panelfactory::createSlotPanel(session, session, unit);
    ASSERT_EQ(racktest::className(*panel), "BIN_603M");
    EXPECT_FLOAT_EQ(list.at(4)->getValue(), 0.0f) << "Echo switched off";
    EXPECT_FLOAT_EQ(list.at(5)->getValue(), 1.0f) << "Rec stays on";
    auto echoOffHeard = [&] {
        for (const auto& m : live.server.received(ClientAudio::msg_base::SET_CONTROL))
            if (m.message->set_control().equip_id() == info->equip_id() && m.message->set_control().index() == 4)
                return m.message->set_control().value() == 0.0;
        return false;
    };
    EXPECT_TRUE(pwtest::runLoopUntil(echoOffHeard, 20000)) << "the server hears Echo go off";
}
