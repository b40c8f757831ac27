// The own behaviour of four large units' panels, built against the recording session
// with the stand-in art: GR_MAQ2NV's band rule and stepping buttons, WESA_NG's iron rule,
// ratio buttons, channel configuration and meters, FA_TMEQ's bypass lamp and RND_NEWT's
// Phase switch, which shows its parameter but takes no clicks. What every table must fit
// is PanelTests' case per table.
#include "FA_TMEQ.h"
#include "FreqRadio.h"
#include "GR_MAQ2NV.h"
#include "RND_NEWT.h"
#include "RackTestSupport.h"
#include "WESA_NG.h"

#include <gtest/gtest.h>

#include <functional>

using racktest::RecordingSession;

namespace
{
// Sets control k of the list to v (in its own range) as the host does.
void setFromHost(const ControlMgr::ParameterList& list, int k, float v)
{
    auto* p = list.at((size_t) k);
    p->setValueNotifyingHost(p->convertTo0to1(v));
}

float valueOf(const ControlMgr::ParameterList& list, int k)
{
    auto* p = list.at((size_t) k);
    return p->convertFrom0to1(p->getValue());
}

// A click on a button as the message loop delivers it (triggerClick is asynchronous),
// and the wait until the state it should bring about.
bool clickAndWait(juce::Button& b, const std::function<bool()>& done)
{
    b.triggerClick();
    return pwtest::runLoopUntil(done, 20000);
}
} // namespace

TEST(EqStripCompPanels, BandRuleAndStageButtonsOfGR_MAQ2NV)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("GR_MAQ2NV_1");
    setFromHost(list, 0, 1.0f); // Bypass L on before the panel exists
    GR_MAQ2NV panel(s, racktest::makeUnit("GR_MAQ2NV", "GR_MAQ2NV_1"), list);
    panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());
    EXPECT_TRUE(panel.engine.find<LED>("bypassLamp")->isOn()) << "made showing Bypass L";

    struct Band
    {
        int enable, lamp, stages;
        const char *button, *allOff;
    };
    const Band bands[] = { { 2, 5, 2, "loShelf", "lowAllOff" },
                           { 6, 9, 3, "loMidQ", "lowMidAllOff" },
                           { 10, 13, 3, "hiMidQ", "highMidAllOff" },
                           { 14, 17, 2, "hiShelf", "highAllOff" } };
    for (const auto& band : bands)
    {
        SCOPED_TRACE(band.button);
        auto* lamp = panel.engine.control<SliderDiscrete>(band.lamp);
        auto* allOff = panel.engine.find<juce::Component>(band.allOff);
        auto* step = panel.engine.find<juce::Button>(band.button);
        auto* enable = panel.engine.control<juce::Button>(band.enable);
        ASSERT_TRUE(lamp != nullptr && allOff != nullptr && step != nullptr && enable != nullptr);
        EXPECT_EQ(allOff->getBounds().getTopLeft(), lamp->getBounds().getTopLeft()) << "in the lamp's place";
        bool here = true, inside = true;
        lamp->getInterceptsMouseClicks(here, inside);
        EXPECT_FALSE(here || inside) << "the lamp takes no clicks";

        // Band off (the default): the all-off picture shows and the button steps nothing.
        EXPECT_FALSE(lamp->isVisible());
        EXPECT_TRUE(allOff->isVisible());
        step->triggerClick();
        ASSERT_TRUE(clickAndWait(*enable, [&] { return lamp->isVisible(); })) << "the band switched on shows its lamp";
        EXPECT_EQ(valueOf(list, band.lamp), 0.0f) << "the click while the band was off stepped nothing";
        EXPECT_FALSE(allOff->isVisible());

        // On: each click steps round 0, 1, ... stages - 1, 0 and the parameter follows.
        for (int i = 1; i <= band.stages; ++i)
        {
            const float expected = (float) (i % band.stages);
            ASSERT_TRUE(clickAndWait(*step, [&] { return valueOf(list, band.lamp) == expected; })) << "click " << i;
        }

        // Off from the host (automation): hidden again, kept at its value.
        setFromHost(list, band.lamp, 1.0f);
        setFromHost(list, band.enable, 0.0f);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! lamp->isVisible() && allOff->isVisible(); }, 20000));
        setFromHost(list, band.enable, 1.0f);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return lamp->isVisible(); }, 20000));
        EXPECT_EQ(lamp->getValue(), 1.0);
    }
    setFromHost(list, 0, 0.0f);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! panel.engine.find<LED>("bypassLamp")->isOn(); }, 20000));
}

