#pragma once
// HGQValuePopup: the one small label of the BB_HGQ panel that shows a knob's value text
// beneath the knob for two seconds after each step (a new step moves it and restarts
// the two seconds). It lives in the knobs' parent, kept inside it, and takes no clicks.
// Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

class HGQValuePopup : public juce::Component, private juce::Timer
{
public:
    static constexpr int width = 60;
    static constexpr int height = 15;
    static constexpr int shownMs = 2000;

    HGQValuePopup();
    ~HGQValuePopup() override;

    void showAt(juce::Component& knob, const juce::String& text);
    const juce::String& getText() const noexcept { return popupText; }

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override;

    juce::String popupText;

    JUCE_DECLARE_NON_COPYABLE(HGQValuePopup)
};
