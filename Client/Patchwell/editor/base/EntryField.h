#pragma once
// The white one-line entry fields of the editor's tabs and dialogs (e-mail, password,
// server address, port, log file).
#include <juce_gui_basics/juce_gui_basics.h>

inline void styleEntryField(juce::Label& field, bool editable = true,
                            juce::Colour text = juce::Colours::black)
{
    field.setFont(juce::Font(14.0f));
    field.setJustificationType(juce::Justification::centredLeft);
    field.setEditable(editable, editable, false);
    field.setColour(juce::Label::textColourId, text);
    field.setColour(juce::Label::textWhenEditingColourId, text);
    field.setColour(juce::Label::backgroundColourId, juce::Colours::white);
    field.setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::white);
    field.setColour(juce::Label::outlineColourId, juce::Colours::white);
    field.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xFF555555));
    field.setColour(juce::TextEditor::textColourId, text);
}
