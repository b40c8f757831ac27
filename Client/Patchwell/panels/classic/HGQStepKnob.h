#pragma once
// HGQStepKnob: a pair of five-position controls of the BB_HGQ panel that exist once per
// channel (high-pass filter, output attenuation). Its knob moves both channels, the
// left only or the right only, chosen by a click; its four-LED ring shows the left
// position in blue and the right in red (position 0 lights none). The two sliders hold
// the parameters and are never shown; the panel adds the knob to itself. Message thread
// only.
#include "HGQKnob.h"
#include "SpriteWidgets.h"

class HGQStepKnob : public juce::Slider::Listener
{
public:
    HGQStepKnob(juce::AudioProcessorValueTreeState& state, const juce::String& leftId, const juce::String& rightId,
                const juce::String& name);
    ~HGQStepKnob() override;

    void updateRing();
    void sliderValueChanged(juce::Slider*) override { updateRing(); }

    SliderDiscrete leftSlider;
    SliderDiscrete rightSlider;
    HGQKnob selectorKnob;

    JUCE_DECLARE_NON_COPYABLE(HGQStepKnob)
};
