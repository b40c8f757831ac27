/*
 * Ties a band's hidden sliders and switches to its knobs and LED rings. Control runs in a circle:
 * a knob steps a slider, the slider notifies the band as its listener, and updateRings copies the
 * values into the rings, so any notified change reaches the display by the same path. The
 * constructor wires this up and the destructor unhooks it. The order of functions given to the Q
 * and frequency knobs is also the index that flashKnobRings interprets.
 */
#include "HGQBand.h"

#include "HGQImages.h"

namespace
{
const juce::String& idAt(const HGQBand::ParameterList& parameters, int index)
{
    // A short list already throws std::out_of_range here; the null test below gives an empty entry
    // the same exception type.
    auto* p = parameters.at((size_t) index);
    if (p == nullptr)
        throw std::out_of_range("BB_HGQ band: no parameter at " + std::to_string(index));
    return p->paramID;
}

int positionOf(const juce::Slider& s)
{
    return (int) s.getValue();
}

// Sets one marker of a ring; true when a field changed.
bool setMarker(LEDArc& ring, bool blue, int index, bool fill, bool shown)
{
    // Picks references into the ring, so the comparison and the assignments below serve either
    // colour.
    int& i = blue ? ring.blueIndex : ring.redIndex;
    bool& f = blue ? ring.blueFill : ring.redFill;
    bool& s = blue ? ring.blueShown : ring.redShown;
    if (i == index && f == fill && s == shown)
        return false;
    i = index;
    f = fill;
    s = shown;
    return true;
}

void placeSwitch(SwitchCustom& s, int centreX, int centreY)
{
    // The coordinates are the centre of the picture, so a switch stays put if its sprite changes
    // size.
    const int w = s.getPictureWidth(), h = s.getPictureHeight();
    s.setBounds(centreX - w / 2, centreY - h / 2, w, h);
}
} // namespace

const juce::StringArray& HGQBand::qTable()
{
    // Indexed directly by Q position, so it needs one entry for each of the sliders' 17 positions,
    // 0 to 16.
    static const juce::StringArray table { "0.5", "0.7", "0.8", "1.0", "1.1", "1.3", "1.4", "1.6", "1.8",
                                           "1.9", "2.1", "2.2", "2.4", "2.5", "2.7", "2.8", "3.0" };
    return table;
}

// The offsets from k follow the order of the parameter list, not that of the members. Each knob's
// LED count equals the position count of its sliders (17, or 8 for frequency), so a position can
// serve as an LED index. The callbacks capture this, which relies on the band never being copied
// or moved.
HGQBand::HGQBand(PanelSession& session, const ParameterList& parameters, int k, bool right, bool shelf)
    : isRight(right),
      hasShelf(shelf),
      satSwitch(session.getValueTreeState(), idAt(parameters, k), hgqimages::switchSprite),
      parSwitch(session.getValueTreeState(), idAt(parameters, k + 3), hgqimages::switchSprite),
      bandOnSwitch(session.getValueTreeState(), idAt(parameters, k + 5), hgqimages::hiddenSprite),
      boostSlider(session.getValueTreeState(), idAt(parameters, k + 1), hgqimages::hiddenSprite, 17),
      satLevelSlider(session.getValueTreeState(), idAt(parameters, k + 2), hgqimages::hiddenSprite, 17),
      cutSlider(session.getValueTreeState(), idAt(parameters, k + 4), hgqimages::hiddenSprite, 17),
      qBoostSlider(session.getValueTreeState(), idAt(parameters, k + 6), hgqimages::hiddenSprite, 17),
      qCutSlider(session.getValueTreeState(), idAt(parameters, k + 7), hgqimages::hiddenSprite, 17),
      freqBoostSlider(session.getValueTreeState(), idAt(parameters, k + 8), hgqimages::hiddenSprite, 8),
      freqCutSlider(session.getValueTreeState(), idAt(parameters, k + 9), hgqimages::hiddenSprite, 8),
      gainKnob(17, -150.0f, 150.0f),
      cutKnob(17, -150.0f, 150.0f),
      qKnob(17, -150.0f, 150.0f),
      freqKnob(8, -105.0f, 105.0f)
{
    satSwitch.setTooltip("Saturation");
    parSwitch.setTooltip("Parallel");

    gainKnob.addFunction({ &boostSlider }, "Boost gain (click for saturation level)",
                         [this] { return gainText(boostSlider); });
    gainKnob.addFunction({ &satLevelSlider }, "Saturation level, shown red while SAT is on (click for boost gain)",
                         [this] { return satLevelText(); });

    cutKnob.addFunction({ &cutSlider }, "Cut gain (click to turn the band off/on)", [this] { return gainText(cutSlider); });
    // This callback replaces the knob's function switching. The synchronous notification runs
    // buttonClicked, so the rings change at once.
    cutKnob.onClick = [this] { bandOnSwitch.setToggleState(! bandOnSwitch.getToggleState(), juce::sendNotificationSync); };

    // Function 0 moves both sliders but reports the boost value alone, even when the two differ.
    qKnob.addFunction({ &qBoostSlider, &qCutSlider }, "Q, boost and cut (click for boost only)",
                      [this] { return qText(qBoostSlider, "Gngd", "Gn"); });
    qKnob.addFunction({ &qBoostSlider }, "Q boost (click for cut only)", [this] { return qText(qBoostSlider, "Bst", "B"); });
    qKnob.addFunction({ &qCutSlider }, "Q cut (click for boost and cut)", [this] { return qText(qCutSlider, "Cut", "C"); });
    qKnob.onFunctionChanged = [this](int index) { flashKnobRings(index); };

    freqKnob.addFunction({ &freqBoostSlider, &freqCutSlider }, "Frequency, boost and cut (click for boost only)",
                         [] { return juce::String("Ganged"); });
    freqKnob.addFunction({ &freqBoostSlider }, "Frequency boost (click for cut only)", [] { return juce::String("Boost"); });
    freqKnob.addFunction({ &freqCutSlider }, "Frequency cut (click for boost and cut)", [] { return juce::String("Cut"); });
    freqKnob.onFunctionChanged = [this](int index) { flashKnobRings(index); };

    // Listening starts only after the knobs are set up; values the sliders already hold cause no
    // callback, hence the explicit updateRings below.
    for (auto* s : getSliders())
        s->addListener(this);
    for (auto* b : getSwitches())
        b->addListener(this);
    updateRings();
}

