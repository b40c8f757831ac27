// The panel framework: widgets painted from sheets whose frame i has colour i, the link
// modes, the panel engine on a small table, every built-in table of every family folder
// against its unit (one case per table: what every table must fit, and a table of what
// each unit needs of its own), the factory for every type id, and the panels UA_1176,
// SW_COMP and SSL_BCC.
#include "BackgroundPanels.h"
#include "EquipImages.h"
#include "FreqRadio.h"
#include "ImageBlit.h"
#include "PanelEngine.h"
#include "PanelFactory.h"
#include "PanelTables.h"
#include "ParameterTable.h"
#include "RackTestSupport.h"
#include "SpritePanels.h"
#include "UA_1176.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using racktest::RecordingSession;

namespace
{
juce::String idOf(RecordingSession& s, const char* shortName, int k)
{
    return s.list(shortName).at((size_t) k)->paramID;
}

// A panel built from a table given as text, for the engine's own tests.
class TablePanel : public EquipComp
{
public:
    TablePanel(RecordingSession& s, const paneltable::PanelTable& t, const char* shortName)
        : EquipComp(s, racktest::makeUnit("UA_1176", shortName), t.background, s.list(shortName)),
          engine(*this, t, s.list(shortName))
    {
    }
    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }
    PanelEngine engine;
};

paneltable::PanelTable tableOf(const juce::String& text)
{
    paneltable::PanelTable t;
    juce::StringArray errors;
    EXPECT_TRUE(paneltable::parse(text, "test", t, errors)) << errors.joinIntoString("\n");
    return t;
}
} // namespace

TEST(SpriteWidgets, FramesShownByValue)
{
    RecordingSession s;
    racktest::writeIndexedSheet("TEST/knob_10f.png", 8, 8, 10);
    racktest::writeIndexedSheet("TEST/steps_6f.png", 8, 8, 6);
    racktest::writeIndexedSheet("TEST/lamp_9f.png", 8, 8, 9);
    racktest::writeIndexedSheet("TEST/led.png", 8, 8, 2);

    SliderContinuous knob(s.state, idOf(s, "UA_1176_1", 0), "TEST/knob_10f.png", 10);
    knob.setSize(knob.getFrameWidth(), knob.getFrameHeight());
    EXPECT_EQ(knob.getFrameWidth(), 8);
    for (auto [value, frame] : { std::pair<double, int> { 0.0, 0 }, { 1.0, 9 }, { 0.5, 5 } })
    {
        knob.setValue(value, juce::sendNotificationSync);
        EXPECT_EQ(racktest::shownFrame(knob), frame) << value;
    }
    knob.setValueDisplay(-8.0, 8.0, 1);
    EXPECT_EQ(knob.getValueText(), "0.0");

    SliderDiscrete stepped(s.state, idOf(s, "SSL_BCC_1", 1), "TEST/steps_6f.png", 6);
    stepped.setSize(8, 8);
    stepped.setValue(2.0, juce::sendNotificationSync);
    EXPECT_EQ(racktest::shownFrame(stepped), 2);
    stepped.stepDown();
    EXPECT_EQ(stepped.getValue(), 1.0);

    Indicator lamp(0, "TEST/lamp_9f.png", 9);
    lamp.setSize(8, 8);
    for (auto [value, frame] : { std::pair<float, int> { 0.5f, 4 }, { 1.7f, 8 }, { -0.2f, 0 } })
    {
        lamp.setValue(value);
        EXPECT_EQ(racktest::shownFrame(lamp), frame) << value;
    }

    // A lamp following a three-position switch shows its middle frame in the middle.
    auto* mode = s.list("SW_COMP_1").at(7); // 0..2
    Indicator follower(-1, "TEST/lamp_9f.png", 3, mode);
    for (auto [position, frame] : { std::pair<float, int> { 0.0f, 0 }, { 0.5f, 1 }, { 1.0f, 2 } })
    {
        mode->setValueNotifyingHost(position);
        EXPECT_EQ(follower.getFrame(), frame) << position;
    }
    EXPECT_EQ(Indicator::frameForParameter(0.0f, 2), 0);
    EXPECT_EQ(Indicator::frameForParameter(1.0f, 2), 1);

    SwitchCustom button(s.state, idOf(s, "UA_1176_1", 4), "TEST/led.png");
    button.setSize(8, 8);
    button.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(racktest::shownFrame(button), 1);
    EXPECT_FLOAT_EQ(s.list("UA_1176_1").at(4)->getValue(), 1.0f);

    LEDArray row(0, { "TEST/led.png", "TEST/led.png", "TEST/led.png" });
    row.setSize(24, 8);
    for (auto [bits, lit] : { std::pair<int, int> { 5, 0b101 }, { -5, 0b101 }, { 0, 0 } })
    {
        row.setBits(bits);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(row.getLed(i).isOn(), ((lit >> i) & 1) != 0) << bits << " led " << i;
    }

    // A missing sheet draws nothing and has no size.
    SliderDiscrete missing(s.state, idOf(s, "SSL_BCC_1", 2), "TEST/none.png", 6);
    EXPECT_EQ(missing.getFrameWidth(), 0);
}

TEST(SpriteWidgets, DrawnIndicators)
{
    FillBitMapLayout layout;
    layout.count = 30;
    layout.segmentWidth = 13;
    layout.segmentHeight = 3;
    layout.x = 0;
    layout.y = 0;
    layout.step = 4.0f;
    layout.ascending = false;
    layout.offColour = juce::Colour(0xff101010);
    layout.onColours.assign(30, juce::Colour(0xff3f97f0));
    FillBitMapIndicator bar(0, &layout);
    bar.setSize(13, 120);
    bar.setMask(1);
    const auto image = bar.createComponentSnapshot(bar.getLocalBounds(), false);
    EXPECT_EQ(image.getPixelAt(5, 117).getARGB(), 0xff3f97f0u); // bit 0 is the bottom segment
    EXPECT_EQ(image.getPixelAt(5, 1).getARGB(), 0xff101010u);

    FillLEDStyle style { 0, 10, 10, juce::Colour(0xffe0001b) };
    FillLEDIndicator lamp(0, &style);
    lamp.setSize(10, 10);
    EXPECT_EQ(lamp.createComponentSnapshot(lamp.getLocalBounds(), false).getPixelAt(5, 5).getAlpha(), 0);
    lamp.setAlphaByte(255);
    EXPECT_EQ(lamp.createComponentSnapshot(lamp.getLocalBounds(), false).getPixelAt(5, 5).getARGB(), 0xffe0001bu);

    RGBIndicator square(0, 14, 14), wide(0, 14, 7);
    square.setSize(14, 14);
    wide.setSize(14, 7);
    square.setLampColour(juce::Colour(0xff00ff00));
    wide.setLampColour(juce::Colour(0xff00ff00));
    EXPECT_EQ(square.createComponentSnapshot(square.getLocalBounds(), false).getPixelAt(0, 0).getAlpha(), 0); // a circle
    EXPECT_EQ(wide.createComponentSnapshot(wide.getLocalBounds(), false).getPixelAt(0, 0).getAlpha(), 255);
}

