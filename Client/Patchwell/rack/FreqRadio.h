#pragma once
// FreqRadio: a stepped parameter shown as a row of radio buttons, one per step. It
// drives a (hidden) stepped slider of its panel: a click on button i sets the slider to
// i with notification, so the slider's attachment sets the parameter and a link
// partner follows; every change of the slider (the user, a link pair, the host) lights
// button i again without notifying anyone. The buttons are its own children, so its
// radio group acts among them only.
//
// The picture is a two-state sheet: the top half is a button's normal and hover image,
// the bottom half the image while pressed or on; the buttons take the top half's size.
// Message thread only. The slider must outlive it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class FreqRadio : public juce::Component, private juce::Button::Listener, private juce::Slider::Listener
{
public:
    FreqRadio(juce::Slider& slider, int numButtons, int radioGroupId, int spacing, const juce::String& spritePath);
    ~FreqRadio() override;

    int getNumButtons() const noexcept { return (int) buttons.size(); }
    juce::Button& getButton(int i) { return *buttons[(size_t) i]; }
    // The index of the lit button, -1 for none.
    int litButton() const;
    // (button width + spacing) x count by one button's height.
    int getNaturalWidth() const noexcept;
    int getNaturalHeight() const noexcept { return buttonHeight; }

    void resized() override;

private:
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void synchronise();

    juce::Slider& slider;
    const int spacing;
    int buttonWidth = 0, buttonHeight = 0;
    std::vector<std::unique_ptr<juce::ImageButton>> buttons;
};
