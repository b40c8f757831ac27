/*
 * Keeps a row of toggling buttons and a stepped slider in agreement. A click goes out through the
 * slider's value with notification; the slider's answer comes back through synchronise, which
 * lights the button silently, so the exchange ends there.
 */
#include "FreqRadio.h"

#include "EquipImages.h"
#include "SpriteWidgets.h"

#include <cmath>

FreqRadio::FreqRadio(juce::Slider& s, int numButtons, int radioGroupId, int gap, const juce::String& spritePath)
    : slider(s), spacing(gap)
{
    const auto halves = sprites::cutHalves(EquipImages::load(spritePath));
    buttonWidth = halves.first.getWidth();
    buttonHeight = halves.first.getHeight();

    for (int i = 0; i < numButtons; ++i)
    {
        auto b = std::make_unique<juce::ImageButton>();
        // Not resized to the picture; the pictures are stretched over the button.
        b->setImages(false, true, false, halves.first, 1.0f, juce::Colours::transparentBlack, halves.first, 1.0f,
                     juce::Colours::transparentBlack, halves.second, 1.0f, juce::Colours::transparentBlack, 0.0f);
        b->setClickingTogglesState(true);
        b->setRadioGroupId(radioGroupId, juce::sendNotification);
        b->addListener(this);
        addAndMakeVisible(*b);
        buttons.push_back(std::move(b));
    }
    slider.addListener(this);
    synchronise();
}

FreqRadio::~FreqRadio()
{
    slider.removeListener(this);
    for (auto& b : buttons)
        b->removeListener(this);
}

int FreqRadio::litButton() const
{
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i]->getToggleState())
            return (int) i;
    return -1;
}

int FreqRadio::getNaturalWidth() const noexcept
{
    // The gap after the last button is counted too: three buttons of 20 with a spacing of 5 give
    // 75, not 70.
    return juce::jmax(0, (buttonWidth + spacing) * (int) buttons.size());
}

void FreqRadio::resized()
{
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds((int) i * (buttonWidth + spacing), 0, juce::jmax(0, buttonWidth), juce::jmax(0, buttonHeight));
}

void FreqRadio::synchronise()
{
    const double v = slider.getValue();
    // A value outside the row leaves the lit button as it is. The cast below drops the fraction,
    // so 2.7 lights button 2.
    if (! std::isfinite(v) || v < 0.0 || v >= (double) buttons.size())
        return;
    // Lighting one button of the group turns the others off, all without notification.
    buttons[(size_t) v]->setToggleState(true, juce::dontSendNotification);
}

void FreqRadio::buttonClicked(juce::Button* button)
{
    // Buttons the group turns off can report a click as well; without this test the button left
    // behind would set the slider back to its own step.
    if (! button->getToggleState())
        return;
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].get() == button)
            slider.setValue((double) i, juce::sendNotificationSync);
}

void FreqRadio::sliderValueChanged(juce::Slider*)
{
    synchronise();
}
