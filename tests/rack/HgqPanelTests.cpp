// The six-band equaliser BB_HGQ and its widgets, headless against the recording session:
// the LED ring's markers and blink, the endless knob's drag, click and wheel handling,
// the band's functions, rings and value texts, the stepped knob, the value popup, and
// the panel's bindings, Link copy, solo rule, side flash and state loads.
#include "BB_HGQ.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

using racktest::RecordingSession;

namespace
{
constexpr juce::uint32 purple = LEDArc::bothColour, blue = LEDArc::blueColour, red = LEDArc::redColour,
                       dark = LEDArc::unlitColour;

// A mouse event on c at pos, pressed at down; dragged: the framework saw the pointer move
// since the press.
juce::MouseEvent mouseOn(juce::Component& c, juce::Point<float> pos, juce::Point<float> down = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys::leftButtonModifier,
                            1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now, 1, dragged);
}

void click(HGQKnob& knob)
{
    knob.mouseDown(mouseOn(knob, { 25, 25 }, { 25, 25 }));
    knob.mouseUp(mouseOn(knob, { 25, 25 }, { 25, 25 }));
}

void wheel(HGQKnob& knob, float deltaY, bool reversed = false)
{
    juce::MouseWheelDetails w {};
    w.deltaX = 0.0f;
    w.deltaY = deltaY;
    w.isReversed = reversed;
    w.isSmooth = false;
    w.isInertial = false;
    knob.mouseWheelMove(mouseOn(knob, { 25, 25 }), w);
}

// The ring's LED colours, first to last.
std::vector<juce::uint32> colours(const LEDArc& ring)
{
    std::vector<juce::uint32> out;
    for (int i = 0; i < ring.ledCount; ++i)
        out.push_back(ring.ledColour(i).getARGB());
    return out;
}

std::vector<juce::uint32> litAt(int count, std::initializer_list<std::pair<int, juce::uint32>> lit)
{
    std::vector<juce::uint32> out((size_t) count, dark);
    for (auto [i, c] : lit)
        out[(size_t) i] = c;
    return out;
}

// Ticks a ring's blink to its end.
void runOut(LEDArc& ring)
{
    while (ring.isFlashing())
        ring.timerCallback();
}

// The panel of BB_HGQ_1 with the stand-in art, laid out at its natural size.
struct Art
{
    Art() { EXPECT_TRUE(racktest::makeStandinArt()); }
};

struct Rig : Art
{
    Rig() : panel(s, racktest::makeUnit("BB_HGQ", "BB_HGQ_1"), s.list("BB_HGQ_1"))
    {
        panel.setSize(panel.getNaturalWidth(), panel.getNaturalHeight());
    }
    juce::RangedAudioParameter& p(int k) { return *s.list("BB_HGQ_1").at((size_t) k); }
    void set(int k, int value) { p(k).setValueNotifyingHost(p(k).convertTo0to1((float) value)); }
    int value(int k) { return juce::roundToInt(p(k).convertFrom0to1(p(k).getValue())); }

    RecordingSession s;
    BB_HGQ panel;
};

// Parameters set before the panel exists (as a restored session holds them).
struct Preset
{
    Preset(RecordingSession& s, std::initializer_list<std::pair<int, int>> values)
    {
        for (auto [k, v] : values)
        {
            auto* p = s.list("BB_HGQ_1").at((size_t) k);
            p->setValueNotifyingHost(p->convertTo0to1((float) v));
        }
    }
};
} // namespace

