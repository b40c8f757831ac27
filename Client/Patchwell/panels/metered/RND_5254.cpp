#include "RND_5254.h"

#include "EquipImages.h"

namespace
{
const juce::String& inactiveTip()
{
    static const juce::String tip("Inactive");
    return tip;
}
}

PW_TABLE_PANEL_CONSTRUCTOR(RND_5254)
{
    // Top half normal, bottom half down, no over picture; they never change state.
    const auto halves = sprites::cutHalves(EquipImages::load("RND_5254/button_white_2f.png"));
    for (auto* lamp : { &lampLeft, &lampRight })
    {
        lamp->setImages(true, false, true, halves.first, 1.0f, juce::Colours::transparentBlack, juce::Image(), 1.0f,
                        juce::Colours::transparentBlack, halves.second, 1.0f, juce::Colours::transparentBlack, 0.0f);
        lamp->setClickingTogglesState(true);
        addAndMakeVisible(*lamp);
        lamp->setEnabled(false);
        lamp->setTooltip(inactiveTip());
    }
}

void RND_5254::resized()
{
    engine.layout();
    // Beside "HPF L" and "HPF R".
    lampLeft.setBounds(304, 47, 25, 25);
    lampRight.setBounds(304, 157, 25, 25);
}
