// The lamps and meters of MA_MAPA, RND_MBP, MAAG_K, ELY_ALPHA and RND_MBT: the units'
// own meter mappings read through the built panels, MA_MAPA's boost and cut lamps that
// follow their switch's value, and MAAG_K's lamps. What every panel's table and class
// must fit is PanelTests' case per table.
#include "MAAG_K.h"
#include "MA_MAPA.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

using racktest::RecordingSession;

namespace
{
// The lamp image of the panel at (x, y), laid out at its natural size.
LED* ledAt(juce::Component& panel, int x, int y)
{
    for (auto* c : panel.getChildren())
        if (auto* led = dynamic_cast<LED*>(c); led != nullptr && led->getPosition() == juce::Point<int>(x, y))
            return led;
    return nullptr;
}

void setFromHost(const ControlMgr::ParameterList& list, int k, float value)
{
    auto* p = list.at((size_t) k);
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

void click(juce::Component& c)
{
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto time = juce::Time::getCurrentTime();
    const juce::Point<float> at(2.0f, 2.0f);
    c.mouseDown(juce::MouseEvent(mouse, at, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                                 &c, time, at, time, 1, false));
}
} // namespace

TEST(LargePanelLamps, TheUnitsOwnMeterMappings)
{
    RecordingSession s;
    racktest::expectMeterCases(s, {
        // Lamp rows and ladders: the highest of bits 0 to 15.
        { "RND_MBP", 0, 0, 0 }, { "RND_MBP", 1, 1, 1 }, { "RND_MBP", 2, 32768, 16 }, { "RND_MBP", 3, 65536, 0 },
        { "RND_MBP", 0, 5, 3 },
        { "ELY_ALPHA", 0, 0, 0 }, { "ELY_ALPHA", 0, 1, 1 }, { "ELY_ALPHA", 1, 0.9, 0 }, { "ELY_ALPHA", 0, 2, 2 },
        { "ELY_ALPHA", 1, 3, 2 }, { "ELY_ALPHA", 0, 32768, 16 }, { "ELY_ALPHA", 1, 65536, 0 },
        { "RND_MBT", 4, 1, 1 }, { "RND_MBT", 5, 5, 3 }, { "RND_MBT", 4, 32768, 16 }, { "RND_MBT", 5, 65536, 0 },
        // Lamps lit from 0.5.
        { "ELY_ALPHA", 2, 0.49, 0 }, { "ELY_ALPHA", 3, 0.5, 1 },
        // Drawn lamps: alpha = trunc(reading * 255).
        { "MAAG_K", 0, 1.0, 255 }, { "MAAG_K", 1, 0.5, 127 }, { "MAAG_K", 4, 0.0, 0 }, { "MAAG_K", 3, 0.25, 63 },
        // Three-colour lamps: the left one red from a red byte of 224, the right one only
        // above it; both green above a green byte of 96.
        { "RND_MBT", 0, 0xe06000, 2 }, { "RND_MBT", 1, 0xe06000, 0 }, { "RND_MBT", 0, 0x006100, 1 },
        { "RND_MBT", 1, 0xe16100, 2 }, { "RND_MBT", 0, 0x00ff00, 1 }, { "RND_MBT", 1, 0x00ff00, 1 },
        { "RND_MBT", 0, 0xff0000, 2 }, { "RND_MBT", 1, 0xff0000, 2 }, { "RND_MBT", 0, 0, 0 }, { "RND_MBT", 1, 0, 0 },
        // Lamp images: green at the level + 0.4 (0.4 to 1), red at the level (0.2 to 1).
        { "RND_MBT", 2, 0, 102 }, { "RND_MBT", 2, 0.2, 153 }, { "RND_MBT", 2, 0.6, 255 },
        { "RND_MBT", 3, 0, 51 }, { "RND_MBT", 3, 0.5, 128 }, { "RND_MBT", 3, 2, 255 },
    });
}

TEST(LargePanelLamps, MA_MAPA_BoostAndCutLampsShowTheirSwitch)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("MA_MAPA_1");
    setFromHost(list, 0, 0.0f);  // Low Boost/Cut L: cut
    setFromHost(list, 5, 2.0f);  // LowMid Boost/Cut L: boost
    setFromHost(list, 10, 1.0f); // HiMid Boost/Cut L: neither
    MA_MAPA panel(s, racktest::makeUnit("MA_MAPA", "MA_MAPA_1"), list);
    panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());

    // "boost cut" of the switch of control k, its lamps at (x - 2, 19) and (x + 2, 52).
    auto lamps = [&](int k) {
        const int x = panel.engine.control<SwitchDiscrete>(k)->getX();
        auto* boost = ledAt(panel, x - 2, 19);
        auto* cut = ledAt(panel, x + 2, 52);
        if (boost == nullptr || cut == nullptr)
            return juce::String("missing");
        return juce::String(boost->isOn() ? "1" : "0") + (cut->isOn() ? "1" : "0");
    };
    EXPECT_EQ(lamps(0), "01");
    EXPECT_EQ(lamps(5), "10");
    EXPECT_EQ(lamps(10), "00");
    EXPECT_EQ(lamps(43), "00") << "Hi Boost/Cut R at its default";

    // Clicks step the switch 0, 1, 2, 0 and its lamps follow.
    auto* low = panel.engine.control<SwitchDiscrete>(0);
    for (const char* expected : { "00", "10", "01" })
    {
        click(*low);
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return lamps(0) == expected; }, 20000)) << expected << " " << lamps(0);
    }
    // Automation moves a switch through its attachment.
    setFromHost(list, 15, 0.0f);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return lamps(15) == "01"; }, 20000)) << lamps(15);
    setFromHost(list, 15, 2.0f);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return lamps(15) == "10"; }, 20000)) << lamps(15);

    // "Absolute": the twin of a clicked switch takes its value, and both lamp pairs follow.
    panel.setLinkMode(2);
    click(*panel.engine.control<SwitchDiscrete>(10));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return lamps(10) == "10" && lamps(38) == "10"; }, 20000))
        << lamps(10) << " " << lamps(38);
    EXPECT_EQ(panel.engine.control<SwitchDiscrete>(38)->getValue(), 2.0);

    // "None": a knob's twin stays.
    panel.setLinkMode(1);
    panel.engine.control<SliderDiscrete>(3)->setValue(7.0, juce::sendNotificationSync);
    EXPECT_EQ(panel.engine.control<SliderDiscrete>(31)->getValue(), 5.0) << "Low Freq R at its default";
}