TEST(HgqRing, MarkersFlashAndPlaces)
{
    struct Case
    {
        const char* what;
        int blueIndex;
        bool blueFill;
        int redIndex;
        bool redFill, redShown, allOff;
        std::vector<juce::uint32> expected;
    };
    const Case cases[] = {
        { "no markers", -1, false, -1, false, true, false, litAt(5, {}) },
        { "a blue dot", 2, false, -1, false, true, false, litAt(5, { { 2, blue } }) },
        { "a bar to LED 0 lights LED 0", 0, true, -1, false, true, false, litAt(5, { { 0, blue } }) },
        { "a blue bar under a red dot", 3, true, 1, false, true, false,
          litAt(5, { { 0, blue }, { 1, purple }, { 2, blue }, { 3, blue } }) },
        { "both on one LED", 4, false, 4, false, true, false, litAt(5, { { 4, purple } }) },
        { "a red bar", -1, false, 2, true, true, false, litAt(5, { { 0, red }, { 1, red }, { 2, red } }) },
        { "red not shown", 1, false, 3, false, false, false, litAt(5, { { 1, blue } }) },
        { "all off", 1, true, 3, false, true, true, litAt(5, {}) },
    };
    for (const auto& c : cases)
    {
        LEDArc ring(5, -90.0f, 90.0f);
        ring.blueIndex = c.blueIndex;
        ring.blueFill = c.blueFill;
        ring.redIndex = c.redIndex;
        ring.redFill = c.redFill;
        ring.redShown = c.redShown;
        ring.allOff = c.allOff;
        EXPECT_EQ(colours(ring), c.expected) << c.what;
    }

    // Painted: the LED's dot in its colour, at its place on the ring (radius 22 in 50 x 50).
    LEDArc ring(17, -150.0f, 150.0f);
    ring.setSize(50, 50);
    ring.blueIndex = 8;
    ring.redIndex = 8;
    const auto top = ring.ledCentre(8);
    EXPECT_NEAR(top.x, 25.0f, 1e-3f);
    EXPECT_NEAR(top.y, 3.0f, 1e-3f);
    auto image = ring.createComponentSnapshot(ring.getLocalBounds(), false);
    EXPECT_EQ(image.getPixelAt(25, 3).getARGB(), purple);
    EXPECT_EQ(image.getPixelAt(25, 25).getAlpha(), 0) << "nothing in the middle";
    LEDArc one(1, -90.0f, 0.0f);
    one.setSize(50, 50);
    EXPECT_NEAR(one.ledCentre(0).x, 3.0f, 1e-3f) << "a single LED stands at the start angle";
    EXPECT_NEAR(one.ledCentre(0).y, 25.0f, 1e-3f);

    // A flash: lit, dark three times over, markers and allOff ignored; then the markers.
    ring.allOff = true;
    ring.flash(LEDArc::flashRed);
    std::vector<juce::uint32> seen { ring.ledColour(0).getARGB() };
    for (int tick = 0; tick < LEDArc::flashLength; ++tick)
    {
        ring.timerCallback();
        seen.push_back(ring.ledColour(0).getARGB());
    }
    EXPECT_EQ(seen, (std::vector<juce::uint32> { red, dark, red, dark, red, dark, dark }));
    EXPECT_FALSE(ring.isFlashing());
    ring.allOff = false;
    EXPECT_EQ(ring.ledColour(8).getARGB(), purple) << "the markers again";
    EXPECT_EQ(ring.ledColour(0).getARGB(), dark);
    ring.flash(LEDArc::flashBoth);
    EXPECT_EQ(ring.ledColour(3).getARGB(), purple);
    ring.flash(LEDArc::flashBlue);
    EXPECT_EQ(ring.ledColour(3).getARGB(), blue);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! ring.isFlashing(); }, 20000)) << "the blink ends by itself";
}

