// BM_LIM2, the limiter with three pages: its drawn meters (smoothing, peak hold, the
// display thresholds, the clip lamp, the threshold marker, gain-reduction bars), the
// LIMITER page's gain link with the twin's parameter following, the radio twins without
// a control of their own, the COLOR page's enabling and texts, the CLIPPER page's texts
// and enabling, page switching, and its gain-reduction meters against the fake audio
// server. What every table must fit is PanelTests' case per table.
#include "BM_LIM2.h"
#include "PanelFactory.h"
#include "RackTestSupport.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using racktest::RecordingSession;

namespace
{
// A meter as the panel places it on a 340-point face: 30 by 282, a scale of 253 points
// from y 7.
constexpr int meterHeight = 282, zoneTop = 7, zoneHeight = meterHeight - 29;

int yAt(float dB)
{
    return (int) ((float) zoneHeight * bmmeters::scaleAt((int) std::lround(-(double) dB * 100.0)) + (float) zoneTop);
}

struct Limiter
{
    explicit Limiter(std::function<void(Limiter&)> before = nullptr)
    {
        EXPECT_TRUE(racktest::makeStandinArt());
        if (before != nullptr)
            before(*this);
        panel = std::make_unique<BM_LIM2>(s, unit, s.list("BM_LIM2_1"));
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    }

    juce::RangedAudioParameter& p(int k) { return *s.list("BM_LIM2_1").at((size_t) k); }
    // From outside the panel (the host, a preset), in the control's own range.
    void set(int k, float v) { p(k).setValueNotifyingHost(p(k).convertTo0to1(v)); }
    float value(int k) { return p(k).convertFrom0to1(p(k).getValue()); }
    template <typename T = juce::Button>
    T& w(int k)
    {
        auto* c = panel->engine.control<T>(k);
        if (c == nullptr)
            throw std::logic_error("no widget");
        return *c;
    }
    juce::Label& label(const char* id) { return *panel->engine.find<juce::Label>(id); }
    // A click as the button's own click handling makes it: toggles, and a radio button
    // that is on stays on.
    static void click(juce::Button& b)
    {
        b.setToggleState(b.getRadioGroupId() != 0 || ! b.getToggleState(), juce::sendNotificationSync);
    }
    // A user's move of a knob.
    static void turn(juce::Slider& k, double v) { k.setValue(v, juce::sendNotificationSync); }

    RecordingSession s;
    std::shared_ptr<Equip> unit = racktest::makeUnit("BM_LIM2", "BM_LIM2_1", 7, 10);
    std::unique_ptr<BM_LIM2> panel;
};
} // namespace

TEST(LimiterMeters, MinusSixToMinusThirtyFallsSmoothlyAndThePeakHoldsThenFallsToTheScalesFoot)
{
    BMLevelMeter m(true);
    m.setSize(30, meterHeight);
    m.setLevel(-6.0f, 0.0f);
    EXPECT_FLOAT_EQ(m.getDisplayedLevel(), -6.0f) << "a rise shows at once";
    EXPECT_FLOAT_EQ(m.getPeakLevel(), -6.0f);
    EXPECT_EQ(m.getPeakY(), yAt(-6.0f));

    float shown = -6.0f, peak = -6.0f;
    for (int update = 1; update <= 160; ++update)
    {
        SCOPED_TRACE(update);
        const float barBefore = m.getBar().getHeight();
        m.setLevel(-30.0f, 0.0f);
        shown += (-30.0f - shown) * 0.0328158f;
        ASSERT_NEAR(m.getDisplayedLevel(), shown, 1e-4f);
        if (shown > -24.0f)
            EXPECT_LT(m.getBar().getHeight(), barBefore) << "the bar falls";
        else
            EXPECT_EQ(m.getBar().getHeight(), 0.0f);

        if (update > 40)
            peak = std::max(-24.0f, peak - 0.2f);
        else if (update > 20)
            peak -= 0.1f;
        ASSERT_NEAR(m.getPeakLevel(), peak, 1e-3f);
        EXPECT_EQ(m.getPeakY(), yAt(m.getPeakLevel()));
    }
    EXPECT_EQ(m.getPeakLevel(), -24.0f) << "it stops at the foot of the scale";
    EXPECT_EQ(m.getPeakY(), zoneTop + zoneHeight);
    EXPECT_EQ(m.getReadout(), juce::String::formatted("%02.1f", (double) shown)) << "near -30 dB";
}

