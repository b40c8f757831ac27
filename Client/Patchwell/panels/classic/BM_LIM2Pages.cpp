/*
 * Gives the three pages their behaviour: which controls are usable, what the value labels say, how
 * the two gains move together, and the second button of each either/or pair. Each tab object holds
 * references to the engine's controls, sets the starting state in its constructor and registers
 * onChange handlers that keep it current, so the engine must exist before the tabs. The limiter
 * tab also drives the input meters' markers and needs beginLoad and endLoad around a state load.
 * placeParts has to follow each layout, because the added buttons take their position from engine
 * controls.
 */
#include "BM_LIM2Pages.h"

#include <cmath>
#include <limits>

namespace
{
void setEnabled(std::initializer_list<juce::Component*> components, bool enabled)
{
    for (auto* c : components)
        c->setEnabled(enabled);
}
}

namespace bmlim2
{
void styleToggle(juce::Button& b)
{
    b.setColour(juce::TextButton::textColourOffId, juce::Colour(toggleOffText));
    b.setColour(juce::TextButton::textColourOnId, juce::Colour(toggleOnText));
}

// Adds b as the other half of an either/or pair whose existing button is twin. Both join one radio
// group, which JUCE applies among buttons of the same parent, so clicking b switches twin off and
// the choice travels through twin's control. b starts as the opposite of twin: twin off gives b
// on.
void makeTwin(juce::TextButton& b, const juce::String& text, juce::Button& twin, int groupId)
{
    b.setButtonText(text);
    styleToggle(b);
    b.setClickingTogglesState(true);
    b.setRadioGroupId(groupId, juce::dontSendNotification);
    twin.setRadioGroupId(groupId, juce::dontSendNotification);
    b.setToggleState(! twin.getToggleState(), juce::dontSendNotification);
    if (auto* parent = twin.getParentComponent())
    {
        parent->addAndMakeVisible(b);
        b.toBehind(&twin); // reached just before its twin
    }
}

namespace
{
// Distinct, never 0 (no group).
int drawGroupId(juce::Random& random, int other)
{
    // The range starts at 1, so passing 0 as other excludes nothing. Passing an id already drawn
    // repeats the draw on a match, which keeps two pairs under one parent from switching each
    // other off.
    for (;;)
        if (const int id = random.nextInt({ 1, std::numeric_limits<int>::max() }); id != other)
            return id;
}
}
}

// LIMITER ---------------------------------------------------------------------------

LimiterTab::LimiterTab(PanelEngine& e, BMLevelMeter* first, BMLevelMeter* second)
    : engine(e),
      msToggle(e.requireControl<juce::Button>(1)),
      inputGain(e.requireControl<SliderCustom>(2)),
      outputGain(e.requireControl<SliderCustom>(3)),
      link(e.requireControl<juce::Button>(4)),
      width(e.requireControl<SliderCustom>(6)),
      release(e.requireControl<SliderCustom>(7)),
      irel(e.requireControl<juce::Button>(8)),
      midBoost(e.requireControl<juce::Button>(9)),
      sevenKhz(e.requireControl<juce::Button>(10)),
      hpf(e.requireControl<juce::Button>(11)),
      hpfFreq(e.requireControl<juce::ComboBox>(12)),
      grRange(e.requireControl<juce::Button>(13)),
      grRangeValue(e.requireControl<SliderCustom>(14)),
      inputMeterFirst(first),
      inputMeterSecond(second)
{
    for (int k : { 4, 8, 9, 10, 11, 13 })
        bmlim2::styleToggle(e.requireControl<juce::Button>(k));
    juce::Random random;
    bmlim2::makeTwin(twoKhz, "2 kHz", sevenKhz, bmlim2::drawGroupId(random, 0));

    // The starting enabled states are set directly from the toggles; the handlers registered below
    // apply the same rules to later changes. Release is the inverted case, usable while control 8
    // is off.
    width.setEnabled(msToggle.getToggleState());
    twoKhz.setEnabled(midBoost.getToggleState());
    sevenKhz.setEnabled(midBoost.getToggleState());
    hpfFreq.setEnabled(hpf.getToggleState());
    grRangeValue.setEnabled(grRange.getToggleState());
    release.setEnabled(! irel.getToggleState());
    updateMarkers();
    // LINK already on (a restored slot): the gains as they are now are its reference.
    if (link.getToggleState())
        recordLink();

    engine.onChange({ 1 }, [this] { width.setEnabled(msToggle.getToggleState()); });
    engine.onChange({ 4 }, [this] {
        // Recording in the middle of a load could pair a gain that is already loaded with one that
        // is not, so endLoad does it once the values are in.
        if (link.getToggleState() && ! loading)
            recordLink();
    });
    engine.onChange({ 8 }, [this] { release.setEnabled(! irel.getToggleState()); });
    engine.onChange({ 9 }, [this] {
        twoKhz.setEnabled(midBoost.getToggleState());
        sevenKhz.setEnabled(midBoost.getToggleState());
    });
    // Keeps the pair opposite when control 10 changes without a click on either button. It is
    // silent because the state that counts is the control's own.
    engine.onChange({ 10 }, [this] { twoKhz.setToggleState(! sevenKhz.getToggleState(), juce::dontSendNotification); });
    engine.onChange({ 11 }, [this] { hpfFreq.setEnabled(hpf.getToggleState()); });
    engine.onChange({ 13 }, [this] { grRangeValue.setEnabled(grRange.getToggleState()); });
    engine.onChange({ 2 }, [this] { inputMoved(); });
    engine.onChange({ 3 }, [this] { outputMoved(); });
}