TEST(HgqKnob, DragThresholdWheelStepsAndClicks)
{
    Rig r;
    auto& band = *r.panel.bands[1]; // L Mid
    auto& knob = band.gainKnob;
    std::vector<juce::String> shown;
    knob.onValueShown = [&](HGQKnob& k, const juce::String& text) {
        EXPECT_EQ(&k, &knob);
        shown.push_back(text);
    };

    // Drag: one step per 10 pixels of right-minus-down, the cap turning 2 degrees a pixel.
    const juce::Point<float> from(25.0f, 25.0f);
    knob.mouseDown(mouseOn(knob, from, from));
    for (int d = 1; d <= 9; ++d)
        knob.mouseDrag(mouseOn(knob, from.translated(0.0f, (float) -d), from, true));
    EXPECT_EQ(r.value(11), 0) << "within 9 pixels no step";
    EXPECT_FLOAT_EQ(knob.getCapAngle(), 18.0f);
    EXPECT_TRUE(shown.empty());
    knob.mouseDrag(mouseOn(knob, from.translated(6.0f, -4.0f), from, true)); // d = 10
    EXPECT_EQ(r.value(11), 1);
    knob.mouseDrag(mouseOn(knob, from.translated(0.0f, -45.0f), from, true)); // d = 45: one step only
    EXPECT_EQ(r.value(11), 2) << "a fast move takes at most one step per event";
    knob.mouseDrag(mouseOn(knob, from.translated(0.0f, 5.0f), from, true)); // back to d = -5: s 0
    EXPECT_EQ(r.value(11), 1);
    EXPECT_EQ(shown, (std::vector<juce::String> { "0.5 dB", "1.0 dB", "0.5 dB" }));
    // The release after a drag is no click, also when the drag changed nothing.
    knob.mouseUp(mouseOn(knob, from.translated(0.0f, 5.0f), from, true));
    EXPECT_EQ(knob.getCurrentFunction(), 0);
    knob.mouseDown(mouseOn(knob, from, from));
    knob.mouseDrag(mouseOn(knob, from.translated(3.0f, 0.0f), from, true));
    knob.mouseUp(mouseOn(knob, from.translated(3.0f, 0.0f), from, true));
    EXPECT_EQ(knob.getCurrentFunction(), 0);
    EXPECT_EQ(r.value(11), 1);

    // Wheel: 0.04 at a time steps on the third; the other direction drops the sum first;
    // a reversed wheel turns the other way.
    shown.clear();
    wheel(knob, 0.04f);
    wheel(knob, 0.04f);
    EXPECT_EQ(r.value(11), 1);
    wheel(knob, -0.04f);
    wheel(knob, 0.04f);
    wheel(knob, 0.04f);
    EXPECT_EQ(r.value(11), 1) << "the sum restarted";
    wheel(knob, 0.04f);
    EXPECT_EQ(r.value(11), 2);
    wheel(knob, 0.0f);
    wheel(knob, 0.2f, true);
    EXPECT_EQ(r.value(11), 1);
    wheel(knob, -0.5f);
    EXPECT_EQ(r.value(11), 0);
    wheel(knob, -0.5f);
    EXPECT_EQ(r.value(11), 0) << "at its limit";
    EXPECT_EQ(shown, (std::vector<juce::String> { "1.0 dB", "0.5 dB", "0.0 dB", "0.0 dB" }))
        << "a step at the limit still shows the value";

    // Clicks: the gain knob switches between its two functions and their tooltips.
    click(knob);
    EXPECT_EQ(knob.getCurrentFunction(), 1);
    EXPECT_EQ(knob.getTooltip(), "Saturation level, shown red while SAT is on (click for boost gain)");
    wheel(knob, 0.5f);
    EXPECT_EQ(r.value(12), 1) << "SAT Lvl";
    EXPECT_EQ(r.value(11), 0);
    EXPECT_EQ(shown.back(), "6%");
    click(knob);
    EXPECT_EQ(knob.getCurrentFunction(), 0);
    EXPECT_EQ(knob.getTooltip(), "Boost gain (click for saturation level)");

    // A disabled knob ignores clicks; the cut knob's click is its own (Band On), it has
    // one function; a knob with one function and no click ignores clicks.
    r.panel.setEnabled(false);
    click(knob);
    EXPECT_EQ(knob.getCurrentFunction(), 0);
    r.panel.setEnabled(true);
    click(band.cutKnob);
    EXPECT_EQ(r.value(15), 0) << "Band On";
    EXPECT_EQ(band.cutKnob.getCurrentFunction(), 0);
    click(band.cutKnob);
    EXPECT_EQ(r.value(15), 1);
    HGQKnob single(8, -105.0f, 105.0f);
    int changes = 0;
    single.onFunctionChanged = [&](int) { ++changes; };
    single.addFunction({ &band.freqBoostSlider }, "one", nullptr);
    click(single);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(single.getTooltip(), "one");
}

TEST(HgqKnob, FunctionCyclingGangedStepsAndRingFlashes)
{
    Rig r;
    auto& band = *r.panel.bands[0]; // L Lo: Q position 0 is the shelf
    std::vector<int> functions;
    band.qKnob.onFunctionChanged = [&, previous = band.qKnob.onFunctionChanged](int i) {
        functions.push_back(i);
        previous(i);
    };

    // Ganged: both Q sliders move by one; at a limit only the other one moves.
    r.set(6, 16);
    r.set(7, 10);
    band.qKnob.stepValue(1);
    EXPECT_EQ(r.value(6), 16);
    EXPECT_EQ(r.value(7), 11);
    band.qKnob.stepValue(-1);
    EXPECT_EQ(r.value(6), 15);
    EXPECT_EQ(r.value(7), 10);
    EXPECT_EQ(r.panel.valuePopup.getText(), "2.8 Gngd") << "the ganged text reads Q Boost";

    // Click by click: boost only (gain ring blinks blue), cut only (cut ring red), back to
    // both (both rings).
    struct Step
    {
        int function;
        const char* tooltip;
        bool gainFlashes, cutFlashes;
        int movedBoost, movedCut;
    };
    const Step steps[] = {
        { 1, "Q boost (click for cut only)", true, false, 1, 0 },
        { 2, "Q cut (click for boost and cut)", false, true, 0, 1 },
        { 0, "Q, boost and cut (click for boost only)", true, true, 1, 1 },
    };
    for (const auto& st : steps)
    {
        click(band.qKnob);
        EXPECT_EQ(band.qKnob.getCurrentFunction(), st.function);
        EXPECT_EQ(band.qKnob.getTooltip(), st.tooltip);
        EXPECT_EQ(band.gainKnob.ring.isFlashing(), st.gainFlashes) << st.function;
        EXPECT_EQ(band.cutKnob.ring.isFlashing(), st.cutFlashes) << st.function;
        EXPECT_FALSE(band.qKnob.ring.isFlashing());
        runOut(band.gainKnob.ring);
        runOut(band.cutKnob.ring);
        const int boost = r.value(6), cut = r.value(7);
        band.qKnob.stepValue(-1);
        EXPECT_EQ(boost - r.value(6), st.movedBoost) << st.function;
        EXPECT_EQ(cut - r.value(7), st.movedCut) << st.function;
    }
    EXPECT_EQ(functions, (std::vector<int> { 1, 2, 0 }));

    // The frequency knob cycles likewise; its texts never name a frequency.
    juce::StringArray texts;
    for (int i = 0; i < 3; ++i)
    {
        band.freqKnob.stepValue(1);
        texts.add(r.panel.valuePopup.getText());
        click(band.freqKnob);
    }
    EXPECT_EQ(texts, juce::StringArray({ "Ganged", "Boost", "Cut" }));
    EXPECT_EQ(r.value(8), 2);
    EXPECT_EQ(r.value(9), 2);
}

