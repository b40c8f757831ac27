#pragma once
// HGQBand: one band (Lo, Mid or Hi of one channel) of the BB_HGQ panel. It binds the
// band's ten parameters (first index k of the panel's list: SAT, Boost, SAT Lvl, PAR,
// Cut, Band On, Q Boost, Q Cut, Freq Boost, Freq Cut), gives its four knobs their
// functions, value texts and callbacks, keeps the four LED rings in step with the
// values, and places its visible widgets for one column of the panel.
//
// It is no component: the panel adds the two switches and four knobs to itself; the
// seven stepped sliders and the Band On switch are never added anywhere and only hold
// the parameter attachments and values that the knobs step. A list that ends before
// k + 9 throws std::out_of_range from the constructor. Message thread only.
#include "HGQKnob.h"
#include "PanelSession.h"
#include "SpriteWidgets.h"

#include <vector>

class HGQBand : public juce::Slider::Listener, public juce::Button::Listener
{
public:
    using ParameterList = std::vector<juce::RangedAudioParameter*>;

    // The seventeen Q positions as shown.
    static const juce::StringArray& qTable();

    HGQBand(PanelSession& session, const ParameterList& parameters, int firstIndex, bool isRight, bool hasShelf);
    ~HGQBand() override;

    // boost, SAT Lvl, cut, Q boost, Q cut, freq boost, freq cut: the order in which the
    // panel pairs the bands of its two channels.
    std::vector<SliderDiscrete*> getSliders();
    // SAT, PAR, Band On.
    std::vector<SwitchCustom*> getSwitches();
    // The four knobs (gain, cut, Q, frequency).
    std::vector<HGQKnob*> getKnobs();

    void layoutAt(int x);
    void updateRings();
    // Blinks the gain ring (unless function 2, cut only) and the cut ring (unless
    // function 1, boost only) after the Q or frequency knob switched function.
    void flashKnobRings(int index);

    juce::String gainText(const juce::Slider& slider) const;
    juce::String satLevelText() const;
    juce::String qText(const juce::Slider& slider, const juce::String& word, const juce::String& shortWord) const;

    void sliderValueChanged(juce::Slider*) override { updateRings(); }
    void buttonClicked(juce::Button*) override { updateRings(); }

    const bool isRight;
    const bool hasShelf;
    SwitchCustom satSwitch;
    SwitchCustom parSwitch;
    SwitchCustom bandOnSwitch;
    SliderDiscrete boostSlider;
    SliderDiscrete satLevelSlider;
    SliderDiscrete cutSlider;
    SliderDiscrete qBoostSlider;
    SliderDiscrete qCutSlider;
    SliderDiscrete freqBoostSlider;
    SliderDiscrete freqCutSlider;
    HGQKnob gainKnob;
    HGQKnob cutKnob;
    HGQKnob qKnob;
    HGQKnob freqKnob;

    JUCE_DECLARE_NON_COPYABLE(HGQBand)
};
