#pragma once
// The limiter panel's look (BM_LIM2): the toolkit's dark scheme with transparent
// buttons and combo boxes and a dark grey pop-up menu; tabs and combo pop-ups behave
// as the editor's own look has them (the shared look library).
#include <juce_gui_basics/juce_gui_basics.h>

class BMLookAndFeel : public juce::LookAndFeel_V4
{
public:
    BMLookAndFeel();

    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label) override;
    void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;
};