TEST(HgqBand, ValueTextsAndRings)
{
    Rig r;
    auto& lo = *r.panel.bands[0];
    auto& mid = *r.panel.bands[1];

    // Gain and saturation texts over every position.
    juce::StringArray gains, levels;
    for (int v = 0; v <= 16; ++v)
    {
        r.set(1, v);
        r.set(2, v);
        gains.add(lo.gainText(lo.boostSlider));
        levels.add(lo.satLevelText());
    }
    EXPECT_EQ(gains[0], "0.0 dB");
    EXPECT_EQ(gains[1], "0.5 dB");
    EXPECT_EQ(gains[16], "8.0 dB");
    EXPECT_EQ(levels.joinIntoString(" "), "0% 6% 13% 19% 25% 31% 38% 44% 50% 56% 63% 69% 75% 81% 88% 94% 100%");

    // Q texts: the shelf on the Lo and Hi bands at position 0, by function; the table.
    struct QCase
    {
        HGQBand* band;
        int position;
        const char* word;
        const char* shortWord;
        const char* expected;
    };
    const QCase qCases[] = {
        { &lo, 0, "Gngd", "Gn", "Shelf Gn" }, { &lo, 0, "Bst", "B", "Shelf B" }, { &lo, 0, "Cut", "C", "Shelf C" },
        { &mid, 0, "Gngd", "Gn", "0.5 Gngd" }, { &mid, 0, "Bst", "B", "0.5 Bst" }, { &mid, 0, "Cut", "C", "0.5 Cut" },
        { &lo, 6, "Gngd", "Gn", "1.4 Gngd" }, { &mid, 16, "Cut", "C", "3.0 Cut" }, { &lo, 4, "Bst", "B", "1.1 Bst" },
    };
    for (const auto& c : qCases)
    {
        c.band->qBoostSlider.setValue(c.position, juce::sendNotificationSync);
        EXPECT_EQ(c.band->qText(c.band->qBoostSlider, c.word, c.shortWord), c.expected);
    }
    for (int p = 0; p <= 16; ++p)
        EXPECT_EQ(HGQBand::qTable()[p], juce::String(0.5 + 2.5 * p / 16.0 + 1e-9, 1)) << p;

    // Rings: the boost bar blue from LED 0, SAT Lvl a red dot only while SAT is on, the
    // cut bar red, Q and frequency dots, all dark while the band is off.
    r.set(1, 0);
    r.set(2, 3);
    EXPECT_EQ(colours(lo.gainKnob.ring), litAt(17, { { 0, blue } })) << "Boost 0 lights LED 0; SAT off: no red";
    r.set(0, 1);
    EXPECT_EQ(colours(lo.gainKnob.ring), litAt(17, { { 0, blue }, { 3, red } }));
    r.set(1, 16);
    EXPECT_EQ(colours(lo.gainKnob.ring)[3], purple);
    EXPECT_EQ(colours(lo.gainKnob.ring)[16], blue);
    r.set(4, 2);
    EXPECT_EQ(colours(lo.cutKnob.ring), litAt(17, { { 0, red }, { 1, red }, { 2, red } }));
    r.set(6, 5);
    r.set(7, 5);
    EXPECT_EQ(colours(lo.qKnob.ring), litAt(17, { { 5, purple } }));
    r.set(8, 7);
    r.set(9, 0);
    EXPECT_EQ(colours(lo.freqKnob.ring), litAt(8, { { 0, red }, { 7, blue } }));
    click(lo.cutKnob);
    EXPECT_EQ(r.value(5), 0);
    for (auto* knob : lo.getKnobs())
        EXPECT_EQ(colours(knob->ring), litAt(knob->ring.ledCount, {})) << "Band On 0: dark";
    lo.cutKnob.stepValue(1);
    EXPECT_EQ(r.value(4), 3) << "an off band still steps";
    EXPECT_EQ(r.panel.valuePopup.getText(), "1.5 dB");
    r.set(5, 1);
    EXPECT_EQ(colours(lo.cutKnob.ring)[3], red);

    // A band on a list that ends too early throws.
    const ControlMgr::ParameterList shortList(r.s.list("BB_HGQ_1").begin(), r.s.list("BB_HGQ_1").begin() + 9);
    EXPECT_THROW(HGQBand(r.s, shortList, 0, false, true), std::out_of_range);
}

