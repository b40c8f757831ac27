#pragma once
// Drawing and pop-up rules shared by the editor's look-and-feel and the panels' own
// look-and-feels, so that every tab bar and combo box of the product behaves alike.
// A look-and-feel overrides the matching operation and calls these.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace sharedlook
{
// One tab of a tab bar: the front tab is filled with its tab colour (the others stay
// transparent), no outline; the name centred in a font of height 14, turned with the
// bar's orientation. Text colour: the bar's front or tab text colour when the bar sets
// it, else the look-and-feel's when it sets it, else the contrast of the tab colour;
// darker by 0.4 when the tab (or anything above it) is disabled.
void drawTabButton(const juce::LookAndFeel& lookAndFeel, juce::TabBarButton& button, juce::Graphics& g);

// The component a pop-up menu attaches to: none for no component and when loaded as an
// AAX plug-in; the component itself when it has no parent; else its nearest ancestor
// that is an AudioProcessorEditor, else its top-level component. Message thread.
juce::Component* popupParentFor(juce::Component* component);

// A combo box's pop-up options: the given defaults with the parent component set to
// popupParentFor(box), so the list opens inside the plug-in's editor.
juce::PopupMenu::Options comboBoxPopupOptions(juce::PopupMenu::Options defaults, juce::ComboBox& box);
}
