#pragma once
// The FILES page of the source tab: the server file tree with the upload line and the
// info box under it. The three components are the tab's; this page only lays them out.
#include <juce_gui_basics/juce_gui_basics.h>

// The info box: the description of the file selected in the tree, one row per line of
// its text. A line too long for the box is cut with an ellipsis instead of wrapping, so
// that a long file name never pushes the lines below it (duration, size, format) out.
class FileInfoLabel : public juce::Label
{
public:
    void paint(juce::Graphics& g) override;
};

class FilesTabComp : public juce::Component
{
public:
    // The tree and the info box are added visible, the upload line hidden (the tab
    // shows it while a batch of several uploads runs).
    FilesTabComp(juce::Component* fileTree, juce::Label* uploadLabel, juce::Label* infoLabel);
    void resized() override;

    juce::Component* fileTree;
    juce::Label* uploadLabel;
    juce::Label* infoLabel;
};