TEST(HgqStepKnob, RingFunctionsAndLinkedText)
{
    Rig r;
    auto& hpf = r.panel.hpfKnob;
    auto& ring = hpf.selectorKnob.ring;
    EXPECT_EQ(hpf.selectorKnob.getTooltip(), "High-pass filter, left and right (click for left only)");
    EXPECT_EQ(r.panel.attKnob.selectorKnob.getTooltip(), "Output attenuation, left and right (click for left only)");

    r.set(36, 2);
    r.set(37, 0);
    EXPECT_EQ(colours(ring), litAt(4, { { 1, blue } })) << "HPF L 2: one blue LED; R 0: none";
    ring.setSize(50, 50);
    EXPECT_NEAR(ring.ledCentre(1).x, 25.0f - 22.0f * std::sin(60.0f * 0.017453292f), 1e-3f) << "at -60 degrees";
    r.set(36, 4);
    r.set(37, 4);
    EXPECT_EQ(colours(ring), litAt(4, { { 3, purple } }));

    // Left and right: left at 4 and right at 1, up moves only the right one; down both.
    r.set(37, 1);
    hpf.selectorKnob.stepValue(1);
    EXPECT_EQ(r.value(36), 4);
    EXPECT_EQ(r.value(37), 2);
    hpf.selectorKnob.stepValue(-1);
    EXPECT_EQ(r.value(36), 3);
    EXPECT_EQ(r.value(37), 1);
    EXPECT_EQ(r.panel.valuePopup.getText(), "Linked");
    click(hpf.selectorKnob);
    EXPECT_EQ(hpf.selectorKnob.getTooltip(), "High-pass filter left (click for right only)");
    hpf.selectorKnob.stepValue(-1);
    EXPECT_EQ(r.value(36), 2);
    EXPECT_EQ(r.value(37), 1);
    click(hpf.selectorKnob);
    EXPECT_EQ(hpf.selectorKnob.getTooltip(), "High-pass filter right (click for left and right)");
    hpf.selectorKnob.stepValue(1);
    EXPECT_EQ(r.value(36), 2);
    EXPECT_EQ(r.value(37), 2);
    EXPECT_EQ(r.panel.valuePopup.getText(), "Linked");
}