// A background copied region by region, or as the part within the clip, gives the
// pixels drawImageAt gives, and none outside the clip or the picture: picture partly
// off the target (the tab's is drawn at -5, 10), clips of one and of several regions,
// some of them beyond the picture.
TEST(ImageBlit, SamePixelsAsDrawImageAtInsideTheClipOnly)
{
    juce::Image picture(juce::Image::ARGB, 37, 23, true, juce::SoftwareImageType());
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            picture.setPixelAt(x, y, juce::Colour((juce::uint8) (x * 7), (juce::uint8) (y * 11), (juce::uint8) (x + y),
                                                  (juce::uint8) ((x * y) % 2 == 0 ? 255 : 128)));
    struct Case
    {
        int x, y;
        std::vector<juce::Rectangle<int>> clip;
    };
    const Case cases[] = {
        { 0, 0, { { 0, 0, 60, 40 } } },
        { -5, 10, { { 0, 0, 60, 40 } } },
        { 3, 4, { { 1, 1, 5, 30 }, { 20, 2, 3, 3 }, { 30, 20, 25, 15 }, { 45, 0, 10, 10 } } },
        { 50, 30, { { 0, 0, 60, 40 } } },
        { 10, 5, { { 12, 6, 1, 1 }, { 0, 35, 60, 5 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("picture at " + std::to_string(c.x) + ", " + std::to_string(c.y));
        juce::RectangleList<int> clip;
        for (const auto& r : c.clip)
            clip.add(r);
        const auto paint = [&](const std::function<void(juce::Graphics&)>& draw) {
            juce::Image target(juce::Image::ARGB, 60, 40, false, juce::SoftwareImageType());
            target.clear(target.getBounds(), juce::Colour(0xff204060));
            juce::Graphics g(target);
            g.reduceClipRegion(clip);
            g.setColour(juce::Colours::white.withAlpha(0.5f)); // the picture is drawn opaque all the same
            draw(g);
            return target;
        };
        const auto expected = paint([&](juce::Graphics& g) {
            g.setOpacity(1.0f);
            g.drawImageAt(picture, c.x, c.y);
        });
        const std::pair<const char*, std::function<void(juce::Graphics&)>> ways[] = {
            { "as the default takes it", [&](juce::Graphics& g) { imageblit::drawAt(g, picture, c.x, c.y); } },
            { "always the tiled fill", [&](juce::Graphics& g) { imageblit::drawAt(g, picture, c.x, c.y, -1); } },
            { "always the part", [&](juce::Graphics& g) { imageblit::drawAt(g, picture, c.x, c.y, 1000); } },
        };
        for (const auto& [way, draw] : ways)
        {
            SCOPED_TRACE(way);
            const auto got = paint(draw);
            int differing = 0;
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 60; ++x)
                    differing += expected.getPixelAt(x, y) != got.getPixelAt(x, y);
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST(EquipComp, LinkModes)
{
    // Two knobs and two switches of UA_1176_1 as a left/right pair.
    RecordingSession s;
    const auto t = tableOf("panel UA_1176\n"
                           "control 0 knob sprite=TEST/knob_10f.png frames=10\n"
                           "control 1 knob sprite=TEST/knob_10f.png frames=10\n"
                           "control 4 switch sprite=TEST/led.png\ncontrol 5 switch sprite=TEST/led.png\n"
                           "pair slider 0 1\npair button 4 5\n");
    struct Case
    {
        int mode;
        double left, right;      // before the mode is chosen
        int moved;               // 0 left, 1 right
        double to;
        double leftAfter, rightAfter;
    };
    const Case cases[] = {
        { 3, 0.2, 0.3, 0, 0.25, 0.25, 0.35 },
        { 3, 0.2, 0.3, 1, 0.4, 0.3, 0.4 },
        { 3, 0.6, 0.9, 0, 0.9, 0.7, 1.0 },   // the right end keeps the offset
        { 2, 0.2, 0.6, 0, 0.4, 0.4, 0.4 },
        { 1, 0.2, 0.6, 0, 0.4, 0.4, 0.6 },
    };
    for (const auto& c : cases)
    {
        TablePanel panel(s, t, "UA_1176_1");
        auto* left = panel.engine.control<SliderCustom>(0);
        auto* right = panel.engine.control<SliderCustom>(1);
        left->setValue(c.left, juce::sendNotificationSync);
        right->setValue(c.right, juce::sendNotificationSync);
        panel.setLinkMode(c.mode);
        if (c.mode == 2)
            EXPECT_NEAR(right->getValue(), c.left, 1e-6) << "absolute moves the right one to the left one";
        (c.moved == 0 ? left : right)->setValue(c.to, juce::sendNotificationSync);
        EXPECT_NEAR(left->getValue(), c.leftAfter, 1e-6) << c.mode << " " << c.to;
        EXPECT_NEAR(right->getValue(), c.rightAfter, 1e-6) << c.mode << " " << c.to;
    }

    // Relative switches that differed stay opposite; absolute gives the partner's
    // parameter the same state, so the server hears both.
    TablePanel panel(s, t, "UA_1176_1");
    auto* a = panel.engine.control<juce::Button>(4);
    auto* b = panel.engine.control<juce::Button>(5);
    a->setToggleState(false, juce::sendNotificationSync);
    b->setToggleState(true, juce::sendNotificationSync);
    panel.setLinkMode(3);
    a->setToggleState(true, juce::sendNotificationSync);
    EXPECT_FALSE(b->getToggleState());
    panel.setLinkMode(2);
    EXPECT_TRUE(b->getToggleState());
    EXPECT_FLOAT_EQ(s.list("UA_1176_1").at(5)->getValue(), 1.0f);
}

TEST(PanelEngine, BuildsBindsAndRunsItsFeatureRows)
{
    RecordingSession s;
    racktest::writeIndexedSheet("TEST/knob_10f.png", 8, 8, 10);
    racktest::writeIndexedSheet("TEST/steps_6f.png", 8, 8, 6);
    racktest::writeIndexedSheet("TEST/lamp_9f.png", 8, 8, 9);
    racktest::writeIndexedSheet("TEST/led.png", 8, 8, 2);
    const auto t = tableOf(R"(panel SSL_BCC
control 0 knob sprite=TEST/knob_10f.png frames=10 x=5 y=6 tooltip="Threshold"
control 1 stepped sprite=TEST/steps_6f.png frames=6 flags=hidden,nomouse
control 7 switch sprite=TEST/led.png
meter 0 indicator sprite=TEST/lamp_9f.png frames=9 rule=bits seed=yes
meter 1 indicator sprite=TEST/lamp_9f.png frames=9
meter -1 led sprite=TEST/led.png follow=7 when=off id=dark
stepbutton 1 sprite=TEST/led.png id=step
urlbutton help setting=helpPage text="?" w=18 h=18
enable 0 by=7 when=on
)");
    auto unit = racktest::makeUnit("SSL_BCC", "SSL_BCC_1", 3, 2);
    unit->setMeter(0, 6.0); // bits 1 and 2: frame 3 at once (seeded)
    unit->setMeter(1, 1.0);
    struct Panel : EquipComp
    {
        Panel(RecordingSession& s, std::shared_ptr<Equip> u, const paneltable::PanelTable& t)
            : EquipComp(s, std::move(u), {}, s.list("SSL_BCC_1")), engine(*this, t, s.list("SSL_BCC_1")) {}
        PanelEngine engine;
    } panel(s, unit, t);
    panel.setSize(200, 100);
    panel.engine.layout();

    auto* knob = panel.engine.control<SliderContinuous>(0);
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getParameterID(), idOf(s, "SSL_BCC_1", 0)); // control k binds entry k
    EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(5, 6, 8, 8));
    EXPECT_EQ(knob->getTooltip(), "Threshold");
    auto* steps = panel.engine.control<SliderDiscrete>(1);
    EXPECT_FALSE(steps->isVisible());
    bool self = true, children = true;
    steps->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);

    EXPECT_EQ(panel.engine.meter<Indicator>(0)->getFrame(), 3);
    EXPECT_EQ(panel.engine.meter<Indicator>(1)->getFrame(), 0) << "not seeded";
    panel.engine.updateMeters();
    EXPECT_EQ(panel.engine.meter<Indicator>(1)->getFrame(), 8);

    // The step button steps control 1 round; the lamp and the enable follow control 7.
    auto* step = panel.engine.find<juce::Button>("step");
    ASSERT_NE(step, nullptr);
    steps->setValue(0.0, juce::sendNotificationSync);
    for (int expected : { 1, 2, 3, 4, 5, 0 })
    {
        step->triggerClick();
        pwtest::runLoopUntil([&] { return (int) steps->getValue() == expected; }, 1000);
        EXPECT_EQ((int) steps->getValue(), expected);
    }
    auto* sw = panel.engine.control<juce::Button>(7);
    sw->setToggleState(false, juce::sendNotificationSync);
    EXPECT_TRUE(panel.engine.find<LED>("dark")->isOn());
    EXPECT_FALSE(knob->isEnabled());
    s.list("SSL_BCC_1").at(7)->setValueNotifyingHost(1.0f); // from the host, as automation
    pwtest::runLoopUntil([&] { return sw->getToggleState(); }, 1000);
    EXPECT_FALSE(panel.engine.find<LED>("dark")->isOn());
    EXPECT_TRUE(knob->isEnabled());

    // The URL button opens the setting's address through the installed opener.
    juce::StringArray opened;
    PanelEngine::setLinkOpener([&](const juce::String& url) { opened.add(url); return true; });
    s.settings["helpPage"] = "https://example.com/help";
    panel.engine.find<juce::Button>("help")->triggerClick();
    pwtest::runLoopUntil([&] { return opened.size() == 1; }, 1000);
    EXPECT_EQ(opened, juce::StringArray("https://example.com/help"));
    PanelEngine::setLinkOpener(nullptr);

    // A list too short for the table: no panel.
    const ControlMgr::ParameterList shortList(s.list("SSL_BCC_1").begin(), s.list("SSL_BCC_1").begin() + 7);
    struct Short : EquipComp
    {
        Short(RecordingSession& s, const ControlMgr::ParameterList& l, const paneltable::PanelTable& t)
            : EquipComp(s, racktest::makeUnit("SSL_BCC", "SSL_BCC_1"), {}, l), engine(*this, t, l) {}
        PanelEngine engine;
    };
    EXPECT_THROW(Short(s, shortList, t), std::out_of_range);
}

namespace
{
// What every unit with a table needs of its panel, from the unit's own description:
// how many controls it has and which have no widget, its meters, its left/right link
// pairs and its dual-mono lists. A type without a row has none of these (and a
// parameter list to count its controls by); a type is here where it has something.
struct Expected
{
    const char* type;
    int controls;               // entries of the unit's parameter list
    std::vector<int> gaps;      // entries without a widget
    std::vector<int> seeded;    // meters that show the reading as soon as the panel exists
    std::vector<int> unseeded;  // meters that wait for the first update
    const char* sliderPairs;    // "left-right ..." in the order they are linked
    const char* buttonPairs;
    const char* linkSliders;    // the dual-mono lists, in order
    const char* linkButtons;
    std::vector<int> fewerFrames = {}; // stepped widgets drawn with fewer pictures than steps
    std::vector<int> floatSteps = {};  // stepped widgets on a continuous parameter: a picture per whole number
    const char* addOrder = "";         // the controls' widgets in the order the unit adds them (empty: any)
    const char* stacked = "";          // "top-under ...": widgets that lie over others and take the mouse there
};

const std::vector<Expected>& expectations()
{
    static const std::vector<Expected> all = {
        { "UA_1176", 12, {}, { 0 }, {}, "", "", "0 1 2 3", "4 5 6 7 8 9 10 11" },
        { "BB_HG2", 11, {}, { 0, 1 }, {}, "", "", "", "" },
        // Three selectors with one picture fewer than positions; their step buttons wrap
        // after the last picture, as the unit's own panel does.
        { "EL_DIST", 9, {}, { 0, 1, 2 }, {}, "", "", "0 1 2 3 5 7 8", "4 6", { 0, 1, 2 } },
        { "MA_VAMU", 15, { 8 }, { 0, 1 }, {}, "2-11 3-12 4-9 5-10", "0-14 1-13", "", "" },
        { "BM_PEQ", 20, {}, { 0, 1, 2, 3 }, {}, "0-10 2-12 3-13 5-15 6-16 8-18 1-11 4-14 7-17", "9-19", "", "" },
        { "SSL_GCOMP", 9, {}, { 0 }, {}, "", "", "", "" },
        { "SM_C2", 6, {}, { 0, 1 }, {}, "", "", "", "" },
        { "LG_AR1", 5, {}, {}, { 0 }, "", "", "", "" },
        { "DBX_165A", 7, {}, {}, { 0 }, "", "", "", "" },
        { "UA_LA2A", 5, {}, { 0 }, {}, "", "", "1 2 3", "0 4" },
        { "LTL_SB", 13, {}, { 0, 1 }, {}, "", "", "", "" },
        { "SSL_FUSION", 20, {}, { 0, 1 }, { 2, 3 }, "", "", "", "" },
        { "NEVE_33609N", 24, { 23 }, { 0, 1 }, {}, "0-1 2-3 8-9 10-11 12-13 14-15", "4-5 6-7 16-17 18-19 20-21", "", "" },
        { "HD_BG2", 8, {}, { 0 }, {}, "", "", "0 3 6", "1 2 4 5 7" },
        { "CH_KOMP", 12, {}, { 0, 1 }, {}, "", "", "", "" },
        { "DA_FET3", 15, {}, { 0, 1 }, {}, "0-9 1-10 2-11 3-12 4-13 5-14 6-8", "", "", "" },
        { "DA_COMP2", 12, {}, { 0, 1 }, {}, "0-7 1-8", "2-9 3-10 4-11", "", "" },
        { "ALT_RS124", 3, {}, {}, { 0 }, "", "", "0 1 2", "" },
        { "CHAND_LTD2", 6, {}, { 0 }, {}, "", "", "2 3 4 5", "0 1" },
        { "PYE_LIM", 9, {}, { 0, 1 }, {}, "0-5 1-6 2-7 3-8", "", "", "" },
        { "TT_CL1B", 7, {}, { 0 }, {}, "", "", "", "" },
        { "STR_1660", 12, {}, { 0, 1 }, {}, "0-9 1-10 2-11 3-6 4-7 5-8", "", "", "" },
        { "SPL_VIT", 15, {}, { 0, 1 }, {}, "", "", "", "" },
        { "MA_VAMSTR", 16, {}, { 0, 1 }, {}, "2-12 3-13 4-10 5-11", "0-15 1-14 6-9", "", "" },
        { "ETEC_DK", 8, {}, { 0, 1 }, {}, "0-3 1-4 2-5", "", "", "" },
        { "GT_GLORY", 11, {}, { 0 }, {}, "", "", "", "" },
        { "SSL_4000", 46, {}, { 0, 1, 2, 3, 4, 5 }, {},
          "0-1 4-5 6-7 8-9 10-11 12-13 14-15 16-17 18-19 20-21 22-23 24-25 26-27 32-33 34-35 36-37 38-39 40-41 42-43 44-45",
          "2-3 28-30 29-31", "", "" },
        { "SSL_BUSPLUS", 55, { 53, 54 }, {}, { 0, 1, 2, 3, 4, 5 }, "", "", "", "" },
        { "OVER_3706", 8, {}, { 0, 1 }, {}, "", "", "", "" },
        { "RND_MBC", 15, {}, {}, { 0, 1, 2, 3 }, "1-11 2-12 3-13 4-14", "0-10", "", "" },
        { "GYRAF_G24", 16, {}, {}, { 0 }, "0-1 2-3 4-5 6-7 8-9 10-11", "", "", "" },
        { "TC_CV", 16, {}, { 0, 1 }, {}, "0-15 1-13 3-12 2-14 4-10 7-8", "5-11 6-9", "", "" },
        { "MA_VAMU_V9", 16, {}, { 0, 1 }, {}, "2-12 3-13 4-10 5-11", "0-15 1-14 6-9", "", "" },
        { "AV_VT737SP", 26, {}, {}, { 0 }, "", "", "", "" },
        { "MAS_MLA2", 15, {}, { 0, 1 }, {}, "0-8 1-9 2-10 3-11 4-12", "5-13 6-14", "", "" },
        { "TEG_CREME", 11, {}, {}, { 0 }, "", "", "", "" },
        { "TEG_MAG2", 7, {}, { 0, 1 }, {}, "", "", "", "" },
        { "RND_5254", 20, {}, {}, { 0, 1, 2, 3 }, "0-12 2-14 3-15 5-17 6-18 7-19", "1-13 4-16 9-11", "", "" },
        { "MA_ELOPP", 10, {}, { 0, 1 }, {}, "0-9 2-7", "1-8 3-6", "", "" },
        { "AS_BCOMP", 7, {}, { 0 }, {}, "", "", "", "" },
        { "AS_XL305R", 16, {}, { 2, 3 }, { 0, 1 }, "0-1 2-3 4-5 6-7 8-9 10-11", "12-13", "", "" },
        { "RND_542", 14, {}, {}, { 0, 1, 2, 3 }, "0-6 1-7 3-9 5-11 4-10", "2-8 12-13", "", "" },
        { "ELY_XMAX", 14, {}, {}, { 0, 1, 2, 3, 4, 5 }, "", "", "", "" },
        { "UA_2_1176", 13, {}, { 0, 1 }, {}, "0-7 1-8 2-9 3-10 4-11 5-12", "", "", "" },
        { "BRIC_M7", 23, { 18, 19, 20, 21, 22 }, {}, {}, "", "", "", "" },
        { "TC_M5000", 24, { 23 }, {}, { 0, 1 }, "", "", "", "" },
        { "PU_EQP1A", 8, {}, {}, {}, "", "", "0 1 2 3 4 5 6 7", "" },
        { "NEVE_1057", 7, {}, {}, {}, "", "", "0 1 2 3 4 5 6", "" },
        { "NEVE_1058", 5, {}, {}, {}, "", "", "0 1 2 3 4", "" },
        { "NEVE_1064", 7, {}, {}, {}, "", "", "0 1 2 3 4 5 6", "" },
        { "NEVE_2057", 5, {}, {}, {}, "", "", "0 1 2 3 4", "" },
        // Each band's gain knob is added before its frequency knob, which lies over it.
        { "API_5500", 22, {}, {}, {}, "1-13 0-12 4-16 3-15 6-18 5-17 9-21 8-20 10-11", "2-14 7-19", "", "", {}, {},
          "1 0 2 4 3 6 5 7 9 8 10 11 13 12 14 16 15 18 17 19 21 20",
          "0-1 3-4 5-6 8-9 12-13 15-16 17-18 20-21" },
        { "AD_HAM2", 18, {}, {}, {}, "3-12 4-13 5-14 6-15 7-16 8-17", "0-9 1-10 2-11", "", "" },
        { "EAR_825Q", 22, {}, {}, {}, "2-3 4-5 6-7 8-9 10-11 12-13 14-15 16-17 18-19 20-21", "0-1", "", "" },
        // Low Mid Gain L's parameter is continuous over 0..20, its twin's stepped.
        { "MAS_MEA2", 28, {}, {}, {}, "0-14 1-15 2-16 3-17 4-18 5-19 6-20 7-21 8-22 9-23 10-24 11-25", "12-13", "", "",
          {}, { 5 } },
        { "IC_EE", 2, {}, {}, {}, "", "", "", "", {}, {}, "1 0" },
        { "IA_LH95", 12, {}, {}, {}, "0-6 1-7 4-10 5-11", "2-8 3-9", "", "" },
        { "LOWM_CON", 13, { 11, 12 }, {}, {}, "1-3 8-10", "0-2 7-9", "", "" },
        { "LOWM_TRANS", 2, {}, {}, {}, "0-1", "", "", "" },
        { "DANG_BAX", 9, {}, {}, {}, "2-3 4-5", "", "", "" },
        { "ELY_XFILT", 14, { 4 }, {}, {}, "", "", "", "" },
        { "HA_ZULU", 10, {}, {}, {}, "0-4 1-5 2-6 3-7 8-9", "", "", "" },
        { "FR_315", 41, {}, {}, { 0, 1 }, "0-1 2-3 4-6 5-7 9-10 12-14 13-15 17-18 19-21 20-22 24-25 26-28 27-29 30-31 34-36 37-39 38-40",
          "33-35", "", "" },
        { "FA_TMEQ", 49, {}, {}, {}, "0-3 2-5 6-10 9-13 14-19 16-21 18-23 25-30 27-32 29-34 35-39 38-42 43-46 45-48",
          "1-4 7-11 8-12 15-20 17-22 26-31 28-33 36-40 37-41 44-47", "", "" },
        { "RND_NEWT", 19, {}, {}, { 0, 1 }, "", "", "0 2 4 6 8 9 11 13 14 15 18 17", "3 5 7 10 12 16" },
        { "GR_MAQ2NV", 27, {}, {}, {}, "1-18 3-19 4-20 7-21 8-22 11-23 12-24 15-25 16-26", "", "", "" },
        { "WESA_NG", 23, {}, {}, { 0, 1, 2, 3, 4, 5 }, "0-12 1-13 2-14 3-15 4-16 5-17 7-19 8-20 9-21 10-22", "6-18", "", "" },
        { "MA_MAPA", 48, {}, {}, {}, "0-28 1-29 2-30 3-31 5-33 6-34 7-35 8-36 10-38 11-39 12-40 13-41 15-43 16-44 17-45 18-46 21-25 22-26 23-27",
          "4-32 9-37 14-42 20-24 19-47", "", "" },
        { "RND_MBP", 34, {}, { 0, 1, 2, 3 }, {}, "", "", "", "" },
        // The drawn lamps are fully lit from the start, until the first update.
        { "MAAG_K", 21, {}, { 0, 1, 2, 3, 4 }, {}, "", "", "0 1 2 3 4 5 6 7 10 11 13 15 17 18", "8 9 12 14 16 19 20" },
        { "ELY_ALPHA", 45, {}, {}, { 0, 1, 2, 3 }, "0-24 1-25 5-29 6-30 7-31 11-35 12-36 13-37 17-41 18-42 19-43",
          "2-26 3-27 4-28 8-32 9-33 10-34 14-38 15-39 16-40 20-44", "", "" },
        // The lamp images are lit at 0.4 from the start; the ladders are seeded.
        { "RND_MBT", 25, {}, { 2, 3, 4, 5 }, { 0, 1 }, "", "", "", "" },
        { "AS_ECOMP", 12, {}, { 0 }, {}, "", "", "", "" },
        { "RND_OPFET", 23, {}, {}, { 0, 1, 2, 3 }, "", "", "0 1 3 5 6 9 11 13 15 17 18 21 22", "2 4 7 8 10 12 14 16 19 20" },
        { "LOOP_SA", 12, {}, {}, { 0, 1, 2, 3 }, "0-6 4-10 5-11", "1-7 2-8 3-9", "", "" },
        { "API_2500P", 16, {}, {}, { 0, 1 }, "", "", "", "" },
        // The right channel's controls do not follow the left ones' order.
        { "CHAND_CB", 36, {}, {}, {}, "0-34 1-35 3-21 4-22 5-23 6-24 7-25 8-26 9-27 10-28 11-29 12-30 13-31 14-32 16-20",
          "2-19 15-33 17-18", "", "" },
        { "WA_T805", 8, {}, {}, { 0, 1 }, "0-4 1-5 2-6 3-7", "", "", "" },
        { "BIN_603M", 10, {}, {}, { 0 }, "", "", "", "" },
        { "RND_5057", 7, {}, {}, { 0, 1 }, "", "", "", "" },
        { "SPL_DES", 10, {}, {}, { 0, 1, 2, 3, 4, 5 }, "0-5 2-7", "1-6 3-8 4-9", "", "" },
        // The transport keys have no widget bound to them: the class's lamp buttons send them.
        { "TELE_M15", 4, { 0, 1, 2 }, {}, {}, "", "", "", "" },
        { "PDL1", 55, {}, {}, {}, "12-24 15-27 16-28 18-30 19-31 21-33 22-34 14-26 23-35", "13-25 17-29 20-32", "", "" },
    };
    return all;
}

// A type's row, or the plain one (no gaps, meters, pairs or lists; its controls counted
// by its parameter list, 0 without one).
Expected expectationsOf(const juce::String& type, const RecordingSession& s)
{
    for (const auto& e : expectations())
        if (type == e.type)
            return e;
    const auto keys = racktest::instancesOf(type);
    return { nullptr, keys.isEmpty() ? 0 : (int) s.list(keys[0]).size(), {}, {}, {}, "", "", "", "" };
}

const juce::StringArray panelFamilies { "metered", "large", "classic", "reverb" };

juce::String pairsText(const std::vector<juce::String>& ids, const std::map<juce::String, int>& index)
{
    juce::StringArray out;
    for (size_t i = 0; i + 1 < ids.size(); i += 2)
        out.add(juce::String(index.at(ids[i])) + "-" + juce::String(index.at(ids[i + 1])));
    return out.joinIntoString(" ");
}

bool interactive(const juce::Component& c)
{
    return dynamic_cast<const juce::Button*>(&c) != nullptr || dynamic_cast<const juce::Slider*>(&c) != nullptr
           || dynamic_cast<const FreqRadio*>(&c) != nullptr || dynamic_cast<const juce::ComboBox*>(&c) != nullptr;
}

// The widgets of a panel a table row makes, each named by what it binds or reads: "c<k>"
// for a widget of control k, "m<m>" for a meter of reading m that no other meter row of
// the table reads; empty for the rest.
juce::String keyOf(const paneltable::PanelTable& table, const paneltable::WidgetRow& row)
{
    if (racktest::isBoundRow(row))
        return "c" + juce::String(row.index);
    if (row.role != paneltable::Role::meter || row.index < 0)
        return {};
    for (const auto& other : table.widgets)
        if (&other != &row && other.role == paneltable::Role::meter && other.index == row.index)
            return {};
    return "m" + juce::String(row.index);
}
} // namespace

TEST(PanelTables, EveryTableIsReadAndEveryExpectationHasItsTable)
{
    ASSERT_TRUE(builtInPanelTables().errors.isEmpty()) << builtInPanelTables().errors.joinIntoString("\n");
    ASSERT_FALSE(builtInPanelTables().tables.empty());
    std::set<juce::String> types;
    for (const auto& t : builtInPanelTables().tables)
        EXPECT_TRUE(types.insert(t.type).second) << "two tables of " << t.type;
    for (const auto& e : expectations())
        EXPECT_EQ(types.count(e.type), 1u) << e.type << " has expectations but no table";
}

// Each table against its unit and its art, in whichever family folder it lies: the rows
// bind every control of the unit's list exactly once by the binding rule (the first row
// with a widget; a control without one has its row "none"), kinds fit their parameters,
// stepped widgets have a picture per step, pairs and dual lists join bound controls of
// matching kinds in the unit's order, a hidden widget's control is driven by another row,
// widgets are added in add order, and every image the table names is made. Then the built panel: its exact list builds it,
// one entry fewer throws; its meters show readings (seeded ones at once); its widgets sit
// on its face without covering each other.
class PanelTableStructure : public ::testing::TestWithParam<std::string>
{
};

TEST_P(PanelTableStructure, FitsItsUnitItsArtAndItsFamily)
{
    const auto* found = builtInPanelTables().find(juce::String(GetParam()));
    ASSERT_NE(found, nullptr);
    const auto& table = *found;
    RecordingSession s;
    const auto e = expectationsOf(table.type, s);
    ASSERT_TRUE(racktest::makeStandinArt());

    // Its file: <family>/<TYPE>.panel below the panels folder; its class is built.
    const auto folder = table.file.upToLastOccurrenceOf("/", false, false);
    EXPECT_TRUE(folder.startsWith("Client/Patchwell/panels/")
                && panelFamilies.contains(folder.fromLastOccurrenceOf("/", false, false)))
        << table.file << " lies outside the family folders";
    EXPECT_EQ(table.file.fromLastOccurrenceOf("/", false, false), table.type + ".panel");
    EXPECT_TRUE(panelfactory::isBuilt(table.type)) << "a table without a class in the factory";
    const auto& create = racktest::creatorOf(table.type);
    ASSERT_NE(create, nullptr);

    for (const auto& image : table.images())
    {
        EXPECT_TRUE(racktest::equipmentImageFolder().getChildFile(image).existsAsFile()) << image << " was not made";
    }

    // Control rows: every entry 0..N-1 of the unit's list has one, none beyond; the gaps,
    // and only they, have a row without a widget (and no widget row besides).
    ASSERT_GT(e.controls, 0) << "a type without a parameter list gives its control count in the expectations";
    const auto keys = racktest::instancesOf(table.type);
    for (const auto& key : keys)
        EXPECT_EQ((int) s.list(key).size(), e.controls) << key;
    std::set<int> named, bound, gaps;
    for (const auto* row : table.controls())
    {
        named.insert(row->index);
        (racktest::isBoundRow(*row) ? bound : gaps).insert(row->index);
    }
    std::set<int> all, expectedBound;
    for (int k = 0; k < e.controls; ++k)
    {
        all.insert(k);
        if (std::find(e.gaps.begin(), e.gaps.end(), k) == e.gaps.end())
            expectedBound.insert(k);
    }
    EXPECT_EQ(named, all) << "a row for every control of the unit, none beyond";
    EXPECT_EQ(bound, expectedBound);
    EXPECT_EQ(gaps, std::set<int>(e.gaps.begin(), e.gaps.end()));
    ASSERT_FALSE(expectedBound.empty());
    EXPECT_EQ(table.requiredParameters(), *expectedBound.rbegin() + 1);

    // Kinds and steps against every instance's parameters: names match, a switch binds
    // a control over 0..1, a stepped widget has one picture per step.
    for (const auto& key : keys)
        for (const auto* row : table.controls())
        {
            auto* p = s.list(key).at((size_t) row->index);
            SCOPED_TRACE(key + " k " + juce::String(row->index));
            if (row->name.isNotEmpty())
                EXPECT_EQ(p->getName(100).fromFirstOccurrenceOf(": ", false, false), row->name);
            if (row->widgetKind == paneltable::WidgetKind::toggle)
                EXPECT_TRUE(p->getNormalisableRange().start == 0.0f && p->getNormalisableRange().end == 1.0f)
                    << "a switch on a control beyond 0..1";
            const bool fewer = std::find(e.fewerFrames.begin(), e.fewerFrames.end(), row->index) != e.fewerFrames.end();
            const bool onFloat = std::find(e.floatSteps.begin(), e.floatSteps.end(), row->index) != e.floatSteps.end();
            const auto& range = p->getNormalisableRange();
            if (racktest::isSteppedKind(row->widgetKind) && onFloat)
                EXPECT_EQ(row->frames, juce::roundToInt(range.end - range.start) + 1) << "a picture per whole number";
            else if (racktest::isSteppedKind(row->widgetKind))
                EXPECT_EQ(row->frames, racktest::stepsOf(*p) - (fewer ? 1 : 0));
        }

    // A control whose widget is hidden or takes no clicks is driven by another row (a
    // step button or a frequency row), so a user still reaches it.
    for (int k : expectedBound)
    {
        const auto* row = table.findControl(k);
        if (row == nullptr || ! (row->hidden || row->noMouse))
            continue;
        EXPECT_TRUE(std::any_of(table.widgets.begin(), table.widgets.end(), [k](const auto& w) {
            return (w.role == paneltable::Role::stepButton || w.role == paneltable::Role::freqRadio) && w.index == k;
        })) << "control " << k << " is hidden and nothing drives it";
    }

    // Add order: every widget row once; no two rows ask for one position.
    std::set<int> positions;
    for (const auto& w : table.widgets)
        if (w.order.has_value())
            EXPECT_TRUE(positions.insert(*w.order).second) << "order=" << *w.order << " twice (line " << w.line << ")";
    const auto order = table.addOrder();
    EXPECT_EQ(order.size(), (size_t) std::count_if(table.widgets.begin(), table.widgets.end(),
                                                   [](const auto& w) { return ! racktest::isGapRow(w); }));
    EXPECT_EQ(std::set<const paneltable::WidgetRow*>(order.begin(), order.end()).size(), order.size());

    // Built from its exact list; one entry fewer: std::out_of_range, nothing left behind
    // (the sanitizer build checks for leaks).
    const auto list = racktest::listFor(s, table.type, table.requiredParameters());
    ASSERT_EQ((int) list.size(), table.requiredParameters());
    const ControlMgr::ParameterList shorter(list.begin(), list.end() - 1);
    EXPECT_THROW(create(s, racktest::makeUnit(table.type, "short"), shorter, {}), std::out_of_range);

    // Meters: exactly the expected ones read the unit; each shows a reading first, the
    // seeded ones at once.
    std::set<int> meterRows;
    for (const auto& w : table.widgets)
        if (w.role == paneltable::Role::meter && w.index >= 0 && w.follow < 0)
            meterRows.insert(w.index);
    std::set<int> expectedMeters(e.seeded.begin(), e.seeded.end());
    expectedMeters.insert(e.unseeded.begin(), e.unseeded.end());
    EXPECT_EQ(meterRows, expectedMeters);
    auto unit = racktest::makeUnit(table.type, racktest::shortNameOf(table.type), 7, 8);
    for (int m : expectedMeters)
        if (const auto* row = racktest::meterRow(table, m))
            unit->setMeter(m, racktest::showingReading(*row));
    auto panel = create(s, unit, list, {});
    ASSERT_NE(panel, nullptr);
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    for (int m : e.seeded)
        EXPECT_GT(racktest::shownBy(*panel, m), 0) << "meter " << m << " is seeded";
    for (int m : e.unseeded)
        EXPECT_EQ(racktest::shownBy(*panel, m), 0) << "meter " << m << " waits for the first update";
    panel->updateMeters();
    for (int m : expectedMeters)
        EXPECT_GT(racktest::shownBy(*panel, m), 0) << "meter " << m << " after an update";

    // Widgets: each bound to its row's entry, as many per control as its rows, stepped
    // ones with their row's pictures; added in add order.
    std::map<juce::String, int> indexOf;
    for (size_t k = 0; k < list.size(); ++k)
        indexOf[list[k]->paramID] = (int) k;
    std::map<int, int> widgetsOf;
    juce::StringArray added;
    for (auto* c : panel->getChildren())
    {
        if (const auto id = racktest::boundParameterId(*c); id.isNotEmpty())
        {
            ASSERT_EQ(indexOf.count(id), 1u) << id;
            const int k = indexOf[id];
            ++widgetsOf[k];
            added.add("c" + juce::String(k));
            auto* slider = dynamic_cast<SliderCustom*>(c);
            const auto* row = table.findControl(k);
            ASSERT_NE(row, nullptr) << "a widget of control " << k << " without a row";
            if (slider != nullptr && racktest::isSteppedKind(row->widgetKind))
                EXPECT_EQ(slider->getNumFrames(), row->frames) << "k " << k;
        }
        else if (const int m = racktest::meterIndexOf(*c); m >= 0)
            added.add("m" + juce::String(m));
    }
    for (int k : expectedBound)
    {
        const auto rows = table.controls();
        EXPECT_EQ(widgetsOf[k], (int) std::count_if(rows.begin(), rows.end(), [k](auto* r) {
                      return r->index == k && racktest::isBoundRow(*r);
                  })) << "widgets of control " << k;
    }
    juce::StringArray rowOrder;
    for (const auto* row : order)
        if (const auto key = keyOf(table, *row); key.isNotEmpty())
            rowOrder.add(key);
    juce::StringArray shownOrder;
    for (const auto& key : added)
        if (rowOrder.contains(key))
            shownOrder.add(key);
    EXPECT_EQ(shownOrder.joinIntoString(" "), rowOrder.joinIntoString(" ")) << "the panel's children in add order";
    if (juce::String(e.addOrder).isNotEmpty())
    {
        juce::StringArray controlsAdded;
        for (const auto& key : added)
            if (key.startsWith("c"))
                controlsAdded.add(key.substring(1));
        EXPECT_EQ(controlsAdded.joinIntoString(" "), juce::String(e.addOrder)) << "the order the unit adds its widgets in";
    }

    // Link pairs: distinct members of one kind, in the order the unit links them; the
    // dual-mono lists likewise.
    std::vector<juce::String> sliderIds, buttonIds;
    for (const auto& p : panel->getSliderPairs())
    {
        EXPECT_NE(p.first, p.second);
        EXPECT_EQ(typeid(*p.first), typeid(*p.second));
        sliderIds.push_back(racktest::boundParameterId(*p.first));
        sliderIds.push_back(racktest::boundParameterId(*p.second));
    }
    for (const auto& p : panel->getButtonPairs())
    {
        EXPECT_NE(p.first, p.second);
        EXPECT_EQ(typeid(*p.first), typeid(*p.second));
        buttonIds.push_back(racktest::boundParameterId(*p.first));
        buttonIds.push_back(racktest::boundParameterId(*p.second));
    }
    EXPECT_EQ(pairsText(sliderIds, indexOf), juce::String(e.sliderPairs));
    EXPECT_EQ(pairsText(buttonIds, indexOf), juce::String(e.buttonPairs));
    auto listText = [&](const auto& widgets, bool slider) {
        juce::StringArray out;
        for (auto* c : widgets)
        {
            const int k = indexOf.at(racktest::boundParameterId(*c));
            out.add(juce::String(k));
            const auto* row = table.findControl(k);
            EXPECT_TRUE(row != nullptr && paneltable::isSliderKind(row->widgetKind) == slider)
                << "dual-mono list entry " << k << " of the other kind";
        }
        return out.joinIntoString(" ");
    };
    EXPECT_EQ(listText(panel->getLinkSliders(), true), juce::String(e.linkSliders));
    EXPECT_EQ(listText(panel->getLinkButtons(), false), juce::String(e.linkButtons));

    // Every visible widget on the background; controls overlap nothing but the other
    // widgets of their own control (a knob and its value ring).
    const auto sameControl = [](const juce::Component& a, const juce::Component& b) {
        const auto id = racktest::boundParameterId(a);
        return id.isNotEmpty() && id == racktest::boundParameterId(b);
    };
    const auto face = panel->getLocalBounds();
    std::vector<juce::Component*> shown;
    for (auto* c : panel->getChildren())
        if (c->isVisible() && ! c->getBounds().isEmpty() && ! racktest::isCover(*c)
            && ! c->getProperties().contains(PanelEngine::pageFaceProperty))
        {
            EXPECT_TRUE(face.contains(c->getBounds())) << racktest::className(*c) << " at " << c->getBounds().toString();
            shown.push_back(c);
        }
    // Stacked widgets: the top one lies over part of the one under it, is a later child,
    // and takes a click where the two overlap; the one under it keeps its centre free.
    std::set<std::pair<juce::Component*, juce::Component*>> stacks;
    panel->setVisible(true); // a hit test finds children of a visible component only
    auto widgetOf = [&](int k) -> juce::Component* {
        for (auto* c : panel->getChildren())
            if (racktest::boundParameterId(*c) == list.at((size_t) k)->paramID)
                return c;
        return nullptr;
    };
    for (const auto& pair : juce::StringArray::fromTokens(e.stacked, " ", ""))
    {
        auto* top = widgetOf(pair.upToFirstOccurrenceOf("-", false, false).getIntValue());
        auto* under = widgetOf(pair.fromFirstOccurrenceOf("-", false, false).getIntValue());
        ASSERT_TRUE(top != nullptr && under != nullptr) << pair;
        SCOPED_TRACE("stacked " + pair);
        const auto common = top->getBounds().getIntersection(under->getBounds());
        ASSERT_FALSE(common.isEmpty()) << "the top widget lies over the one under it";
        EXPECT_GT(panel->getIndexOfChildComponent(top), panel->getIndexOfChildComponent(under));
        EXPECT_EQ(panel->getComponentAt(common.getCentre()), top) << "the top widget takes the mouse where they overlap";
        EXPECT_EQ(panel->getComponentAt(under->getBounds().getCentre()), under) << "the one under it keeps its centre";
        stacks.insert({ top, under });
        stacks.insert({ under, top });
    }
    // A text that takes no clicks may lie over a control's edge (a reverb knob's value
    // under its frame), never over its centre.
    const auto overItsEdge = [](const juce::Component& text, const juce::Component& control) {
        bool self = true, children = true;
        text.getInterceptsMouseClicks(self, children);
        return ! self && ! children && ! interactive(text) && interactive(control)
               && ! text.getBounds().contains(control.getBounds().getCentre());
    };
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            if ((interactive(*shown[i]) || interactive(*shown[j])) && shown[i]->getBounds().intersects(shown[j]->getBounds())
                && stacks.count({ shown[i], shown[j] }) == 0 && ! sameControl(*shown[i], *shown[j])
                && ! overItsEdge(*shown[i], *shown[j]) && ! overItsEdge(*shown[j], *shown[i]))
                ADD_FAILURE() << shown[i]->getBounds().toString() << " overlaps " << shown[j]->getBounds().toString();
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, PanelTableStructure, ::testing::ValuesIn(racktest::tableTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(PanelFactory, EveryTypeIdYieldsItsClassOrThePlaceholder)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    const auto& table = panelfactory::typeTable();
    ASSERT_EQ(table.size(), 101u);
    std::set<juce::String> ids;
    for (const auto& t : table)
        EXPECT_TRUE(ids.insert(t.typeId).second) << t.typeId;

    // Every type has its class. Two are built, but the parameter table has no list for
    // their instances: the constructor throws and the slot shows the placeholder (the
    // server can still put them in a rack through a chain, a preset or its configuration).
    const juce::StringArray withoutList { "LG_AR1", "CH_KOMP" };
    for (const auto& t : table)
    {
        SCOPED_TRACE(t.typeId);
        EXPECT_TRUE(panelfactory::isBuilt(t.typeId));
        auto unit = [&] { return racktest::makeUnit(t.typeId, racktest::shortNameOf(t.typeId)); };
        auto panel = panelfactory::createSlotPanel(s, s.parameters, unit());
        ASSERT_NE(panel, nullptr);
        const bool placeholder = dynamic_cast<UnknownEquipComp*>(panel.get()) != nullptr;
        EXPECT_EQ(placeholder, withoutList.contains(t.typeId));
        if (! placeholder)
        {
            EXPECT_EQ(racktest::className(*panel), t.typeId) << "the class of its own id";
            EXPECT_GT(panel->getNaturalWidth(), 0) << "its stand-in face";
        }
        if (withoutList.contains(t.typeId))
            EXPECT_THROW(panelfactory::createEquipComp(s, s.parameters, unit()), std::out_of_range);
    }

    for (const char* model : { "ua_1176", "UA_1176 ", "", "NOT_A_TYPE" })
        EXPECT_NE(dynamic_cast<UnknownEquipComp*>(
                      panelfactory::createEquipComp(s, s.parameters, racktest::makeUnit(model, "UA_1176_1")).get()),
                  nullptr)
            << model;

    auto orion = panelfactory::createEquipComp(s, s.parameters, racktest::makeUnit("AA_ORION", "AA_ORION_1"));
    EXPECT_NE(dynamic_cast<AA_ORION*>(orion.get()), nullptr);
    EXPECT_EQ(orion->getNaturalWidth(), 600);
    EXPECT_EQ(orion->getNumChildComponents(), 0);

    // A unit whose instance has too few parameters: the factory throws, the slot shows
    // the placeholder and the log says why.
    EXPECT_THROW(panelfactory::createEquipComp(s, s.parameters, racktest::makeUnit("UA_1176", "UA_1176_9")),
                 std::out_of_range);
    auto fallback = panelfactory::createSlotPanel(s, s.parameters, racktest::makeUnit("UA_1176", "UA_1176_9"));
    EXPECT_NE(dynamic_cast<UnknownEquipComp*>(fallback.get()), nullptr);
    EXPECT_TRUE(s.logLines.joinIntoString("\n").contains("UA_1176_9"));
}

TEST(Panels, UnknownAsksForAnUpdate)
{
    RecordingSession s;
    UnknownEquipComp panel(s, racktest::makeUnit("NEW_ONE", "NEW_ONE_1", 1, 0, "Shiny Box"));
    EXPECT_EQ(panel.getNaturalWidth(), 600);
    EXPECT_EQ(panel.getNaturalHeight(), 120);
    EXPECT_EQ(panel.getText(), "Update the plugin to use Shiny Box");
}

TEST(Panels, UA_1176)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto unit = racktest::makeUnit("UA_1176", "UA_1176_2", 11, 1);
    unit->setMeter(0, 0.5);
    auto made = panelfactory::createEquipComp(s, s.parameters, unit);
    auto* panel = dynamic_cast<UA_1176*>(made.get());
    ASSERT_NE(panel, nullptr);
    panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    EXPECT_EQ(panel->getNaturalWidth(), 860);

    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(panel->engine.control<SliderCustom>(k)->getParameterID(), idOf(s, "UA_1176_2", k));
    for (int k = 4; k < 12; ++k)
        EXPECT_EQ(panel->engine.control<SwitchCustom>(k)->getParameterID(), idOf(s, "UA_1176_2", k));
    EXPECT_EQ(panel->engine.control<SwitchCustom>(10)->getY(), 88);
    EXPECT_EQ(panel->engine.meter<Indicator>(0)->getFrame(), 45) << "seeded";

    // Radio groups: one ratio and one meter button are on; clicking another moves it.
    auto* ratio12 = panel->engine.control<SwitchCustom>(5);
    ratio12->triggerClick();
    pwtest::runLoopUntil([&] { return ratio12->getToggleState(); }, 1000);
    int on = 0;
    for (int k = 4; k < 8; ++k)
        on += panel->engine.control<SwitchCustom>(k)->getToggleState() ? 1 : 0;
    EXPECT_EQ(on, 1);
    EXPECT_FLOAT_EQ(s.list("UA_1176_2").at(5)->getValue(), 1.0f);
    EXPECT_FLOAT_EQ(s.list("UA_1176_2").at(7)->getValue(), 0.0f);
    EXPECT_TRUE(panel->engine.control<SwitchCustom>(8)->getToggleState()); // the other group is untouched

    unit->setMeter(0, 1.0);
    panel->updateMeters();
    EXPECT_EQ(panel->engine.meter<Indicator>(0)->getFrame(), 89);
    EXPECT_EQ(panel->getLinkSliders().size(), 4u);
    EXPECT_EQ(panel->getLinkButtons().size(), 8u);
    EXPECT_FALSE(panel->hasLinkPairs());
}

TEST(Panels, SW_COMP_and_SSL_BCC)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto comp = racktest::makeUnit("SW_COMP", "SW_COMP_1", 5, 2);
    SW_COMP sw(s, comp, s.list("SW_COMP_1"));
    EXPECT_EQ(sw.getNaturalWidth(), 720); // the @2x background at half size
    EXPECT_FLOAT_EQ(sw.getBackgroundScale(), 2.0f);
    sw.setSize(720, 130);
    EXPECT_EQ(sw.knobs[0]->getWidth(), 56);

    // Stepped knob angles from the table; continuous from -150 to 150.
    sw.knobs[0]->setValue(3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(sw.knobs[0]->currentAngle(), 15.0f);
    sw.knobs[0]->setValue(0.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(sw.knobs[0]->currentAngle(), -75.0f);
    sw.knobs[4]->setValue(0.5, juce::sendNotificationSync);
    EXPECT_NEAR(sw.knobs[4]->currentAngle(), 0.0f, 1e-4);

    // The mode selector steps round on a plain click (and so from the top to the bottom).
    sw.mode->setValue(2.0, juce::sendNotificationSync);
    EXPECT_EQ(sw.mode->shownFrame(), 2);

    comp->setMeter(0, 0.5);
    sw.updateMeters();
    EXPECT_FLOAT_EQ(sw.lamps[0]->getLevel(), 0.5f);
    comp->setMeter(0, 0.505);
    sw.updateMeters();
    EXPECT_FLOAT_EQ(sw.lamps[0]->getLevel(), 0.5f) << "a change of 0.01 or less is not drawn";

    auto bccUnit = racktest::makeUnit("SSL_BCC", "SSL_BCC_1", 6, 1);
    SSL_BCC bcc(s, bccUnit, s.list("SSL_BCC_1"));
    bcc.setSize(bcc.getNaturalWidth(), bcc.getNaturalHeight());
    for (auto [reading, frame] : { std::pair<double, int> { 0.5, 44 }, { 1.3, 89 }, { -0.1, 0 } })
    {
        bccUnit->setMeter(0, reading);
        bcc.updateMeters();
        EXPECT_EQ(bcc.needle->getFrame(), frame) << reading;
    }
    bcc.knobs[6]->setValue(bcc.knobs[6]->getMinimum(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(bcc.vcaLamp->getLevel(), 0.0f);
    bcc.knobs[6]->setValue(0.3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(bcc.vcaLamp->getLevel(), 1.0f);

    const ControlMgr::ParameterList shortList(s.list("SSL_BCC_1").begin(), s.list("SSL_BCC_1").begin() + 7);
    EXPECT_THROW(SSL_BCC(s, bccUnit, shortList), std::out_of_range);
}

TEST(Panels, PresetsOfAUnit)
{
    RecordingSession s;
    auto unit = racktest::makeUnit("UA_1176", "UA_1176_1", 2);
    UA_1176 panel(s, unit, s.list("UA_1176_1"));
    s.list("UA_1176_1").at(0)->setValueNotifyingHost(0.25f);
    panel.saveUserPreset("Soft");
    s.list("UA_1176_1").at(0)->setValueNotifyingHost(0.75f);
    EXPECT_TRUE(panel.hasUserPreset("Soft"));
    panel.saveUserPreset("Soft"); // replaces, does not add a second
    EXPECT_EQ(PresetStore::getEquipPresets(s.presets.getUserEquipment(), "UA_1176"), juce::StringArray("Soft"));

    s.list("UA_1176_1").at(0)->setValueNotifyingHost(0.1f);
    panel.loadUserPreset("Soft");
    EXPECT_FLOAT_EQ(s.list("UA_1176_1").at(0)->getValue(), 0.75f);
    ASSERT_FALSE(s.messages.empty());
    EXPECT_EQ(s.messages.back()->controls().controls_size(), 12);

    panel.loadUserPreset("Missing"); // re-announces the current values
    EXPECT_EQ(s.messages.back()->controls().controls_size(), 12);
    panel.deleteUserPreset("Soft");
    EXPECT_TRUE(PresetStore::getEquipPresets(s.presets.getUserEquipment(), "UA_1176").isEmpty());

    juce::XmlElement slot("Single");
    panel.saveState(&slot);
    EXPECT_EQ(slot.getStringAttribute("name"), "UA_1176_1");
    EXPECT_EQ(slot.getIntAttribute("id"), 2);
    EXPECT_EQ(slot.getNumChildElements(), 12);
}