void LimiterTab::placeParts()
{
    twoKhz.setBounds(midBoost.getX(), midBoost.getBottom() + 5, 60, 25);
}

void LimiterTab::recordLink()
{
    linkInputGain = inputGain.getValue();
    linkOutputGain = outputGain.getValue();
}

void LimiterTab::endLoad()
{
    // The handler of control 4 skipped recording during the load, so the reference is taken here.
    // With the old reference, the first move of one gain would make the other jump.
    loading = false;
    if (link.getToggleState())
        recordLink();
}

// While LINK is on the two gains keep the sum of their moves from the recorded gains at
// zero. The twin is set with notification, so its parameter, the saved state and the
// unit follow what it shows; the twin's own change is not linked back.
void LimiterTab::inputMoved()
{
    // With recorded gains of 4 in and -2 out, moving the input to 7 sets the output to -2 - (7 -
    // 4) = -5. The result comes from the recorded pair and not from the previous step, so a gain
    // stopped at the end of its range falls back into step when the other returns.
    if (link.getToggleState() && ! linking && ! loading)
    {
        // The synchronous notification runs outputMoved before setValue returns; the flag makes it
        // leave at once, so it cannot write back to the input that is being moved.
        const juce::ScopedValueSetter<bool> guard(linking, true);
        outputGain.setValue(linkOutputGain - (inputGain.getValue() - linkInputGain), juce::sendNotificationSync);
    }
    // Outside the condition on purpose of order: an input gain set by outputMoved or by a load
    // skips the linking above but still has to move the markers.
    updateMarkers();
}

void LimiterTab::outputMoved()
{
    if (! link.getToggleState() || linking || loading)
        return;
    const juce::ScopedValueSetter<bool> guard(linking, true);
    inputGain.setValue(linkInputGain - (outputGain.getValue() - linkOutputGain), juce::sendNotificationSync);
}

void LimiterTab::updateMarkers()
{
    const auto in = (float) inputGain.getValue();
    // The meters are optional; a null pointer is skipped.
    for (auto* m : { inputMeterFirst, inputMeterSecond })
        if (m != nullptr)
            m->setMarker(in);
}

void LimiterTab::paintConnector(juce::Graphics& g) const
{
    // A bracket from the input gain to the output gain, broken by a gap of 5 on each side of the
    // link button. Both ends use the input gain's bottom edge, so the two knobs need to sit at the
    // same height: a bottom of 200 puts the uprights from 205 to 225.
    const auto in = inputGain.getBounds(), out = outputGain.getBounds(), l = link.getBounds();
    const float b = (float) in.getBottom(), xi = (float) in.getX() + 35.0f, xo = (float) out.getX() + 35.0f;
    g.setColour(juce::Colour(0xffd3d3d3));
    g.drawLine(xi, b + 5.0f, xi, b + 25.0f, 1.0f);
    g.drawLine(xi, b + 25.0f, (float) l.getX() - 5.0f, b + 25.0f, 1.0f);
    g.drawLine((float) l.getRight() + 5.0f, b + 25.0f, xo, b + 25.0f, 1.0f);
    g.drawLine(xo, b + 25.0f, xo, b + 5.0f, 1.0f);
}

// COLOR -----------------------------------------------------------------------------