TEST(HgqPanel, EveryControlBindsItsWidgetAndOnlyIt)
{
    Rig r;
    const auto& list = r.s.list("BB_HGQ_1");
    ASSERT_EQ(list.size(), 70u);
    EXPECT_EQ(r.panel.getNaturalWidth(), 900);
    EXPECT_GE(r.panel.getNaturalHeight(), 298);
    EXPECT_FALSE(r.panel.hasLinkPairs());
    EXPECT_TRUE(r.panel.getLinkSliders().empty() && r.panel.getLinkButtons().empty());

    // Widget of control k, with the control name its parameter must carry.
    struct Bound
    {
        int k;
        juce::String name;
        juce::Slider* slider;
        juce::Button* button;
    };
    std::vector<Bound> bound;
    const char* channels[] = { "L", "L", "L", "R", "R", "R" };
    const char* bandNames[] = { "Lo", "Mid", "Hi", "Lo", "Mid", "Hi" };
    for (size_t b = 0; b < 6; ++b)
    {
        auto& band = *r.panel.bands[b];
        const int k = BB_HGQ::bandPlaces[b].firstIndex;
        const juce::String prefix = juce::String(channels[b]) + " " + bandNames[b] + " ";
        bound.push_back({ k, prefix + "SAT", nullptr, &band.satSwitch });
        bound.push_back({ k + 1, prefix + "Boost", &band.boostSlider, nullptr });
        bound.push_back({ k + 2, prefix + "SAT Lvl", &band.satLevelSlider, nullptr });
        bound.push_back({ k + 3, prefix + "PAR", nullptr, &band.parSwitch });
        bound.push_back({ k + 4, prefix + "Cut", &band.cutSlider, nullptr });
        bound.push_back({ k + 5, prefix + "Band On", nullptr, &band.bandOnSwitch });
        bound.push_back({ k + 6, prefix + "Q Boost", &band.qBoostSlider, nullptr });
        bound.push_back({ k + 7, prefix + "Q Cut", &band.qCutSlider, nullptr });
        bound.push_back({ k + 8, prefix + "Freq Boost", &band.freqBoostSlider, nullptr });
        bound.push_back({ k + 9, prefix + "Freq Cut", &band.freqCutSlider, nullptr });
    }
    auto& p = r.panel;
    bound.push_back({ 30, "M/S", nullptr, &p.msSwitch });
    bound.push_back({ 31, "2X", nullptr, &p.twoXSwitch });
    bound.push_back({ 32, "Link", nullptr, &p.linkSwitch });
    bound.push_back({ 33, "Engage", nullptr, &p.bypassSwitch });
    bound.push_back({ 34, "M Solo", nullptr, &p.mSoloSwitch });
    bound.push_back({ 35, "S Solo", nullptr, &p.sSoloSwitch });
    bound.push_back({ 36, "HPF L", &p.hpfKnob.leftSlider, nullptr });
    bound.push_back({ 37, "HPF R", &p.hpfKnob.rightSlider, nullptr });
    bound.push_back({ 38, "ATT L", &p.attKnob.leftSlider, nullptr });
    bound.push_back({ 39, "ATT R", &p.attKnob.rightSlider, nullptr });
    ASSERT_EQ(bound.size(), 70u);

    auto shown = [&] {
        std::vector<double> v;
        for (const auto& b : bound)
            v.push_back(b.slider != nullptr ? b.slider->getValue() : (b.button->getToggleState() ? 1.0 : 0.0));
        return v;
    };
    r.set(30, 1); // M/S on, so the solos take their values
    for (size_t i = 0; i < bound.size(); ++i)
    {
        const auto& b = bound[i];
        SCOPED_TRACE(b.name);
        EXPECT_EQ(list[(size_t) b.k]->getName(100), "BB_HGQ_1: " + b.name);
        const auto before = shown();
        const int now = r.value(b.k);
        const int other = now == 0 ? juce::roundToInt(list[(size_t) b.k]->getNormalisableRange().end) : 0;
        r.set(b.k, other);
        const auto after = shown();
        for (size_t j = 0; j < bound.size(); ++j)
            if (b.k == 30 && (bound[j].k == 34 || bound[j].k == 35))
                continue; // M/S off switches the solos off by its rule
            else
                EXPECT_EQ(after[j] != before[j], j == i) << "widget of " << bound[j].name;
        EXPECT_EQ(after[i], (double) other);
        r.set(b.k, now);
    }

    // Each band's visible widgets are children of the panel; the hidden ones are not.
    for (auto& band : r.panel.bands)
    {
        for (juce::Component* c : { (juce::Component*) &band->satSwitch, (juce::Component*) &band->gainKnob,
                                    (juce::Component*) &band->freqKnob })
            EXPECT_EQ(c->getParentComponent(), &r.panel);
        EXPECT_EQ(band->bandOnSwitch.getParentComponent(), nullptr);
        EXPECT_EQ(band->boostSlider.getParentComponent(), nullptr);
    }
    EXPECT_EQ(r.panel.getChildren().getLast(), &r.panel.valuePopup) << "the popup lies above everything";

    // Places: the L Lo column at 20, R Hi mirrored at 811; centre widgets.
    EXPECT_EQ(r.panel.bands[0]->gainKnob.getBounds(), juce::Rectangle<int>(96, 32, 50, 50));
    EXPECT_EQ(r.panel.bands[5]->freqKnob.getBounds(), juce::Rectangle<int>(839, 248, 50, 50));
    EXPECT_EQ(r.panel.bands[5]->parSwitch.getBounds().getCentre().x, 813);
    EXPECT_EQ(r.panel.hpfKnob.selectorKnob.getBounds(), juce::Rectangle<int>(395, 217, 50, 50));
    EXPECT_EQ(r.panel.bypassSwitch.getBounds().getCentre(), juce::Point<int>(473, 116));

    // One entry fewer: no panel.
    const ControlMgr::ParameterList shorter(list.begin(), list.end() - 1);
    EXPECT_THROW(BB_HGQ(r.s, racktest::makeUnit("BB_HGQ", "BB_HGQ_1"), shorter), std::out_of_range);
}

