/*
 * Lets one knob step a left and a right slider together or singly, and mirrors both on its ring.
 * Slider notifications lead to updateRing, which repaints only if a marker changed. The knob keeps
 * plain pointers to the sliders, so they must outlive it; their declaration before the knob
 * ensures that.
 */
#include "HGQStepKnob.h"

#include "HGQImages.h"

HGQStepKnob::HGQStepKnob(juce::AudioProcessorValueTreeState& state, const juce::String& leftId,
                         const juce::String& rightId, const juce::String& name)
    : leftSlider(state, leftId, hgqimages::hiddenSprite, 5),
      rightSlider(state, rightId, hgqimages::hiddenSprite, 5),
      selectorKnob(4, -90.0f, 0.0f)
{
    const auto linked = [] { return juce::String("Linked"); };
    selectorKnob.addFunction({ &leftSlider, &rightSlider }, name + ", left and right (click for left only)", linked);
    selectorKnob.addFunction({ &leftSlider }, name + " left (click for right only)", linked);
    selectorKnob.addFunction({ &rightSlider }, name + " right (click for left and right)", linked);
    leftSlider.addListener(this);
    rightSlider.addListener(this);
    updateRing();
}

HGQStepKnob::~HGQStepKnob()
{
    leftSlider.removeListener(this);
    rightSlider.removeListener(this);
}

void HGQStepKnob::updateRing()
{
    auto& ring = selectorKnob.ring;
    // Position 0 becomes index -1, which lights nothing, and position 4 becomes 3, the last of the
    // four LEDs.
    const int blue = (int) leftSlider.getValue() - 1, red = (int) rightSlider.getValue() - 1;
    bool changed = false;
    if (ring.blueIndex != blue || ring.blueFill || ! ring.blueShown)
    {
        ring.blueIndex = blue;
        ring.blueFill = false;
        ring.blueShown = true;
        changed = true;
    }
    if (ring.redIndex != red || ring.redFill || ! ring.redShown)
    {
        ring.redIndex = red;
        ring.redFill = false;
        ring.redShown = true;
        changed = true;
    }
    if (changed)
        ring.repaint();
}
