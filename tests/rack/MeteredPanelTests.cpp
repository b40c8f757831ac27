// The metered panels' own parts: the units' meter mappings read through the built
// panels, and the classes with behaviour of their own. What every panel's table and
// class must fit is PanelTests' case per table.
#include "FreqRadio.h"
#include "LTL_SB.h"
#include "PanelFactory.h"
#include "PanelTables.h"
#include "RND_5254.h"
#include "RND_MBC.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using racktest::RecordingSession;

TEST(MeteredPanels, TheUnitsOwnMeterMappings)
{
    RecordingSession s;
    racktest::expectMeterCases(s, {
        // LED ladder read as bit / 20: frame 10 shows twice.
        { "LTL_SB", 0, 0, 0 }, { "LTL_SB", 0, 1, 1 }, { "LTL_SB", 0, 1023, 10 }, { "LTL_SB", 1, 1024, 10 },
        { "LTL_SB", 0, 524288, 19 }, { "LTL_SB", 0, 1048576, 0 }, { "LTL_SB", 0, 6.9, 3 },
        // Sixteen lamps and a lamp read as bit flags.
        { "EL_DIST", 0, 32768, 16 }, { "EL_DIST", 0, 65536, 0 }, { "EL_DIST", 1, 3, 1 }, { "EL_DIST", 2, 2, 0 },
        { "ETEC_DK", 0, 5, 3 }, { "ETEC_DK", 1, 16, 0 }, { "ETEC_DK", 0, 3.9, 2 }, { "ETEC_DK", 0, -1, 4 },
        { "ETEC_DK", 0, -0.5, 0 },
        { "OVER_3706", 0, 128, 8 }, { "OVER_3706", 1, 256, 0 }, { "OVER_3706", 0, 3, 2 },
        { "RND_MBC", 1, 96, 7 }, { "RND_MBC", 3, 256, 0 },
        { "TEG_MAG2", 0, 512, 10 }, { "TEG_MAG2", 0, 768, 10 }, { "TEG_MAG2", 0, 1, 1 }, { "TEG_MAG2", 0, 12, 4 },
        { "TEG_MAG2", 0, 1024, 0 }, { "TEG_MAG2", 0, 3.9, 2 },
        { "AS_XL305R", 2, 128, 8 }, { "AS_XL305R", 3, 200, 8 }, { "AS_XL305R", 2, 3, 2 }, { "AS_XL305R", 2, 256, 0 },
        { "RND_542", 0, 129, 8 }, { "RND_542", 3, 256, 0 },
        // Eight-bit LED meters (bits 3 and 4 both on frame 4) and three-bit lamps.
        { "ELY_XMAX", 0, 8, 4 }, { "ELY_XMAX", 0, 16, 4 }, { "ELY_XMAX", 3, 255, 7 }, { "ELY_XMAX", 1, 256, 0 },
        { "ELY_XMAX", 4, 1, 1 }, { "ELY_XMAX", 4, 2, 1 }, { "ELY_XMAX", 5, 4, 2 }, { "ELY_XMAX", 5, 7, 2 },
        { "ELY_XMAX", 4, 8, 0 },
        // Needles and lamps read as they are.
        { "RND_5254", 1, 0.49, 0 }, { "RND_5254", 3, 0.5, 1 }, { "SPL_VIT", 0, 0.5, 90 }, { "TT_CL1B", 0, 0.5, 45 },
        { "UA_LA2A", 0, 1.0, 179 }, { "HD_BG2", 0, 2.0, 159 }, { "NEVE_33609N", 1, 0.5, 60 },
        // Drawn bars, LED rows and lamps.
        { "BB_HG2", 0, 1, 1 }, { "BB_HG2", 1, 5.7, 5 }, { "SSL_FUSION", 0, 32767, 32767 },
        { "SSL_FUSION", 2, 1.01, 255 }, { "SSL_FUSION", 3, 0.5, 127 }, { "RND_MBC", 0, 5, 5 }, { "RND_MBC", 2, 3.9, 3 },
        { "RND_MBC", 0, 4194304, 0 }, { "AS_XL305R", 0, 0.4, 102 }, { "AS_XL305R", 1, 1.0, 255 }, { "AS_XL305R", 0, 0, 102 },
    });
}

