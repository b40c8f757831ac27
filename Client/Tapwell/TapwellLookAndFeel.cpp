/*
 * Sets the window's colours and draws its buttons, taking the faces from TapwellImages instead of
 * the framework's own shapes. Text buttons and the toggle's box both go through drawFace, so they
 * share the pressed and released pictures. Image buttons bring their own picture and are handled
 * apart.
 */
#include "TapwellLookAndFeel.h"

#include "TapwellImages.h"

MyLookAndFeel::MyLookAndFeel()
{
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff222222));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff000000));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0x80e56728));
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff222222));
    // Transparent, and not consulted for the face: drawButtonBackground ignores the colour it is
    // given.
    setColour(juce::TextButton::buttonColourId, juce::Colour(0x00000000));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x00000000));
    setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xffffffe0));
    setColour(juce::TooltipWindow::textColourId, juce::Colour(0xff000000));
    setColour(juce::AlertWindow::backgroundColourId, juce::Colour(0xff222222));
    setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(0xff222222));
    setColour(juce::FileBrowserComponent::currentPathBoxBackgroundColourId, juce::Colour(0xff222222));
    setColour(juce::FileBrowserComponent::filenameBoxBackgroundColourId, juce::Colour(0xffffffff));
    setColour(juce::FileBrowserComponent::filenameBoxTextColourId, juce::Colour(0xff000000));
    setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff222222));
    setColour(juce::ListBox::textColourId, juce::Colour(0xb2ffffff));
    setColour(juce::DirectoryContentsDisplayComponent::highlightColourId, juce::Colour(0xff808080));
    setColour(juce::DirectoryContentsDisplayComponent::textColourId, juce::Colour(0xb2ffffff));
    setColour(juce::Slider::trackColourId, juce::Colours::black.brighter(0.1f));
    setColour(juce::Slider::backgroundColourId, juce::Colour(0x00000000));
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff90ee90));
    setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xff161616));
    setDefaultSansSerifTypefaceName("Arial");
}

void MyLookAndFeel::drawFace(juce::Graphics& g, juce::Rectangle<float> area, bool pressed, float opacity)
{
    if (area.isEmpty())
        return;
    // Restores the caller's opacity on return, so what it draws next is not faded.
    const juce::Graphics::ScopedSaveState saved(g);
    g.setOpacity(opacity);
    const auto image = TapwellImages::button(pressed);
    g.drawImage(image, area, juce::RectanglePlacement::stretchToFit);
}

void MyLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                         bool shouldDrawButtonAsDown)
{
    drawFace(g, button.getLocalBounds().toFloat(), shouldDrawButtonAsDown);
}

juce::Font MyLookAndFeel::getTextButtonFont(juce::TextButton& button, int)
{
    const auto text = button.getButtonText();
    return juce::Font(text == "+" || text == "-" ? 18.0f : 14.0f);
}

// The box side c follows the height up to a limit: 25 high gives 15 * 1.1 = 16.5 with d = 4.25,
// while 12 high gives 9.9. An on state uses the pressed face; hover and mouse-down change nothing
// here.
void MyLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto h = (float) button.getHeight();
    const auto w = (float) button.getWidth();
    const auto c = juce::jmin(15.0f, 0.75f * h) * 1.1f;
    const auto d = (h - c) / 2.0f;
    const bool on = button.getToggleState();

    // The face sits one pixel inside the outline on each side; the clamp keeps a very low button
    // from giving a negative size.
    const auto faceSize = juce::jmax(0.0f, c - 2.0f);
    drawFace(g, { 5.0f, d + 1.0f, faceSize, faceSize }, on);

    g.setColour(button.findColour(juce::ToggleButton::tickDisabledColourId));
    g.drawRoundedRectangle(4.0f, d, c, c, 4.0f, 1.0f);

    if (on)
    {
        const juce::Rectangle<float> tickArea(8.0f, d + 5.0f, c - 8.0f, c - 10.0f);
        // The tick needs c above 10. At c = 16.5 its area is 8.5 x 6.5, but at 9.9 the height is
        // negative and the box shows its state by the face alone.
        if (tickArea.getWidth() > 0.0f && tickArea.getHeight() > 0.0f)
        {
            auto tick = getTickShape(0.75f);
            g.setColour(button.findColour(juce::ToggleButton::tickColourId));
            g.fillPath(tick, tick.getTransformToScaleToFit(tickArea, false));
        }
    }

    // Only the text fades when the button is disabled; the box and tick keep their colours.
    g.setColour(button.findColour(juce::ToggleButton::textColourId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    g.setFont(juce::Font(14.0f));

    const auto r = juce::roundToInt(c);
    // Text starts 8 pixels or so after the box and ends 2 before the right edge. The clamp covers
    // buttons narrower than that.
    const auto textWidth = juce::jmax(0, (int) w - r - 14);
    g.drawFittedText(button.getButtonText(), r + 12, 0, textWidth, (int) h, juce::Justification::centredLeft, 10);
}

void MyLookAndFeel::drawImageButton(juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
                                    int imageH, const juce::Colour& overlayColour, float imageOpacity,
                                    juce::ImageButton& button)
{
    if (! button.isEnabled())
        imageOpacity *= 0.5f;

    const juce::Rectangle<int> dest(imageX, imageY, imageW, imageH);
    if (image == nullptr || ! image->isValid())
    {
        // Stand-in for a missing picture: a cross in the image area.
        const auto area = dest.toFloat().reduced(3.0f);
        // An image area of 6 pixels or less in either direction has nothing left after the inset,
        // so no cross is drawn.
        if (! area.isEmpty())
        {
            auto cross = getCrossShape(1.0f);
            g.setColour(juce::Colours::white.withAlpha(0.8f * imageOpacity));
            g.fillPath(cross, cross.getTransformToScaleToFit(area, true));
        }
        return;
    }

    const juce::Graphics::ScopedSaveState saved(g);
    const auto t = juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit)
                       .getTransformToFit(image->getBounds().toFloat(), dest.toFloat());

    // An opaque overlay would hide the picture completely, so the picture is drawn only when some
    // of it can show through.
    if (! overlayColour.isOpaque())
    {
        g.setOpacity(imageOpacity);
        g.drawImageTransformed(*image, t, false);
    }

    if (! overlayColour.isTransparent())
    {
        // The final true uses the picture's alpha as a mask filled with the overlay colour, so
        // transparent parts stay clear. Setting the colour replaces the opacity above, so
        // imageOpacity does not fade the overlay, even on a disabled button.
        g.setColour(overlayColour);
        g.drawImageTransformed(*image, t, true);
    }
}