TEST(LimiterMeters, LevelDisplayThresholdsAtMinus40Minus24AndZero)
{
    struct Case
    {
        float level;
        const char* readout;
        float barTop; // scale fraction from the top, or -1 for no bar
    };
    const Case cases[] = {
        { -60.0f, "---", -1.0f }, { -45.5f, "---", -1.0f },  { -40.0f, "---", -1.0f },     { -39.9f, "-39.9", -1.0f },
        { -24.0f, "-24.0", -1.0f }, { -23.9f, "-23.9", bmmeters::scaleAt(2390) },
        { -12.3f, "-12.3", bmmeters::scaleAt(1230) }, { -4.0f, "-4.0", 0.5f },
        { -0.01f, "-0.0", bmmeters::scaleAt(1) },   { 0.0f, "0.0", 0.0f }, { 3.0f, "3.0", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        BMLevelMeter m(false);
        m.setSize(30, meterHeight);
        m.setLevel(-45.0f, 0.0f); // from below the scale: each level but -60 rises at once
        m.setLevel(c.level, 0.0f);
        EXPECT_EQ(m.getReadout(), c.readout);
        if (c.barTop < 0.0f)
            EXPECT_EQ(m.getBar().getHeight(), 0.0f);
        else
        {
            EXPECT_NEAR(m.getBar().getY(), zoneTop + zoneHeight * c.barTop, 1e-3);
            EXPECT_NEAR(m.getBar().getBottom(), zoneTop + zoneHeight, 1e-3);
        }
        EXPECT_EQ(m.getBar().getX(), 5.0f) << "bar on the left";
        if (c.level >= 0.0f)
            EXPECT_EQ(m.getPeakY(), zoneTop) << "the peak line at the top";
    }
}

// The meter used to start its smoothing from 0 dB, so a silent input showed a full bar
// falling slowly after the panel opened; it starts at silence.
TEST(LimiterMeters, StartAtSilenceAndShowTheClipLampAndMarker)
{
    BMLevelMeter m(true);
    m.setSize(30, meterHeight);
    EXPECT_EQ(m.getReadout(), "---");
    EXPECT_EQ(m.getBar().getHeight(), 0.0f);
    for (int i = 0; i < 5; ++i)
    {
        m.setLevel(-60.0f, 0.0f);
        EXPECT_EQ(m.getBar().getHeight(), 0.0f) << "silence shows no bar, update " << i;
        EXPECT_EQ(m.getReadout(), "---");
    }
    m.setLevel(-10.0f, 0.0f);
    EXPECT_FLOAT_EQ(m.getDisplayedLevel(), -10.0f);

    for (const auto& [clip, lit] : std::vector<std::pair<float, bool>> { { 1.0f, true }, { 0.5f, false }, { 2.0f, false }, { 0.0f, false } })
    {
        m.setLevel(-10.0f, clip);
        EXPECT_EQ(m.isClipLit(), lit) << clip;
    }

    // The marker at -(gain + 3) dB; none is drawn below key 30.
    for (const auto& [gain, key] : std::vector<std::pair<float, int>> { { 0.0f, 300 }, { 5.0f, 800 }, { 20.0f, 2300 }, { 1.125f, 413 } })
    {
        m.setMarker(gain);
        EXPECT_EQ(m.getMarkerKey(), key) << gain;
    }
}

TEST(LimiterMeters, GainReductionHeights)
{
    const std::pair<float, float> cases[] = { { 0.0f, 0.0f },  { -3.0f, 0.0f },          { 4.0f, 0.5f },
                                              { 12.0f, 0.875f }, { 24.0f, 1.0f }, { 30.0f, 1.0f }, { 2.0f, 0.25f } };
    BMGainReductionMeter m(true);
    m.setSize(30, zoneHeight);
    for (const auto& [dB, fraction] : cases)
    {
        m.setGainReduction(dB);
        EXPECT_NEAR(m.getBar().getHeight(), zoneHeight * fraction, 1e-3) << dB;
        EXPECT_EQ(m.getBar().getY(), 0.0f) << "it hangs from the top";
        EXPECT_EQ(m.getBar().getX(), 15.0f);
    }
    m.setSize(30, zoneHeight + 1);
    EXPECT_EQ(m.getBar().getHeight(), 0.0f) << "a resize empties it until the next change";
}

// LINK used to set the twin knob without notification: the knob showed the linked gain
// while its parameter, the saved state and the unit kept the old one.
TEST(LimiterPanel, LinkMovesTheTwinGainAndItsParameter)
{
    Limiter l;
    auto& in = l.w<SliderCustom>(2);
    auto& out = l.w<SliderCustom>(3);
    l.set(2, 5.0f);
    l.set(3, 2.0f);
    Limiter::click(l.w(4));
    ASSERT_EQ(l.value(4), 1.0f);

    Limiter::turn(in, 8.0);
    EXPECT_NEAR(out.getValue(), -1.0, 1e-6);
    EXPECT_NEAR(l.value(3), -1.0f, 1e-5f) << "the output's parameter follows";
    Limiter::turn(out, 0.0);
    EXPECT_NEAR(in.getValue(), 7.0, 1e-6);
    EXPECT_NEAR(l.value(2), 7.0f, 1e-5f);
    EXPECT_NEAR(l.value(3), 0.0f, 1e-5f) << "the moved knob keeps its own value";
    EXPECT_EQ(l.panel->inputFirst.getMarkerKey(), 1000) << "the markers follow the linked input";

    // The unit hears both gains in the next batch.
    l.s.controls.clear();
    l.panel->timerCallback(ControlMgr::batchTimer);
    std::map<int, double> sent;
    for (const auto& c : l.s.controls)
        sent[c.index] = c.value;
    ASSERT_EQ(sent.count(2), 1u);
    ASSERT_EQ(sent.count(3), 1u);
    EXPECT_NEAR(sent[2], 7.0, 1e-5);
    EXPECT_NEAR(sent[3], 0.0, 1e-5);

    // A linked move past the twin's range: the twin stops at its end and the moved knob
    // keeps its value (the twin's change is not linked back).
    l.set(4, 0.0f);
    l.set(2, 0.0f);
    l.set(3, 0.0f);
    Limiter::click(l.w(4));
    Limiter::turn(in, 20.0);
    EXPECT_NEAR(l.value(2), 20.0f, 1e-5f);
    EXPECT_NEAR(l.value(3), -10.0f, 1e-5f);

    // LINK off: each knob alone, and the markers at -(in + 3) dB.
    Limiter::click(l.w(4));
    Limiter::turn(in, 3.0);
    EXPECT_NEAR(out.getValue(), -10.0, 1e-6);
    EXPECT_EQ(l.panel->inputFirst.getMarkerKey(), 600);
    EXPECT_EQ(l.panel->inputSecond.getMarkerKey(), 600);
}

// LINK on when the panel is built (a restored slot): the gains at construction are the
// reference. A state load applies its gains as saved, unlinked, and LINK then keeps them.
TEST(LimiterPanel, LinkOnAtConstructionAndThroughAStateLoad)
{
    Limiter l([](Limiter& x) {
        x.set(2, 5.0f);
        x.set(3, 2.0f);
        x.set(4, 1.0f);
    });
    Limiter::turn(l.w<SliderCustom>(2), 8.0);
    EXPECT_NEAR(l.value(3), -1.0f, 1e-5f);

    juce::XmlElement state("SLOT");
    for (const auto& [k, v] : std::vector<std::pair<int, float>> { { 2, 4.0f }, { 3, 3.0f }, { 4, 1.0f } })
    {
        auto* e = state.createNewChildElement("PARAM");
        e->setAttribute("id", k);
        e->setAttribute("value", (double) l.p(k).convertTo0to1(v));
    }
    l.panel->loadState(&state);
    EXPECT_NEAR(l.value(2), 4.0f, 1e-5f);
    EXPECT_NEAR(l.value(3), 3.0f, 1e-5f);
    EXPECT_NEAR(l.w<SliderCustom>(3).getValue(), 3.0, 1e-6);
    EXPECT_DOUBLE_EQ(l.panel->limiter.getLinkInputGain(), 4.0);
    Limiter::turn(l.w<SliderCustom>(2), 6.0);
    EXPECT_NEAR(l.value(3), 1.0f, 1e-5f);
}

// The radio twins without a control used to start unlit whatever their twin showed; they
// light exactly while the twin's control is off.
TEST(LimiterPanel, RadioTwinsLightExactlyWhenTheirTwinIsOff)
{
    struct Case
    {
        int control;
        juce::TextButton& (*twin)(BM_LIM2&);
    };
    const Case cases[] = {
        { 10, [](BM_LIM2& p) -> juce::TextButton& { return p.limiter.getTwoKhz(); } },
        { 24, [](BM_LIM2& p) -> juce::TextButton& { return p.color.getMid(); } },
        { 27, [](BM_LIM2& p) -> juce::TextButton& { return p.color.getEven(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.control);
        {
            Limiter byDefault; // the twin's control on (7 kHz, Side, Odd)
            EXPECT_FALSE(c.twin(*byDefault.panel).getToggleState());
            EXPECT_TRUE(byDefault.w(c.control).getToggleState());
        }
        Limiter l([&c](Limiter& x) { x.set(c.control, 0.0f); });
        auto& twin = c.twin(*l.panel);
        EXPECT_TRUE(twin.getToggleState()) << "lit from construction";
        EXPECT_FALSE(l.w(c.control).getToggleState());

        l.set(c.control, 1.0f); // from outside
        EXPECT_FALSE(twin.getToggleState());
        EXPECT_TRUE(l.w(c.control).getToggleState());
        Limiter::click(twin);
        EXPECT_EQ(l.value(c.control), 0.0f) << "a click turns the twin's control off";
        EXPECT_TRUE(twin.getToggleState());
        Limiter::click(twin);
        EXPECT_TRUE(twin.getToggleState()) << "a lit radio toggle stays on";
        Limiter::click(l.w(c.control));
        EXPECT_EQ(l.value(c.control), 1.0f);
        EXPECT_FALSE(twin.getToggleState());
    }

    // "Even" leaves Mid/Side as it was.
    Limiter l;
    l.set(15, 1.0f);
    Limiter::click(l.panel->color.getEven());
    EXPECT_EQ(l.value(27), 0.0f);
    EXPECT_EQ(l.value(24), 1.0f);
    EXPECT_FALSE(l.panel->color.getMid().getToggleState());
}

TEST(LimiterPanel, LimiterPageEnablesAndTheFilterChoice)
{
    {
        Limiter l([](Limiter& x) { x.set(8, 1.0f); }); // IREL on, M/S off
        EXPECT_FALSE(l.w<SliderCustom>(6).isEnabled()) << "Width without M/S";
        EXPECT_FALSE(l.w<SliderCustom>(7).isEnabled()) << "Release under IREL";
        Limiter::click(l.w(1));
        EXPECT_TRUE(l.w<SliderCustom>(6).isEnabled());
        Limiter::click(l.w(8));
        EXPECT_TRUE(l.w<SliderCustom>(7).isEnabled());
    }
    Limiter l;
    struct Case
    {
        int by;
        std::vector<juce::Component*> targets;
    };
    const Case cases[] = {
        { 9, { &l.w(10), &l.panel->limiter.getTwoKhz() } },
        { 11, { &l.w<juce::ComboBox>(12) } },
        { 13, { &l.w<SliderCustom>(14) } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.by);
        for (auto* t : c.targets)
            EXPECT_FALSE(t->isEnabled());
        Limiter::click(l.w(c.by));
        for (auto* t : c.targets)
            EXPECT_TRUE(t->isEnabled());
        l.set(c.by, 0.0f);
        for (auto* t : c.targets)
            EXPECT_FALSE(t->isEnabled()) << "automation counts too";
    }
    auto& box = l.w<juce::ComboBox>(12);
    EXPECT_EQ(box.getNumItems(), 19);
    EXPECT_EQ(box.getText(), "60 Hz");
    for (const auto& [v, text] : std::vector<std::pair<float, const char*>> { { 18.0f, "200 Hz" }, { 0.0f, "20 Hz" }, { 7.0f, "90 Hz" } })
    {
        l.set(12, v);
        EXPECT_EQ(box.getText(), text);
    }
}

TEST(LimiterPanel, ColorPageEnablesOverItsEightCombinations)
{
    Limiter l;
    auto& p = *l.panel;
    const std::vector<juce::Component*> msChoice { &p.color.getMid(), &l.w(24), &l.w(25) };
    std::vector<juce::Component*> harmonics { &l.w(16), &l.w(20), &l.w(27), &p.color.getEven() };
    for (int k : { 17, 18, 19, 21, 22, 23 })
        harmonics.push_back(&l.w<SliderCustom>(k));
    for (const char* id : { "oddADriveValue", "oddAFreqValue", "oddAMixValue", "oddBDriveValue", "oddBFreqValue", "oddBMixValue" })
        harmonics.push_back(&l.label(id));
    for (int combination = 0; combination < 8; ++combination)
    {
        const bool c = (combination & 1) != 0, m = (combination & 2) != 0, link = (combination & 4) != 0;
        SCOPED_TRACE(juce::String("Color ") + (c ? "on" : "off") + ", M/S " + (m ? "on" : "off") + ", Link M/S "
                     + (link ? "on" : "off"));
        l.set(15, c ? 1.0f : 0.0f);
        l.set(1, m ? 1.0f : 0.0f);
        l.set(26, link ? 1.0f : 0.0f);
        EXPECT_EQ(l.w(26).isEnabled(), c && m);
        for (auto* w : msChoice)
            EXPECT_EQ(w->isEnabled(), c && m && ! link);
        for (auto* w : harmonics)
            EXPECT_EQ(w->isEnabled(), c);
        EXPECT_TRUE(l.w(15).isEnabled());
    }
}

TEST(LimiterPanel, ValueTextsOfTheColorAndClipperPages)
{
    EXPECT_EQ(ClipperTab::mixTexts().size(), 101);
    const std::pair<double, const char*> mix[] = { { 1.0, "0.1 ms" },   { 20.0, "6.0 ms" }, { 43.0, "27.2 ms" },
                                                   { 99.0, "150.0 ms" }, { 100.0, "CLIP ONLY" }, { 0.0, "0.0 ms" },
                                                   { 20.9, "6.0 ms" },  { 101.0, "" },     { -1.0, "" } };
    for (const auto& [v, text] : mix)
        EXPECT_EQ(ClipperTab::mixText(v), text) << v;
    EXPECT_EQ(ColorTab::freqTexts().size(), 31);
    const std::pair<double, const char*> freq[] = { { 0.0, "20 Hz" }, { 17.0, "1.0 kHz" }, { 30.0, "20 kHz" }, { 31.0, "" } };
    for (const auto& [v, text] : freq)
        EXPECT_EQ(ColorTab::freqText(v), text) << v;
    const std::pair<double, const char*> amount[] = { { 0.0, "MIN" }, { 1.0, "5 %" }, { 7.0, "35 %" }, { 19.0, "95 %" }, { 20.0, "MAX" } };
    for (const auto& [v, text] : amount)
        EXPECT_EQ(ColorTab::amountText(v), text) << v;

    // On the panel: the defaults, then host changes.
    Limiter l;
    EXPECT_EQ(l.label("clipperMixTime").getText(), "6.0 ms");
    EXPECT_EQ(l.w<SliderCustom>(29).getTextFromValue(l.w<SliderCustom>(29).getValue()), "20 %");
    EXPECT_EQ(l.label("oddADriveValue").getText(), "MIN");
    EXPECT_EQ(l.label("oddBMixValue").getText(), "MAX");
    EXPECT_EQ(l.label("oddAFreqValue").getText(), "20 Hz");
    l.set(29, 100.0f);
    EXPECT_EQ(l.label("clipperMixTime").getText(), "CLIP ONLY");
    l.set(29, 1.0f);
    EXPECT_EQ(l.label("clipperMixTime").getText(), "0.1 ms");
    l.set(22, 17.0f);
    EXPECT_EQ(l.label("oddBFreqValue").getText(), "1.0 kHz");
    l.set(17, 7.0f);
    EXPECT_EQ(l.label("oddADriveValue").getText(), "35 %");

    // The clipper switch enables its five at once.
    std::vector<juce::Component*> five { &l.w<SliderCustom>(29), &l.label("clipperMixTime"), &l.w<SliderCustom>(30),
                                         &l.w(31), &l.w(32) };
    for (auto* c : five)
        EXPECT_FALSE(c->isEnabled());
    Limiter::click(l.w(28));
    for (auto* c : five)
        EXPECT_TRUE(c->isEnabled());
}

TEST(LimiterPanel, OpensOnLimiterAndItsTabsShowEachPage)
{
    Limiter l;
    auto& p = *l.panel;
    EXPECT_EQ(p.engine.currentPage(), "LIMITER");
    EXPECT_TRUE(p.engine.tabButton("LIMITER")->getToggleState());
    const std::pair<const char*, std::vector<juce::Component*>> pages[] = {
        { "COLOR", { &l.w(15), &p.color.getMid(), &p.color.getEven() } },
        { "LIMITER", { &l.w<SliderCustom>(2), &p.limiter.getTwoKhz() } },
        { "CLIPPER", { &l.w(28), &l.label("clipperMixTime") } },
    };
    for (const auto& [page, shown] : pages)
    {
        SCOPED_TRACE(page);
        auto* tab = p.engine.tabButton(page);
        ASSERT_NE(tab, nullptr);
        tab->triggerClick();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return p.engine.currentPage() == page; }, 20000));
        for (const auto& [other, widgets] : pages)
            for (auto* c : widgets)
                EXPECT_EQ(c->isVisible(), juce::String(other) == page) << other;
        EXPECT_TRUE(l.w(0).isVisible() && l.w(1).isVisible()) << "ENGAGE and M/S on every page";
    }
    EXPECT_EQ(&p.getLookAndFeel(), &p.look);
    EXPECT_EQ(&l.w(4).getLookAndFeel(), &p.look) << "its children share its look";
}