// Panels whose table repaints every meter after an update: they do so after each update
// that brought a changed reading, moved meter or not, and draw nothing while none came.
// TC_M5000's program digits read no meter of the unit: they repaint only when the program
// they show changes, never for a reading.
TEST(MeteredPanels, EveryMeterRepaintsAfterANewReadingAndNoneWithoutOne)
{
    RecordingSession s;
    for (const char* type : { "TEG_MAG2", "TC_M5000" })
    {
        SCOPED_TRACE(type);
        const auto unit = racktest::makeUnit(type, racktest::shortNameOf(type), 7, 8);
        auto panel = racktest::creatorOf(type)(s, unit, s.list(racktest::shortNameOf(type)), {});
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
        panel->updateMeters();

        racktest::MeterRepaints counted(*panel);
        auto& meters = counted.meters;
        auto& repaints = counted.repaints;
        ASSERT_FALSE(meters.empty());
        // Runs step and checks that every shown meter was repainted (a moved one may be
        // twice: by its own change and by the panel) or that none was.
        const auto expectRepaints = [&](bool repainted, const char* when, const std::function<void()>& step) {
            std::fill(repaints.begin(), repaints.end(), 0);
            step();
            for (size_t i = 0; i < meters.size(); ++i)
            {
                const bool shown = meters[i]->getComponent().isVisible();
                const bool display = juce::String(type) == "TC_M5000" && meters[i]->getMeterIndex() < 0;
                if (repainted && shown && ! display)
                    EXPECT_GE(repaints[i], 1) << when << ": meter widget " << i << " (reading " << meters[i]->getMeterIndex() << ")";
                else
                    EXPECT_EQ(repaints[i], 0) << when << ": meter widget " << i << " (reading " << meters[i]->getMeterIndex() << ")";
            }
        };

        expectRepaints(false, "no reading came", [&] {
            panel->updateMeters();
            panel->updateMeters();
        });
        expectRepaints(true, "a new reading", [&] {
            unit->setMeter(0, 8.0); // bit 3: frame 4 on either unit's first meter
            panel->updateMeters();
        });
        EXPECT_EQ(racktest::shownBy(*panel, 0), 4);
        expectRepaints(false, "the same reading again", [&] {
            unit->setMeter(0, 8.0);
            panel->updateMeters();
        });
        expectRepaints(true, "another reading, the same frame", [&] {
            unit->setMeter(0, 12.0);
            panel->updateMeters();
        });
        EXPECT_EQ(racktest::shownBy(*panel, 0), 4);

        unit->setMeter(0, 0.0);
        panel->updateMeters();
        EXPECT_EQ(racktest::shownBy(*panel, 0), 0) << "the meter follows the next reading";
        for (auto* m : meters)
            m->getComponent().setCachedComponentImage(nullptr);
    }
}

TEST(MeteredPanels, MojoLampsOfLTL_SB)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("LTL_SB_1");
    auto set = [&](int k, float v) { list.at((size_t) k)->setValueNotifyingHost(list.at((size_t) k)->convertTo0to1(v)); };
    set(0, 2.0f); // Mojo Type
    set(1, 0.0f); // Mojo In/Out
    set(7, 1.0f); // Tone
    LTL_SB panel(s, racktest::makeUnit("LTL_SB", "LTL_SB_1"), list);
    auto lamps = [&] {
        juce::String out;
        for (const char* id : { "mojo1", "mojo2", "mojo3" })
            out << panel.engine.find<Indicator>(id)->getFrame();
        return out;
    };
    EXPECT_EQ(lamps(), "000") << "Mojo out: dark";
    EXPECT_EQ(panel.engine.find<Indicator>("tone")->getFrame(), 1) << "made while Tone is on";
    set(0, 3.0f);
    EXPECT_EQ(lamps(), "000") << "turning the type with Mojo out changes nothing";
    set(0, 2.0f);
    panel.engine.control<juce::Button>(1)->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(lamps(), "101");
    for (auto [type, expected] : { std::pair<float, const char*> { 0.0f, "100" }, { 1.0f, "001" }, { 3.0f, "111" } })
    {
        set(0, type); // from the host, as automation does
        pwtest::runLoopUntil([&] { return lamps() == expected; }, 1000);
        EXPECT_EQ(lamps(), expected) << type;
    }
    set(1, 0.0f);
    pwtest::runLoopUntil([&] { return lamps() == "000"; }, 1000);
    EXPECT_EQ(lamps(), "000");
    set(7, 0.0f);
    EXPECT_EQ(panel.engine.find<Indicator>("tone")->getFrame(), 0);
    panel.updateMeters(); // the lamps read no meter values
    EXPECT_EQ(lamps(), "000");
}

