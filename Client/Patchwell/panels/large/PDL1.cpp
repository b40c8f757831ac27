/*
 * Recolours two value boxes and their BPM labels once the table panel is built.
 */
#include "PDL1.h"

PW_TABLE_PANEL_CONSTRUCTOR(PDL1)
{
    // A control or label the lookup does not return is skipped, and the rest are still coloured.
    for (int k : { 43, 54 })
        if (auto* box = engine.control<juce::Slider>(k))
        {
            box->setColour(juce::Slider::textBoxTextColourId, juce::Colours::black);
            box->setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::white);
        }
    for (const char* id : { "julBpm", "avBpm" })
        if (auto* label = engine.find<juce::Label>(id))
        {
            label->setColour(juce::Label::textColourId, juce::Colours::white);
            label->setColour(juce::Label::backgroundColourId, juce::Colours::black);
        }
}