TEST(LimiterSession, GainReductionAndLevelMetersMoveWithTheServersReadings)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    const auto rack = pwtest::FakeAudioServer::fullRack();
    racktest::LoggedInSession live(rack, "Limiter Test Server");
    ASSERT_TRUE(live.connected);
    auto& session = live.session();
    const auto info = std::find_if(rack.begin(), rack.end(), [](const auto& i) { return i.model() == "BM_LIM2"; });
    ASSERT_NE(info, rack.end());
    auto unit = session.findEquip(info->equip_id());
    ASSERT_NE(unit, nullptr);
    ASSERT_GE(unit->getNumMeters(), 10);
    auto made = panelfactory::createSlotPanel(session, session, unit);
    auto* panel = dynamic_cast<BM_LIM2*>(made.get());
    ASSERT_NE(panel, nullptr);
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    const int h = panel->reductionFirst.getHeight();
    ASSERT_GT(h, 0);

    const std::pair<int, double> readings[] = { { 8, 4.0 }, { 9, 24.0 }, { 0, -12.0 }, { 1, 1.0 }, { 6, -3.0 } };
    for (const auto& [m, v] : readings)
        ASSERT_TRUE(live.server.sendIndicator(info->equip_id(), m, v));
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        for (const auto& [m, v] : readings)
            if (unit->getMeter(m) != v)
                return false;
        return true;
    }, 20000)) << "the readings arrive";
    panel->updateMeters();
    EXPECT_NEAR(panel->reductionFirst.getBar().getHeight(), h * 0.5, 1e-3);
    EXPECT_NEAR(panel->reductionSecond.getBar().getHeight(), (double) h, 1e-3);
    EXPECT_EQ(panel->inputFirst.getReadout(), "-12.0");
    EXPECT_TRUE(panel->inputFirst.isClipLit());
    EXPECT_EQ(panel->outputSecond.getReadout(), "-3.0");
    EXPECT_EQ(panel->inputSecond.getReadout(), "0.0") << "a reading of 0 is 0 dB";

    ASSERT_TRUE(live.server.sendIndicator(info->equip_id(), 8, 0.0));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return unit->getMeter(8) == 0.0; }, 20000));
    panel->updateMeters();
    EXPECT_EQ(panel->reductionFirst.getBar().getHeight(), 0.0f);
}

// Its look: transparent buttons and combo boxes, a dark grey pop-up, and combo lists
// that open inside the plug-in's editor, as the editor's own look has them.
TEST(LimiterLook, ColoursAndComboListsInTheEditor)
{
    BMLookAndFeel look;
    EXPECT_EQ(look.findColour(juce::TextButton::buttonColourId), juce::Colours::transparentBlack);
    EXPECT_EQ(look.findColour(juce::ComboBox::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0xff555555));

    struct Editor : juce::AudioProcessorEditor
    {
        explicit Editor(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) { setSize(400, 300); }
    };
    pwtest::BareProcessor processor;
    Editor editor(processor);
    juce::Component slot;
    editor.addAndMakeVisible(slot);
    juce::ComboBox box;
    slot.addAndMakeVisible(box);
    juce::Label label;
    const auto options = look.getOptionsForComboBoxPopupMenu(box, label);
    EXPECT_EQ(options.getParentComponent(), &editor);
    EXPECT_EQ(options.getTargetComponent(), &box);
}
