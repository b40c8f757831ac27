#include "FilesTabComp.h"

FilesTabComp::FilesTabComp(juce::Component* tree, juce::Label* upload, juce::Label* info)
    : fileTree(tree), uploadLabel(upload), infoLabel(info)
{
    if (fileTree != nullptr)
        addAndMakeVisible(fileTree);
    if (uploadLabel != nullptr)
        addChildComponent(uploadLabel);
    if (infoLabel != nullptr)
        addAndMakeVisible(infoLabel);
}

void FilesTabComp::resized()
{
    const int w = getWidth(), h = getHeight();
    if (fileTree != nullptr)
        fileTree->setBounds(0, 0, w, juce::jmax(0, h - 110));
    if (uploadLabel != nullptr)
        uploadLabel->setBounds(0, h - 105, w, 20);
    if (infoLabel != nullptr)
        infoLabel->setBounds(0, h - 80, w, 80);
}