HGQBand::~HGQBand()
{
    for (auto* s : getSliders())
        s->removeListener(this);
    for (auto* b : getSwitches())
        b->removeListener(this);
}

std::vector<SliderDiscrete*> HGQBand::getSliders()
{
    return { &boostSlider, &satLevelSlider, &cutSlider, &qBoostSlider, &qCutSlider, &freqBoostSlider, &freqCutSlider };
}

std::vector<SwitchCustom*> HGQBand::getSwitches()
{
    return { &satSwitch, &parSwitch, &bandOnSwitch };
}

std::vector<HGQKnob*> HGQBand::getKnobs()
{
    return { &gainKnob, &cutKnob, &qKnob, &freqKnob };
}

void HGQBand::layoutAt(int x)
{
    // Switches are placed by centre, knobs by top left corner. The right channel mirrors the left
    // about x + 56.5: the gain knob's centre is x + 101 on the left and x + 12 on the right. The Q
    // knob is the exception, a few pixels off that symmetry.
    constexpr int s = HGQKnob::size;
    placeSwitch(satSwitch, isRight ? x + 63 : x + 50, 55);
    gainKnob.setBounds(isRight ? x - 13 : x + 76, 32, s, s);
    placeSwitch(parSwitch, isRight ? x + 2 : x + 111, 127);
    cutKnob.setBounds(isRight ? x + 27 : x + 36, 104, s, s);
    qKnob.setBounds(isRight ? x - 11 : x + 80, 176, s, s);
    freqKnob.setBounds(isRight ? x + 28 : x + 35, 248, s, s);
}

void HGQBand::updateRings()
{
    // The single | matters here and below: || would skip the red marker whenever the blue one had
    // changed.
    const bool gain = setMarker(gainKnob.ring, true, positionOf(boostSlider), true, true)
                      | setMarker(gainKnob.ring, false, positionOf(satLevelSlider), false, satSwitch.getToggleState());
    const bool cut = setMarker(cutKnob.ring, false, positionOf(cutSlider), true, true);
    const bool q = setMarker(qKnob.ring, true, positionOf(qBoostSlider), false, true)
                   | setMarker(qKnob.ring, false, positionOf(qCutSlider), false, true);
    const bool freq = setMarker(freqKnob.ring, true, positionOf(freqBoostSlider), false, true)
                      | setMarker(freqKnob.ring, false, positionOf(freqCutSlider), false, true);
    // Same order as getKnobs, since the loop pairs the two by index.
    const bool changed[] = { gain, cut, q, freq };
    const bool off = ! bandOnSwitch.getToggleState();
    const auto knobs = getKnobs();
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& ring = knobs[i]->ring;
        // Compared before the new state is stored; otherwise a Band On change would never repaint
        // the rings.
        const bool offChanged = ring.allOff != off;
        ring.allOff = off;
        // Every slider or switch callback passes through all four rings, so this keeps the
        // unaffected ones from being redrawn.
        if (changed[i] || offChanged)
            ring.repaint();
    }
}

void HGQBand::flashKnobRings(int index)
{
    // Function 0 passes both tests, so both rings blink.
    if (index != 2)
        gainKnob.ring.flash(LEDArc::flashBlue);
    if (index != 1)
        cutKnob.ring.flash(LEDArc::flashRed);
}

juce::String HGQBand::gainText(const juce::Slider& slider) const
{
    // One position is half a dB: 7 reads "3.5 dB".
    return juce::String(slider.getValue() * 0.5, 1) + " dB";
}

juce::String HGQBand::satLevelText() const
{
    // One position is 6.25 %, rounded by adding 0.5 before truncation: 5 gives 31.75 and reads
    // "31%", 6 gives 38.0 and reads "38%".
    return juce::String((int) (satLevelSlider.getValue() * 100.0 * 0.0625 + 0.5)) + "%";
}

juce::String HGQBand::qText(const juce::Slider& slider, const juce::String& word, const juce::String& shortWord) const
{
    // A position outside the table shows the nearest end entry.
    const int p = juce::jlimit(0, 16, positionOf(slider));
    // On a shelf band the lowest position stands for the shelf shape in place of Q 0.5, with the
    // short word as suffix, as in "Shelf Gn".
    if (hasShelf && p == 0)
        return "Shelf " + shortWord;
    return qTable()[p] + " " + word;
}
