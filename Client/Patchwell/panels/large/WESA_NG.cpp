/*
 * Places two buttons by their right edges after the table's layout, and swaps the configuration
 * buttons' picture when either iron switch changes.
 */
#include "WESA_NG.h"

#include "EquipImages.h"

PW_TABLE_PANEL_CONSTRUCTOR(WESA_NG), channelConfig(engine.find<FreqRadio>("channelConfig"))
{
    engine.onChange({ ironL, ironR }, [this] { showConfigPicture(); });
    showConfigPicture();
}

void WESA_NG::resized()
{
    // Runs first: it sets the positions that the lines below override, and they keep its y.
    engine.layout();
    // The right channel's ratio buttons end at 708 and 825.
    if (auto* b = engine.find<juce::Component>("ratioDownR"))
        b->setTopRightPosition(708, b->getY());
    if (auto* b = engine.find<juce::Component>("ratioUpR"))
        b->setTopRightPosition(825, b->getY());
}

void WESA_NG::showConfigPicture()
{
    // One iron alone still gives the green picture.
    const juce::String picture = engine.isOn(ironL) && engine.isOn(ironR) ? redPicture : greenPicture;
    // An unchanged picture is not loaded and cut again.
    if (channelConfig == nullptr || picture == shownPicture)
        return;
    shownPicture = picture;
    const auto halves = sprites::cutHalves(EquipImages::load(picture));
    for (int i = 0; i < channelConfig->getNumButtons(); ++i)
        if (auto* b = dynamic_cast<juce::ImageButton*>(&channelConfig->getButton(i)))
        {
            // As the row made them: normal and hover the top half, on the bottom half.
            b->setImages(false, true, false, halves.first, 1.0f, juce::Colours::transparentBlack, halves.first, 1.0f,
                         juce::Colours::transparentBlack, halves.second, 1.0f, juce::Colours::transparentBlack, 0.0f);
            b->repaint();
        }
}
