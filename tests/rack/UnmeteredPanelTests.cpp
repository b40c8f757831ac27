// The unmetered panels of the classic family where their tables carry more than controls
// and pairs: ELY_XFILT's lamps and its control without a widget, IA_LH95's "Buy" button
// and API_5500's stacked band knobs under the mouse. What every table must fit is
// PanelTests' case per table.
#include "API_5500.h"
#include "ELY_XFILT.h"
#include "IA_LH95.h"
#include "PanelFactory.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

using racktest::RecordingSession;

namespace
{
void setFromHost(const ControlMgr::ParameterList& list, int k, float value)
{
    list.at((size_t) k)->setValueNotifyingHost(list.at((size_t) k)->convertTo0to1(value));
}
} // namespace

TEST(UnmeteredPanels, ElyXfiltLampsFollowTheirSwitchesFromEveryRoadAndHitItReachesTheUnitWithoutAWidget)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    const auto& list = s.list("ELY_XFILT_1");
    setFromHost(list, 8, 1.0f); // High Cut on before the panel exists
    ELY_XFILT panel(s, racktest::makeUnit("ELY_XFILT", "ELY_XFILT_1", 7, 8), list);
    panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());
    auto lamps = [&] {
        juce::String out;
        for (int k = 5; k <= 9; ++k)
            out << panel.engine.find<Indicator>("lamp" + juce::String(k))->getFrame();
        return out;
    };
    EXPECT_EQ(lamps(), "00010") << "made while High Cut is on";

    // Each lamp sits beside its own switch.
    for (int k = 5; k <= 9; ++k)
    {
        const auto sw = panel.engine.control<juce::Component>(k)->getBounds();
        const auto lamp = panel.engine.find<Indicator>("lamp" + juce::String(k))->getBounds();
        EXPECT_TRUE(lamp.getX() - sw.getX() == 32 || lamp.getX() - sw.getX() == 33) << k;
        EXPECT_EQ(lamp.getY() - sw.getY(), 10) << k;
    }

    setFromHost(list, 5, 1.0f); // Low Cut from the host: its lamp lights without a click
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return lamps() == "10010"; }, 20000)) << lamps();
    panel.engine.control<juce::Button>(9)->triggerClick(); // Passive Massage clicked
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return lamps() == "10011"; }, 20000)) << lamps();
    setFromHost(list, 8, 0.0f); // a preset that switches High Cut off
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return lamps() == "10001"; }, 20000)) << lamps();
    panel.getEquip()->setMeter(7, 1.0);
    panel.updateMeters(); // the lamps read no meter
    EXPECT_EQ(lamps(), "10001");

    // Hit It: no widget shows it, but its change still goes out in the batch.
    for (auto* c : panel.getChildren())
        EXPECT_NE(racktest::boundParameterId(*c), list.at(4)->paramID);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! panel.isTimerRunning(ControlMgr::batchTimer); }, 20000));
    s.controls.clear();
    setFromHost(list, 4, 1.0f);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! s.controls.empty(); }, 20000));
    ASSERT_EQ(s.controls.size(), 1u);
    EXPECT_EQ(s.controls.front().index, 4);
    EXPECT_DOUBLE_EQ(s.controls.front().value, 1.0);
}

TEST(UnmeteredPanels, IaLh95BuyOpensTheMakersPageOncePerClickAndChangesNoControl)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    juce::StringArray opened;
    PanelEngine::setLinkOpener([&](const juce::String& url) {
        opened.add(url);
        return true;
    });
    s.settings["iaLh95MakerUrl"] = "https://maker.example.com/lh95";
    const auto& list = s.list("IA_LH95_1");
    IA_LH95 panel(s, racktest::makeUnit("IA_LH95", "IA_LH95_1"), list);
    std::vector<float> before;
    for (auto* p : list)
        before.push_back(p->getValue());
    juce::TextButton* buy = nullptr;
    for (auto* c : panel.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(c); b != nullptr && b->getButtonText() == "Buy")
            buy = b;
    ASSERT_NE(buy, nullptr);
    EXPECT_EQ(panel.getIndexOfChildComponent(buy), panel.getNumChildComponents() - 1) << "above every widget";
    buy->triggerClick();
    buy->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return opened.size() == 2; }, 20000));
    EXPECT_EQ(opened, juce::StringArray({ "https://maker.example.com/lh95", "https://maker.example.com/lh95" }));
    for (size_t k = 0; k < list.size(); ++k)
        EXPECT_EQ(list[k]->getValue(), before[k]) << k;

    // Without an address nothing opens; the panel says so in the log.
    s.settings["iaLh95MakerUrl"] = "";
    buy->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.logLines.joinIntoString("\n").contains("iaLh95MakerUrl"); }, 20000));
    EXPECT_EQ(opened.size(), 2);
    PanelEngine::setLinkOpener(nullptr);
}

// A press where a band's frequency knob lies over its gain knob turns the frequency, a
// press on the free part of the gain knob the gain; with the slot's link at absolute
// the right channel follows.
TEST(UnmeteredPanels, Api5500StackedKnobsUnderTheMouseAndLinkedChannels)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    const auto& list = s.list("API_5500_1");
    API_5500 panel(s, racktest::makeUnit("API_5500", "API_5500_1"), list);
    panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());
    panel.setVisible(true);
    panel.setLinkMode(2);
    auto value = [&](int k) { return list.at((size_t) k)->convertFrom0to1(list.at((size_t) k)->getValue()); };
    const struct
    {
        int gain, freq, gainRight, freqRight;
    } bands[] = { { 1, 0, 13, 12 }, { 4, 3, 16, 15 }, { 6, 5, 18, 17 }, { 9, 8, 21, 20 } };
    for (const auto& b : bands)
    {
        SCOPED_TRACE(b.gain);
        auto* gain = panel.engine.control<juce::Slider>(b.gain);
        auto* freq = panel.engine.control<juce::Slider>(b.freq);
        const auto overlap = gain->getBounds().getIntersection(freq->getBounds());
        ASSERT_FALSE(overlap.isEmpty());
        EXPECT_EQ(panel.getComponentAt(overlap.getCentre()), freq);
        EXPECT_EQ(panel.getComponentAt(gain->getBounds().getTopLeft().translated(4, 4)), gain);

        freq->setValue(4.0, juce::sendNotificationSync);
        gain->setValue(8.0, juce::sendNotificationSync);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return value(b.freqRight) == 4.0f && value(b.gainRight) == 8.0f; }, 20000))
            << value(b.freqRight) << " " << value(b.gainRight);
    }
    panel.engine.control<juce::Slider>(10)->setValue(0.0, juce::sendNotificationSync); // Range Left
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return value(11) == 0.0f; }, 20000));
    panel.engine.control<juce::Slider>(12)->setValue(6.0, juce::sendNotificationSync); // Lo Freq Right
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return value(0) == 6.0f; }, 20000));
    panel.engine.control<juce::Button>(14)->triggerClick(); // Lo Shelf Right
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return value(2) == 1.0f; }, 20000));
}