ColorTab::ColorTab(PanelEngine& e)
    : engine(e),
      color(e.requireControl<juce::Button>(15)),
      msToggle(e.requireControl<juce::Button>(1)),
      linkMS(e.requireControl<juce::Button>(26)),
      harmA(e.requireControl<juce::Button>(16)),
      harmB(e.requireControl<juce::Button>(20)),
      side(e.requireControl<juce::Button>(24)),
      focus(e.requireControl<juce::Button>(25)),
      odd(e.requireControl<juce::Button>(27)),
      knobs { { 17, "oddADriveValue", false }, { 18, "oddAFreqValue", true }, { 19, "oddAMixValue", false },
              { 21, "oddBDriveValue", false }, { 22, "oddBFreqValue", true }, { 23, "oddBMixValue", false } }
{
    for (int k : { 15, 16, 20, 24, 25, 26, 27 })
        bmlim2::styleToggle(e.requireControl<juce::Button>(k));
    juce::Random random;
    const int midSide = bmlim2::drawGroupId(random, 0);
    // The Mid/Side id is drawn first and then excluded for the Even/Odd pair, so the two pairs
    // stay independent.
    bmlim2::makeTwin(mid, "Mid", side, midSide);
    bmlim2::makeTwin(even, "Even", odd, bmlim2::drawGroupId(random, midSide));

    for (const auto& k : knobs)
    {
        auto& label = e.require<juce::Label>(k.label);
        label.setColour(juce::Label::outlineColourId, juce::Colour(0xff828282));
        label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        showValue(k);
        // k is captured by copy, so the handler does not hold on to the loop's reference.
        engine.onChange({ k.control }, [this, k] { showValue(k); });
    }
    // Control 1 is the panel's M/S switch, which LimiterTab listens to as well; it decides here
    // whether the mid/side controls make sense.
    engine.onChange({ 15, 1, 26 }, [this] { updateEnables(); });
    engine.onChange({ 24 }, [this] { mid.setToggleState(! side.getToggleState(), juce::dontSendNotification); });
    engine.onChange({ 27 }, [this] { even.setToggleState(! odd.getToggleState(), juce::dontSendNotification); });
    updateEnables();
}

void ColorTab::placeParts()
{
    // Both positions derive from laid-out neighbours, so calling this before the engine's layout
    // would use outdated bounds.
    mid.setBounds(linkMS.getRight() + 10, linkMS.getY(), 80, 25);
    even.setBounds(harmB.getRight() + 10, harmB.getY() - 15, 80, 25);
}

void ColorTab::updateEnables()
{
    const bool c = color.getToggleState(), m = msToggle.getToggleState(), l = linkMS.getToggleState();
    // Three levels of dependence: with colour and M/S on but control 26 also on, that button stays
    // usable while Mid, Side and focus are greyed and the harmonics controls remain available.
    // Disabling leaves the toggle states alone, so earlier choices reappear when a switch comes
    // back on.
    linkMS.setEnabled(c && m);
    setEnabled({ &mid, &side, &focus }, c && m && ! l);
    setEnabled({ &harmA, &harmB, &odd, &even }, c);
    for (const auto& k : knobs)
        setEnabled({ &engine.requireControl<SliderCustom>(k.control), &engine.require<juce::Label>(k.label) }, c);
}

void ColorTab::showValue(const Knob& k)
{
    const double v = engine.requireControl<SliderCustom>(k.control).getValue();
    engine.require<juce::Label>(k.label).setText(k.frequency ? freqText(v) : amountText(v), juce::dontSendNotification);
}

const juce::StringArray& ColorTab::freqTexts()
{
    static const juce::StringArray texts { "20 Hz",   "25 Hz",   "32 Hz",   "40 Hz",   "50 Hz",   "63 Hz",   "80 Hz",   "100 Hz",
                                           "125 Hz",  "160 Hz",  "200 Hz",  "250 Hz",  "315 Hz",  "400 Hz",  "500 Hz",  "630 Hz",
                                           "800 Hz",  "1.0 kHz", "1.2 kHz", "1.6 kHz", "2.0 kHz", "2.5 kHz", "3.2 kHz", "4.0 kHz",
                                           "5.0 kHz", "6.3 kHz", "8.0 kHz", "10 kHz",  "12 kHz",  "16 kHz",  "20 kHz" };
    return texts;
}

juce::String ColorTab::amountText(double value)
{
    // The value is cut to a whole step of 5 %: 7.9 becomes 7 and reads "35 %", 0 reads "MIN" and
    // 20 reads "MAX". A non-finite value counts as 0, since converting it to int would be
    // undefined.
    const int p = 5 * (std::isfinite(value) ? (int) value : 0);
    return p == 0 ? juce::String("MIN") : p == 100 ? juce::String("MAX") : juce::String(p) + " %";
}