TEST(MeteredPanels, OwnPartsOfRND_5254_RND_MBC_And_ThePageButtons)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());

    // RND_5254's lamp buttons: dark, disabled, "Inactive"; the Link switch explains itself.
    RND_5254 rnd(s, racktest::makeUnit("RND_5254", "RND_5254_1"), s.list("RND_5254_1"));
    rnd.setSize(rnd.getNaturalWidth(), rnd.getNaturalHeight());
    for (auto* lamp : { &rnd.lampLeft, &rnd.lampRight })
    {
        EXPECT_FALSE(lamp->isEnabled());
        EXPECT_EQ(lamp->getTooltip(), "Inactive");
        EXPECT_EQ(lamp->getWidth(), 25);
        EXPECT_FALSE(lamp->getToggleState());
        EXPECT_TRUE(lamp->getNormalImage().isValid());
    }
    EXPECT_TRUE(rnd.engine.control<SwitchCustom>(10)->getTooltip().startsWith("This button links the compression threshold"));

    // RND_MBC's Silk switch works only while Transformer is on; the off picture covers it.
    auto& mbcList = s.list("RND_MBC_1");
    mbcList.at(6)->setValueNotifyingHost(0.0f);
    RND_MBC mbc(s, racktest::makeUnit("RND_MBC", "RND_MBC_1"), mbcList);
    mbc.setSize(mbc.getNaturalWidth(), mbc.getNaturalHeight());
    auto* silk = mbc.engine.control<SwitchDiscrete>(8);
    EXPECT_EQ(silk->getPosition(), juce::Point<int>(492, 75));
    auto cover = [&]() -> juce::Component* {
        for (auto* c : mbc.getChildren())
            if (c->isVisible() && c->getBounds() == silk->getBounds() && racktest::isCover(*c))
                return c;
        return nullptr;
    };
    EXPECT_FALSE(silk->isEnabled());
    EXPECT_NE(cover(), nullptr);
    mbcList.at(6)->setValueNotifyingHost(1.0f);
    pwtest::runLoopUntil([&] { return silk->isEnabled(); }, 1000);
    EXPECT_TRUE(silk->isEnabled());
    EXPECT_EQ(cover(), nullptr);

    // "?" opens the service's page of the unit, "Buy" the maker's site.
    juce::StringArray opened;
    PanelEngine::setLinkOpener([&](const juce::String& url) { opened.add(url); return true; });
    s.settings["unitPageUrl"] = "https://www.example.com/equipment/";
    s.settings["lgAr1MakerUrl"] = "https://maker.example.com/";
    auto vamu = racktest::creatorOf("MA_VAMU")(s, racktest::makeUnit("MA_VAMU", "MA_VAMU_1"), s.list("MA_VAMU_1"), {});
    const auto lgList = racktest::listFor(s, "LG_AR1", 5); // kept while the panel lives, as the unit's list is
    auto lg = racktest::creatorOf("LG_AR1")(s, racktest::makeUnit("LG_AR1", "LG_AR1_1"), lgList, {});
    for (auto* panel : { vamu.get(), lg.get() })
        for (auto* c : panel->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*>(c); b != nullptr && dynamic_cast<TextButtonCustom*>(c) == nullptr)
                b->triggerClick();
    pwtest::runLoopUntil([&] { return opened.size() == 2; }, 1000);
    EXPECT_EQ(opened, juce::StringArray({ "https://www.example.com/equipment/MA_VAMU", "https://maker.example.com/" }));
    PanelEngine::setLinkOpener(nullptr);
}
