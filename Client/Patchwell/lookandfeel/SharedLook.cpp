/*
 * Paints one tab and picks the component that pop-up menus attach to. The tab text is laid out as
 * if it ran horizontally and then turned by a transform; comboBoxPopupOptions gets its parent from
 * popupParentFor.
 */
#include "SharedLook.h"

namespace sharedlook
{
void drawTabButton(const juce::LookAndFeel& lookAndFeel, juce::TabBarButton& button, juce::Graphics& g)
{
    auto& bar = button.getTabbedButtonBar();
    const auto tabColour = bar.getTabBackgroundColour(button.getIndex());

    if (button.getToggleState())
    {
        g.setColour(tabColour);
        g.fillRect(button.getLocalBounds());
    }

    const bool front = button.getToggleState();
    const auto id = front ? juce::TabbedButtonBar::frontTextColourId : juce::TabbedButtonBar::tabTextColourId;
    juce::Colour textColour;
    // isColourSpecified is asked first because findColour alone would return a fallback colour and
    // hide that none was set.
    if (bar.isColourSpecified(id))
        textColour = bar.findColour(id);
    else if (lookAndFeel.isColourSpecified(id))
        textColour = lookAndFeel.findColour(id);
    else
        textColour = tabColour.contrasting();
    if (! button.isEnabled())
        textColour = textColour.darker(0.4f);

    const auto area = button.getTextArea().toFloat();
    auto length = area.getWidth();
    auto depth = area.getHeight();
    // On a vertical bar the text runs along the height: a text area 30 wide and 100 high gives
    // length 100 and depth 30.
    if (bar.isVertical())
        std::swap(length, depth);

    juce::Font font(14.0f);
    font.setUnderline(button.hasKeyboardFocus(false));

    juce::AffineTransform t;
    switch (bar.getOrientation())
    {
        // After a quarter turn anticlockwise the origin moves to the bottom left corner, so the
        // text reads upwards; TabsAtRight mirrors this from the top right corner and reads
        // downwards.
        case juce::TabbedButtonBar::TabsAtLeft:
            t = t.rotated(juce::MathConstants<float>::pi * -0.5f).translated(area.getX(), area.getBottom());
            break;
        case juce::TabbedButtonBar::TabsAtRight:
            t = t.rotated(juce::MathConstants<float>::pi * 0.5f).translated(area.getRight(), area.getY());
            break;
        case juce::TabbedButtonBar::TabsAtTop:
        case juce::TabbedButtonBar::TabsAtBottom:
            t = t.translated(area.getX(), area.getY());
            break;
    }

    // Restores the graphics state on leaving, so the transform does not reach later drawing.
    juce::Graphics::ScopedSaveState save(g);
    g.setColour(textColour);
    g.setFont(font);
    g.addTransform(t);
    g.drawText(button.getButtonText().trim(), juce::Rectangle<float>(0.0f, 0.0f, length, depth),
               juce::Justification::centred, false);
}

juce::Component* popupParentFor(juce::Component* component)
{
    if (component == nullptr)
        return nullptr;

    // In AAX hosts menus open as windows of their own.
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_AAX)
        return nullptr;

    if (component->getParentComponent() == nullptr)
        return component;

    if (auto* editor = component->findParentComponentOfClass<juce::AudioProcessorEditor>())
        return editor;

    return component->getTopLevelComponent();
}

juce::PopupMenu::Options comboBoxPopupOptions(juce::PopupMenu::Options defaults, juce::ComboBox& box)
{
    // A null parent leaves the menu a window of its own.
    return defaults.withParentComponent(popupParentFor(&box));
}
}