TEST(HgqPanel, LinkCopiesValuesBothWaysOnlyWhileOn)
{
    Rig r;
    auto& lMid = *r.panel.bands[1];
    auto& lHi = *r.panel.bands[2];
    auto& rHi = *r.panel.bands[5];

    // Off: nothing is copied in either direction.
    r.set(16, 3);
    r.set(56, 9);
    lMid.qKnob.stepValue(1);
    EXPECT_EQ(r.value(16), 4);
    EXPECT_EQ(r.value(56), 9);
    r.set(56, 8);
    EXPECT_EQ(r.value(16), 4);

    // Switching Link on copies nothing; afterwards the same value, not the same change.
    r.set(16, 3);
    r.panel.linkSwitch.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(r.value(32), 1);
    EXPECT_EQ(r.value(56), 8);
    lMid.qKnob.stepValue(1); // ganged: Q Boost 3 -> 4 and Q Cut 1 -> 2, each copied
    EXPECT_EQ(r.value(16), 4);
    EXPECT_EQ(r.value(56), 4);
    EXPECT_EQ(r.value(17), 2);
    EXPECT_EQ(r.value(57), 2);

    // From the host, on either side.
    r.set(58, 6);
    EXPECT_EQ(r.value(18), 6);
    r.set(11, 12);
    EXPECT_EQ(r.value(51), 12);

    // A click on the L Hi cut knob turns both Hi bands off, and on again.
    click(lHi.cutKnob);
    EXPECT_EQ(r.value(25), 0);
    EXPECT_EQ(r.value(65), 0);
    EXPECT_TRUE(rHi.cutKnob.ring.allOff) << "the right band's rings go dark too";
    click(rHi.cutKnob);
    EXPECT_EQ(r.value(25), 1);
    EXPECT_EQ(r.value(65), 1);
    lHi.satSwitch.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(r.value(60), 1);

    // Not linked: the centre switches and the stepped knobs.
    r.set(36, 3);
    EXPECT_EQ(r.value(37), 0);

    // Off again: nothing more is copied.
    r.panel.linkSwitch.setToggleState(false, juce::sendNotificationSync);
    r.set(16, 0);
    EXPECT_EQ(r.value(56), 4);
}

TEST(HgqPanel, SolosNeedMidSideAlsoWhenThePanelOpens)
{
    // Opening with M/S off and S Solo on: S Solo goes off at once, and the server hears it.
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    Preset before(s, { { 30, 0 }, { 35, 1 } });
    auto* sSolo = s.list("BB_HGQ_1").at(35);
    ASSERT_EQ(sSolo->getValue(), 1.0f);
    BB_HGQ panel(s, racktest::makeUnit("BB_HGQ", "BB_HGQ_1", 12), s.list("BB_HGQ_1"));
    EXPECT_EQ(sSolo->getValue(), 0.0f);
    EXPECT_FALSE(panel.mSoloSwitch.isEnabled());
    EXPECT_FALSE(panel.sSoloSwitch.isEnabled());
    // (The widgets announce every value once as they bind; the batch sends them.)
    auto lastSent = [&](int k) {
        double v = -1.0;
        for (const auto& c : s.controls)
            if (c.index == k && c.equipId == 12)
                v = c.value;
        return v;
    };
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return lastSent(35) >= 0.0; }, 20000)) << "the change is sent";
    EXPECT_EQ(lastSent(35), 0.0);

    // M/S on enables them, still off; a solo then; M/S off switches it off.
    auto& p = s.list("BB_HGQ_1");
    p.at(30)->setValueNotifyingHost(1.0f);
    EXPECT_TRUE(panel.mSoloSwitch.isEnabled());
    EXPECT_TRUE(panel.sSoloSwitch.isEnabled());
    EXPECT_FALSE(panel.mSoloSwitch.getToggleState());
    panel.mSoloSwitch.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(p.at(34)->getValue(), 1.0f);
    panel.msSwitch.setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(p.at(34)->getValue(), 0.0f);
    EXPECT_FALSE(panel.mSoloSwitch.isEnabled());
    EXPECT_NEAR(panel.mSoloSwitch.getAlpha(), 0.5f, 0.01f) << "drawn at half opacity";

    // "2X" and "Engage" change nothing else; the bypass switch shows its on picture while
    // the unit is bypassed.
    panel.twoXSwitch.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(p.at(31)->getValue(), 1.0f);
    EXPECT_EQ(p.at(33)->getValue(), 1.0f) << "Engage defaults to on";
}

TEST(HgqPanel, SideFlashOfTheSteppedKnobs)
{
    Rig r;
    auto flashing = [&](size_t band) {
        int n = 0;
        for (auto* knob : r.panel.bands[band]->getKnobs())
            n += knob->ring.isFlashing() ? 1 : 0;
        return n;
    };
    auto stop = [&] {
        for (auto& band : r.panel.bands)
            for (auto* knob : band->getKnobs())
                runOut(knob->ring);
    };
    struct Case
    {
        int function;
        int left, right; // rings flashing per band
        juce::uint32 colour;
    };
    const Case cases[] = { { 1, 4, 0, blue }, { 2, 0, 4, red }, { 0, 4, 4, purple } };
    for (const auto& c : cases)
    {
        click(r.panel.hpfKnob.selectorKnob);
        EXPECT_EQ(r.panel.hpfKnob.selectorKnob.getCurrentFunction(), c.function);
        for (size_t b = 0; b < 6; ++b)
            EXPECT_EQ(flashing(b), b < 3 ? c.left : c.right) << "function " << c.function << " band " << b;
        const size_t lit = c.left > 0 ? 0 : 3;
        EXPECT_EQ(r.panel.bands[lit]->qKnob.ring.ledColour(0).getARGB(), c.colour);
        stop();
    }
}