TEST(EqStripCompPanels, IronRuleRatioButtonsChannelConfigurationAndMetersOfWESA_NG)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    // Configuration pictures told apart by their colour (the stand-ins look alike).
    const auto picture = [](juce::Colour top) {
        juce::Image sheet(juce::Image::ARGB, 40, 48, true);
        juce::Graphics g(sheet);
        g.fillAll(top.darker());
        g.setColour(top);
        g.fillRect(0, 0, 40, 24);
        return sheet;
    };
    racktest::writeImage(WESA_NG::greenPicture, picture(juce::Colours::green));
    racktest::writeImage(WESA_NG::redPicture, picture(juce::Colours::red));
    auto& list = s.list("WESA_NG_1");
    setFromHost(list, 11, 2.0f); // Channel Config
    setFromHost(list, 5, 1.0f);  // Ratio L
    const auto unit = racktest::makeUnit("WESA_NG", "WESA_NG_1", 7, 6);
    WESA_NG panel(s, unit, list);
    panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());
    auto& config = *panel.engine.find<FreqRadio>("channelConfig");
    EXPECT_EQ(config.litButton(), 2) << "the selection made from Channel Config";

    // Iron rule, per channel: Makeup or Iron Makeup (knob and ring) in one place, the
    // Iron Pad knob working and its ring shown only with Iron on.
    struct Channel
    {
        int iron, makeup, ironMakeup, ironPad;
        const char *button, *makeupRing, *ironMakeupRing, *ironPadRing;
    };
    const Channel channels[] = { { 6, 3, 4, 7, "ironL", "makeupRingL", "ironMakeupRingL", "ironPadRingL" },
                                 { 18, 15, 16, 19, "ironR", "makeupRingR", "ironMakeupRingR", "ironPadRingR" } };
    auto shows = [&](const Channel& c) {
        juce::String out;
        for (auto* w : { panel.engine.controlComponent(c.makeup), panel.engine.find<juce::Component>(c.makeupRing),
                         panel.engine.controlComponent(c.ironMakeup), panel.engine.find<juce::Component>(c.ironMakeupRing),
                         panel.engine.find<juce::Component>(c.ironPadRing) })
            out << (w->isVisible() ? "1" : "0");
        return out + (panel.engine.controlComponent(c.ironPad)->isEnabled() ? "e" : "d");
    };
    for (const auto& c : channels)
    {
        SCOPED_TRACE(c.button);
        EXPECT_EQ(shows(c), "11000d") << "Iron off";
        bool here = true, inside = true;
        panel.engine.controlComponent(c.iron)->getInterceptsMouseClicks(here, inside);
        EXPECT_FALSE(here || inside) << "the iron lamp takes no clicks";
    }
    auto* firstConfig = dynamic_cast<juce::ImageButton*>(&config.getButton(0));
    ASSERT_NE(firstConfig, nullptr);
    const auto shownColour = [&] { return firstConfig->getNormalImage().getPixelAt(1, 1); };
    EXPECT_EQ(panel.configPicture(), WESA_NG::greenPicture);
    EXPECT_EQ(shownColour(), juce::Colours::green);

    // The iron button switches Iron (its parameter follows), the host switches it back.
    ASSERT_TRUE(clickAndWait(*panel.engine.find<juce::Button>("ironL"), [&] { return valueOf(list, 6) == 1.0f; }));
    EXPECT_EQ(shows(channels[0]), "00111e");
    EXPECT_EQ(shows(channels[1]), "11000d") << "the other channel keeps its own";
    EXPECT_EQ(panel.configPicture(), WESA_NG::greenPicture) << "one iron on";
    setFromHost(list, 18, 1.0f);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return shows(channels[1]) == "00111e"; }, 20000));
    EXPECT_EQ(panel.configPicture(), WESA_NG::redPicture) << "both irons on";
    EXPECT_EQ(shownColour(), juce::Colours::red);
    EXPECT_EQ(dynamic_cast<juce::ImageButton&>(config.getButton(2)).getDownImage().getPixelAt(1, 1),
              juce::Colours::red.darker())
        << "its bottom half while on";
    setFromHost(list, 6, 0.0f);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return shows(channels[0]) == "11000d"; }, 20000));
    EXPECT_EQ(panel.configPicture(), WESA_NG::greenPicture) << "either iron off brings the green picture back";
    EXPECT_EQ(shownColour(), juce::Colours::green);

    // Ratio: down stops at 0, up at 4; the right buttons end at 708 and 825.
    auto* down = panel.engine.find<juce::Button>("ratioDownL");
    auto* up = panel.engine.find<juce::Button>("ratioUpL");
    ASSERT_TRUE(clickAndWait(*down, [&] { return valueOf(list, 5) == 0.0f; }));
    down->triggerClick();
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(clickAndWait(*up, [&] { return valueOf(list, 5) == (float) i; })) << "up " << i;
    up->triggerClick();
    ASSERT_TRUE(clickAndWait(*down, [&] { return valueOf(list, 5) == 3.0f; })) << "up at 4 stayed at 4";
    EXPECT_EQ(panel.engine.find<juce::Component>("ratioDownR")->getRight(), 708);
    EXPECT_EQ(panel.engine.find<juce::Component>("ratioUpR")->getRight(), 825);

    // Channel configuration: a click selects, and moves the parameter.
    ASSERT_TRUE(clickAndWait(config.getButton(0), [&] { return valueOf(list, 11) == 0.0f; }));
    EXPECT_EQ(config.litButton(), 0);

    // Level meters show the reading as their frame; compression meters its 0..1 value.
    struct Reading
    {
        int meter;
        double value;
        int frame;
    };
    for (const auto& r : { Reading { 0, 7.9, 7 }, Reading { 2, 0.9, 0 }, Reading { 3, -2.0, 0 }, Reading { 5, 25.0, 10 },
                           Reading { 1, 0.5, 45 }, Reading { 4, 1.5, 89 } })
    {
        unit->setMeter(r.meter, r.value);
        panel.updateMeters();
        EXPECT_EQ(racktest::shownBy(panel, r.meter), r.frame) << "meter " << r.meter << " reading " << r.value;
    }
}

