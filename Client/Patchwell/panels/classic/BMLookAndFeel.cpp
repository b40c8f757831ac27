/*
 * Sets three colours over the JUCE V4 defaults and passes tab drawing and combo pop-up options to
 * the sharedlook functions; the pop-up options are built by LookAndFeel_V4 first and then handed
 * on.
 */
#include "BMLookAndFeel.h"

#include "SharedLook.h"

BMLookAndFeel::BMLookAndFeel()
{
    setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    setColour(juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff555555));
}

juce::PopupMenu::Options BMLookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label)
{
    return sharedlook::comboBoxPopupOptions(juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu(box, label), box);
}

void BMLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool, bool)
{
    sharedlook::drawTabButton(*this, button, g);
}