TEST(HgqPanel, PopupBeneathTheSteppedKnobKeptInside)
{
    Rig r;
    auto& popup = r.panel.valuePopup;
    EXPECT_FALSE(popup.isVisible());
    bool self = true, children = true;
    popup.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children);

    auto& gain = r.panel.bands[1]->gainKnob; // at (209, 32)
    gain.stepValue(1);
    EXPECT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.getBounds(), juce::Rectangle<int>(209 - 30 + 25, 82, 60, 15));
    EXPECT_EQ(popup.getText(), "0.5 dB");
    r.panel.bands[5]->freqKnob.stepValue(1); // at (839, 248): moved up inside the panel
    EXPECT_EQ(popup.getBounds(), juce::Rectangle<int>(834, r.panel.getHeight() - 15, 60, 15));
    juce::Component edge;
    r.panel.addAndMakeVisible(edge);
    edge.setBounds(0, 10, 20, 20);
    popup.showAt(edge, "x");
    EXPECT_EQ(popup.getX(), 0);
    edge.setBounds(r.panel.getWidth() - 20, 10, 20, 20);
    popup.showAt(edge, "x");
    EXPECT_EQ(popup.getRight(), r.panel.getWidth());
    r.panel.removeChildComponent(&edge);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! popup.isVisible(); }, 20000)) << "hidden after two seconds";

    // Painted: the hint line under the centre knobs is lighter than the background.
    const auto plain = r.panel.getBackground();
    const auto image = r.panel.createComponentSnapshot(r.panel.getLocalBounds(), false);
    int lighter = 0;
    for (int y = 268; y < 284; ++y)
        for (int x = 363; x < 583; ++x)
            lighter += image.getPixelAt(x, y).getBrightness() > plain.getPixelAt(x, y).getBrightness() + 0.2f;
    EXPECT_GT(lighter, 50);
}

TEST(HgqPanel, StateLoadWithLinkOnAndUnequalSidesLoadsAsSaved)
{
    // Saved: Link on, L Mid Q Boost 3, R Mid Q Boost 9, L Lo Boost 16, R Lo Boost 2, and
    // L Hi SAT on with R Hi SAT off; the panel had Link on already, or not.
    for (const bool linkedBefore : { true, false })
    {
        SCOPED_TRACE(linkedBefore ? "Link on before" : "Link off before");
        Rig r;
        r.set(32, linkedBefore ? 1 : 0);
        juce::XmlElement state("Single");
        auto add = [&](int k, int value) {
            auto* e = state.createNewChildElement("PARAM");
            e->setAttribute("id", k);
            e->setAttribute("value", (double) r.p(k).convertTo0to1((float) value));
        };
        add(1, 16), add(16, 3), add(20, 1), add(32, 1), add(41, 2), add(56, 9), add(60, 0);
        r.s.messages.clear();
        r.panel.loadState(&state);

        const std::pair<int, int> saved[] = { { 1, 16 }, { 16, 3 }, { 20, 1 }, { 32, 1 }, { 41, 2 }, { 56, 9 }, { 60, 0 } };
        for (auto [k, v] : saved)
            EXPECT_EQ(r.value(k), v) << "control " << k;
        EXPECT_EQ((int) r.panel.bands[4]->qBoostSlider.getValue(), 9) << "the panel shows it";
        ASSERT_EQ(r.s.messages.size(), 1u);
        std::map<int, float> sent;
        for (const auto& c : r.s.messages[0]->controls().controls())
            sent[c.index()] = c.value();
        for (auto [k, v] : saved)
            EXPECT_EQ(sent[k], (float) v) << "the server receives control " << k;

        // Link works again after the load.
        r.panel.bands[1]->qKnob.stepValue(1);
        EXPECT_EQ(r.value(56), 4);
    }

    // A state with M/S off and a solo on loads with the solo off, and says so.
    Rig r;
    juce::XmlElement state("Single");
    for (auto [k, v] : { std::pair<int, int> { 30, 0 }, { 34, 1 } })
    {
        auto* e = state.createNewChildElement("PARAM");
        e->setAttribute("id", k);
        e->setAttribute("value", (double) v);
    }
    r.s.messages.clear();
    r.panel.loadState(&state);
    EXPECT_EQ(r.value(34), 0);
    ASSERT_EQ(r.s.messages.size(), 1u);
    bool soloSent = false;
    for (const auto& c : r.s.messages[0]->controls().controls())
        soloSent = soloSent || (c.index() == 34 && c.value() == 0.0f);
    EXPECT_TRUE(soloSent);
}