TEST(EqStripCompPanels, BypassLampOfFA_TMEQFollowsBypass)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("FA_TMEQ_1");
    constexpr int bypass = 24;
    for (const float made : { 0.0f, 1.0f })
    {
        setFromHost(list, bypass, made);
        const auto unit = racktest::makeUnit("FA_TMEQ", "FA_TMEQ_1");
        FA_TMEQ panel(s, unit, list);
        auto* lamp = panel.engine.find<Indicator>("bypassLamp");
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->getFrame(), made == 0.0f ? 1 : 0) << "made with Bypass " << made;
        // A click, then the host, move it; readings for the unit do not.
        auto* sw = panel.engine.control<juce::Button>(bypass);
        ASSERT_TRUE(clickAndWait(*sw, [&] { return lamp->getFrame() == (made == 0.0f ? 0 : 1); }));
        unit->setMeter(0, 1.0);
        panel.updateMeters();
        EXPECT_EQ(lamp->getFrame(), made == 0.0f ? 0 : 1);
        setFromHost(list, bypass, made);
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return lamp->getFrame() == (made == 0.0f ? 1 : 0); }, 20000));
    }
}

TEST(EqStripCompPanels, PhaseOfRND_NEWTShowsItsParameterAndTakesNoClicks)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("RND_NEWT_1");
    constexpr int phase = 1;
    setFromHost(list, phase, 1.0f);
    RND_NEWT panel(s, racktest::makeUnit("RND_NEWT", "RND_NEWT_1"), list);
    auto* sw = panel.engine.control<juce::Button>(phase);
    ASSERT_NE(sw, nullptr);
    EXPECT_TRUE(sw->getToggleState()) << "made showing the parameter's state";
    EXPECT_FALSE(sw->isEnabled());
    EXPECT_EQ(valueOf(list, phase), 1.0f) << "building the panel leaves the parameter";

    setFromHost(list, phase, 0.0f);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! sw->getToggleState(); }, 20000)) << "follows the host";
    setFromHost(list, phase, 1.0f);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return sw->getToggleState(); }, 20000));

    // A click does nothing; the red button beside it only toggles its own look.
    auto* red = panel.engine.find<juce::Button>("red");
    ASSERT_NE(red, nullptr);
    sw->triggerClick();
    ASSERT_TRUE(clickAndWait(*red, [&] { return red->getToggleState(); }));
    EXPECT_EQ(valueOf(list, phase), 1.0f);
    EXPECT_TRUE(sw->getToggleState());
    EXPECT_TRUE(s.logLines.contains(" normal: 28, down: 28")) << s.logLines.joinIntoString("|");
}