juce::String ColorTab::freqText(double value)
{
    // The cast cuts towards zero, so everything between -1 and 31 lands on one of the 31 entries:
    // -0.5 gives "20 Hz", 17 gives "1.0 kHz" and 30.9 gives "20 kHz". Anything else yields an
    // empty text.
    if (! std::isfinite(value) || value <= -1.0 || value >= 31.0)
        return {};
    return freqTexts()[(int) value];
}

// CLIPPER ---------------------------------------------------------------------------

ClipperTab::ClipperTab(PanelEngine& e)
    : engine(e),
      clipper(e.requireControl<juce::Button>(28)),
      mix(e.requireControl<SliderCustom>(29)),
      trim(e.requireControl<SliderCustom>(30)),
      mixTime(e.require<juce::Label>("clipperMixTime")),
      saturation(e.requireControl<juce::Button>(31)),
      hardClip(e.requireControl<juce::Button>(32))
{
    for (int k : { 28, 31, 32 })
        bmlim2::styleToggle(e.requireControl<juce::Button>(k));
    mixTime.setColour(juce::Label::outlineColourId, juce::Colour(0xff808080));
    mixTime.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    mixTime.setText(mixText(mix.getValue()), juce::dontSendNotification);
    // Text and enabled states are set once from the current values; the handlers below take over
    // for later changes of the switch and the mix knob.
    updateEnables();
    engine.onChange({ 28 }, [this] { updateEnables(); });
    engine.onChange({ 29 }, [this] { mixTime.setText(mixText(mix.getValue()), juce::dontSendNotification); });
}

void ClipperTab::updateEnables()
{
    setEnabled({ &mix, &mixTime, &trim, &saturation, &hardClip }, clipper.getToggleState());
}

const juce::StringArray& ClipperTab::mixTexts()
{
    // One text for each whole mix value from 0 to 100. The steps are uneven, so the texts are
    // looked up, and the last place holds words instead of a time; mixText's upper limit of 101
    // must match this length.
    static const juce::StringArray texts {
        "0.0 ms",   "0.1 ms",   "0.2 ms",   "0.3 ms",   "0.4 ms",   "0.5 ms",   "0.6 ms",   "0.7 ms",   "0.8 ms",   "0.9 ms",
        "1.3 ms",   "1.8 ms",   "2.2 ms",   "2.5 ms",   "2.9 ms",   "3.4 ms",   "3.8 ms",   "4.3 ms",   "4.9 ms",   "5.4 ms",
        "6.0 ms",   "6.6 ms",   "7.3 ms",   "7.9 ms",   "8.6 ms",   "9.4 ms",   "10.1 ms",  "10.9 ms",  "11.8 ms",  "12.6 ms",
        "13.5 ms",  "14.4 ms",  "15.4 ms",  "16.3 ms",  "17.3 ms",  "18.4 ms",  "19.4 ms",  "20.5 ms",  "21.7 ms",  "22.8 ms",
        "24.0 ms",  "25.2 ms",  "26.5 ms",  "27.2 ms",  "29.0 ms",  "30.4 ms",  "31.7 ms",  "33.1 ms",  "34.6 ms",  "36.0 ms",
        "37.5 ms",  "39.0 ms",  "40.6 ms",  "42.1 ms",  "43.7 ms",  "45.4 ms",  "47.0 ms",  "48.7 ms",  "50.5 ms",  "52.2 ms",
        "54.0 ms",  "55.8 ms",  "57.7 ms",  "58.5 ms",  "61.4 ms",  "63.4 ms",  "65.3 ms",  "67.3 ms",  "69.4 ms",  "71.4 ms",
        "73.5 ms",  "75.6 ms",  "77.8 ms",  "79.9 ms",  "82.1 ms",  "84.4 ms",  "86.6 ms",  "88.9 ms",  "91.3 ms",  "93.6 ms",
        "96.0 ms",  "98.4 ms",  "100.9 ms", "103.3 ms", "105.8 ms", "108.4 ms", "110.9 ms", "113.5 ms", "116.2 ms", "118.8 ms",
        "121.5 ms", "124.2 ms", "127.0 ms", "129.7 ms", "132.5 ms", "135.4 ms", "138.2 ms", "141.1 ms", "144.1 ms", "150.0 ms",
        "CLIP ONLY"
    };
    return texts;
}

juce::String ClipperTab::mixText(double value)
{
    // Rejects what has no entry before the cast: 12.6 is cut to 12 and reads "2.2 ms", 100 reads
    // "CLIP ONLY", and 101 gives an empty text.
    if (! std::isfinite(value) || value <= -1.0 || value >= 101.0)
        return {};
    return mixTexts()[(int) value];
}
