/*
 * Stacks three borrowed components from top to bottom and draws multi-line label text one clipped
 * row at a time. The page skips null pointers both when adding and when placing, and deletes none
 * of them. The label's painting splits its text into rows on each call, so nothing has to be kept
 * in step with the text.
 */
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
    // At a height of 400 the tree ends at 290, the upload line spans 295 to 315 and the info box
    // 320 to 400. Below 110 the tree gets height 0.
    if (fileTree != nullptr)
        fileTree->setBounds(0, 0, w, juce::jmax(0, h - 110));
    if (uploadLabel != nullptr)
        uploadLabel->setBounds(0, h - 105, w, 20);
    if (infoLabel != nullptr)
        infoLabel->setBounds(0, h - 80, w, 80);
}

void FileInfoLabel::paint(juce::Graphics& g)
{
    g.fillAll(findColour(backgroundColourId));
    const float alpha = isEnabled() ? 1.0f : 0.5f;
    if (! isBeingEdited())
    {
        const auto font = getLookAndFeel().getLabelFont(*this);
        const int lineHeight = juce::jmax(1, (int) std::ceil(font.getHeight()));
        juce::StringArray lines;
        lines.addLines(getText());

        auto area = getBorderSize().subtractedFrom(getLocalBounds());
        const auto justification = getJustificationType();
        // With 80 pixels and three rows of 16, spare is 32, so centred text starts 16 down. With
        // no spare room the rows start at the top and the last ones are lost.
        const int spare = area.getHeight() - lines.size() * lineHeight;
        if (spare > 0 && justification.testFlags(juce::Justification::bottom))
            area.removeFromTop(spare);
        else if (spare > 0 && justification.testFlags(juce::Justification::verticallyCentred))
            area.removeFromTop(spare / 2);

        g.setFont(font);
        g.setColour(findColour(textColourId).withMultipliedAlpha(alpha));
        const juce::Justification inRow(justification.getOnlyHorizontalFlags() | juce::Justification::verticallyCentred);
        for (const auto& line : lines)
        {
            if (area.isEmpty())
                break;
            g.drawText(line, area.removeFromTop(lineHeight), inRow, true);
        }
    }
    g.setColour(findColour(outlineColourId).withMultipliedAlpha(alpha));
    g.drawRect(getLocalBounds());
}