TEST(LargePanelLamps, MAAG_K_DrawnLampsLitUntilTheFirstReadingAndSwitchLamps)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("MAAG_K_1");
    MAAG_K panel(s, racktest::makeUnit("MAAG_K", "MAAG_K_1", 7, 0), list);
    panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());

    for (int m = 0; m < MAAG_K::drawnLamps; ++m)
        EXPECT_EQ(racktest::shownBy(panel, m), 255) << "meter " << m << " fully lit when built";
    // The bodies under the drawn lamps stay dark.
    const std::pair<int, int> bodies[] = { { 47, 68 }, { 47, 103 }, { 196, 67 }, { 464, 88 }, { 826, 44 } };
    for (auto [x, y] : bodies)
    {
        ASSERT_NE(ledAt(panel, x, y), nullptr) << x << "," << y;
        EXPECT_FALSE(ledAt(panel, x, y)->isOn());
    }
    panel.updateMeters(); // no readings at all: every lamp transparent
    for (int m = 0; m < MAAG_K::drawnLamps; ++m)
        EXPECT_EQ(racktest::shownBy(panel, m), 0) << "meter " << m;

    // FB FF (8) and LMF Q (14): one lamp of a pair lit while off, the other while on.
    struct Pair
    {
        int k, offX, onX, y;
    };
    for (const auto& p : { Pair { 8, 392, 410, 118 }, Pair { 14, 635, 653, 118 } })
    {
        auto* off = ledAt(panel, p.offX, p.y);
        auto* on = ledAt(panel, p.onX, p.y);
        ASSERT_TRUE(off != nullptr && on != nullptr);
        EXPECT_TRUE(off->isOn() && ! on->isOn()) << "control " << p.k << " off";
        panel.engine.control<SwitchCustom>(p.k)->setToggleState(true, juce::sendNotificationSync);
        EXPECT_TRUE(! off->isOn() && on->isOn()) << "control " << p.k << " on";
    }
    // The single lamps follow their switch, also from the host.
    auto* engage = ledAt(panel, 871, 121);
    ASSERT_NE(engage, nullptr);
    EXPECT_FALSE(engage->isOn());
    setFromHost(list, 20, 1.0f);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return engage->isOn(); }, 20000));
}
