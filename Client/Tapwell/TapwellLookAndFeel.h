#pragma once
// Tapwell's look: dark surfaces, button faces from two pictures and the embedded
// sans typeface for every font.
#include "EmbeddedFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MyLookAndFeel : public EmbeddedFontLookAndFeel
{
public:
    MyLookAndFeel();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawImageButton(juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                         const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;

    // A button face: the pressed or released picture stretched over the area.
    static void drawFace(juce::Graphics&, juce::Rectangle<float> area, bool pressed, float opacity = 1.0f);
};
