/*
 * Draws the editor's JUCE widgets from a few shared pictures, with drawn shapes where a picture is
 * invalid, and lays out sliders, file browsers, combo boxes and alert windows. Buttons, toggles
 * and combo boxes share one face routine. Linear sliders are laid out first, then painted as track
 * and thumb; the thumb size fields are shared by all sliders using this look, so they are set
 * again from the style before use. A separate self-owned helper follows a popup menu window with a
 * timer and sends it mouse moves once the pointer has come to rest.
 */
#include "MyLookAndFeel.h"

#include "EditorImages.h"
#include "SharedLook.h"

namespace
{
// The bar styles are not counted as horizontal or vertical here: they have no thumb, so drawing
// and layout test for them separately.
bool isHorizontalStyle(juce::Slider::SliderStyle s)
{
    return s == juce::Slider::LinearHorizontal || s == juce::Slider::TwoValueHorizontal
           || s == juce::Slider::ThreeValueHorizontal;
}

bool isVerticalStyle(juce::Slider::SliderStyle s)
{
    return s == juce::Slider::LinearVertical || s == juce::Slider::TwoValueVertical
           || s == juce::Slider::ThreeValueVertical;
}

bool isBarStyle(juce::Slider::SliderStyle s)
{
    return s == juce::Slider::LinearBar || s == juce::Slider::LinearBarVertical;
}

bool isRotaryStyle(juce::Slider::SliderStyle s)
{
    return s == juce::Slider::Rotary || s == juce::Slider::RotaryHorizontalDrag
           || s == juce::Slider::RotaryVerticalDrag || s == juce::Slider::RotaryHorizontalVerticalDrag;
}

// Stand-in for a missing slider thumb picture.
void drawThumbShape(juce::Graphics& g, juce::Rectangle<float> area, float opacity)
{
    if (area.isEmpty())
        return;
    // One layer, so the overlapping parts share the opacity instead of adding up.
    g.beginTransparencyLayer(opacity);
    // Three tenths of the shorter side: a 30 x 12 thumb gets a corner radius of 3.6.
    const auto corner = juce::jmin(area.getWidth(), area.getHeight()) * 0.3f;
    g.setColour(juce::Colour(0xffc8c8c8));
    g.fillRoundedRectangle(area, corner);
    g.setColour(juce::Colour(0xff303030));
    // Half the line width is taken off, so the 1 px outline stays inside the area.
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
    // A grip line across the middle, along the short side.
    g.setColour(juce::Colour(0xff505050));
    if (area.getWidth() >= area.getHeight())
        g.fillRect(area.getCentreX() - 0.5f, area.getY() + 2.0f, 1.0f, juce::jmax(0.0f, area.getHeight() - 4.0f));
    else
        g.fillRect(area.getX() + 2.0f, area.getCentreY() - 0.5f, juce::jmax(0.0f, area.getWidth() - 4.0f), 1.0f);
    g.endTransparencyLayer();
}
}

MyLookAndFeel::MyLookAndFeel()
{
    using namespace juce;
    setColour(PopupMenu::backgroundColourId, Colour(0xff222222));
    setColour(PopupMenu::highlightedBackgroundColourId, Colour(0xff000000));
    setColour(ScrollBar::thumbColourId, Colour(0x80e56728));
    setColour(ComboBox::backgroundColourId, Colour(0xff222222));
    // Transparent in both states, because drawButtonBackground ignores the colour it is given and
    // paints its own face.
    setColour(TextButton::buttonColourId, Colour(0x00000000));
    setColour(TextButton::buttonOnColourId, Colour(0x00000000));
    setColour(TooltipWindow::backgroundColourId, Colour(0xffffffe0));
    setColour(TooltipWindow::textColourId, Colour(0xff000000));
    setColour(AlertWindow::backgroundColourId, Colour(0xff222222));
    setColour(ResizableWindow::backgroundColourId, Colour(0xff222222));
    setColour(FileBrowserComponent::currentPathBoxBackgroundColourId, Colour(0xff222222));
    setColour(FileBrowserComponent::filenameBoxBackgroundColourId, Colour(0xffffffff));
    setColour(FileBrowserComponent::filenameBoxTextColourId, Colour(0xff000000));
    setColour(ListBox::backgroundColourId, Colour(0xff222222));
    setColour(ListBox::textColourId, Colour(0xb2ffffff));
    setColour(DirectoryContentsDisplayComponent::highlightColourId, Colour(0xff808080));
    setColour(DirectoryContentsDisplayComponent::textColourId, Colour(0xb2ffffff));
    setColour(Slider::trackColourId, Colours::black.brighter(0.1f));
    // drawLinearSlider fills its whole area with this colour first, so being transparent it lets
    // the parent show through unless a slider sets its own.
    setColour(Slider::backgroundColourId, Colour(0x00000000));
    setColour(ProgressBar::foregroundColourId, Colour(0xff90ee90));
    setColour(ProgressBar::backgroundColourId, Colour(0xff161616));

    // Fonts ask for "Arial"; getTypefaceForFont answers with the embedded face.
    setDefaultSansSerifTypefaceName("Arial");
}

// Paints the picture if there is one and falls through to the drawn plate otherwise. drawStretched
// also returns false for an empty area, so that case is tested again to keep the plate from being
// drawn with no size.
void MyLookAndFeel::drawFace(juce::Graphics& g, juce::Rectangle<float> area, bool pressed, float opacity)
{
    const auto image = EditorImages::get(pressed ? EditorImages::buttonPressed : EditorImages::buttonReleased);
    if (EditorImages::drawStretched(g, image, area, opacity) || area.isEmpty())
        return;

    // Stand-in face: a rounded dark plate, darker and inset while pressed.
    const auto corner = juce::jmin(4.0f, area.getHeight() * 0.25f);
    const auto top = pressed ? juce::Colour(0xff1a1a1a) : juce::Colour(0xff4a4a4a);
    const auto bottom = pressed ? juce::Colour(0xff2a2a2a) : juce::Colour(0xff2e2e2e);
    // Plate and outline overlap; fading them as one layer keeps the plate from showing through its
    // own outline.
    g.beginTransparencyLayer(opacity);
    g.setGradientFill(juce::ColourGradient(top, area.getX(), area.getY(), bottom, area.getX(), area.getBottom(),
                                           false));
    g.fillRoundedRectangle(area, corner);
    g.setColour(juce::Colour(pressed ? 0xff101010 : 0xff6a6a6a));
    g.drawRoundedRectangle(area.reduced(0.5f), corner, 1.0f);
    g.endTransparencyLayer();
}

//==============================================================================
void MyLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                         bool, bool shouldDrawButtonAsDown)
{
    // The colour and the highlight flag are not used, so hovering does not change the face; only
    // the pressed state does.
    drawFace(g, button.getLocalBounds().toFloat(), shouldDrawButtonAsDown);
}

juce::Font MyLookAndFeel::getTextButtonFont(juce::TextButton& button, int)
{
    const auto text = button.getButtonText();
    return juce::Font(text == "+" || text == "-" ? 18.0f : 14.0f);
}

void MyLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto h = (float) button.getHeight();
    const auto w = (float) button.getWidth();
    // Side of the tick box. From a button height of 20 upwards it stays at 15 * 1.1 = 16.5; below
    // that it shrinks with the button, so a height of 16 gives 12 * 1.1 = 13.2.
    const auto c = juce::jmin(15.0f, 0.75f * h) * 1.1f;
    const auto d = (h - c) / 2.0f;
    const bool on = button.getToggleState();

    // The face lies 1 px inside the outline drawn next; on a very low button its size stops at
    // zero.
    const auto faceSize = juce::jmax(0.0f, c - 2.0f);
    drawFace(g, { 5.0f, d + 1.0f, faceSize, faceSize }, on);

    g.setColour(button.findColour(juce::ToggleButton::tickDisabledColourId));
    g.drawRoundedRectangle(4.0f, d, c, c, 4.0f, 1.0f);

    if (on)
    {
        // With c = 16.5 the tick gets 8.5 x 6.5. A button 12 high has c = 9.9, which makes the
        // height negative, so the tick is left out and only the pressed face shows the state.
        const juce::Rectangle<float> tickArea(8.0f, d + 5.0f, c - 8.0f, c - 10.0f);
        if (tickArea.getWidth() > 0.0f && tickArea.getHeight() > 0.0f)
        {
            auto tick = getTickShape(0.75f);
            g.setColour(button.findColour(juce::ToggleButton::tickColourId));
            g.fillPath(tick, tick.getTransformToScaleToFit(tickArea, false));
        }
    }

    g.setColour(button.findColour(juce::ToggleButton::textColourId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    g.setFont(juce::Font(14.0f));

    const auto r = juce::roundToInt(c);
    // The text starts 12 px after the rounded box size and stops 2 px before the right edge. A 100
    // x 16 button has r = 13, so its text starts at 25 and is 73 wide. Narrow buttons end at zero
    // width.
    const auto textWidth = juce::jmax(0, juce::jmax(0, (int) w - r - 12) - 2);
    g.drawFittedText(button.getButtonText(), r + 12, 0, textWidth, (int) h,
                     juce::Justification::centredLeft, 10);
}

//==============================================================================
void MyLookAndFeel::drawImageButton(juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
                                    int imageH, const juce::Colour& overlayColour, float imageOpacity,
                                    juce::ImageButton& button)
{
    if (! button.isEnabled())
        imageOpacity *= 0.5f;

    if (image == nullptr || ! image->isValid())
    {
        // Stand-in for a missing picture: a cross in the image area.
        const auto area = juce::Rectangle<int>(imageX, imageY, imageW, imageH).toFloat().reduced(3.0f);
        if (! area.isEmpty())
        {
            auto cross = getCrossShape(1.0f);
            g.setColour(juce::Colours::white.withAlpha(0.8f * imageOpacity));
            g.fillPath(cross, cross.getTransformToScaleToFit(area, true));
        }
        return;
    }

    const auto t = juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit)
                       .getTransformToFit(image->getBounds().toFloat(),
                                          juce::Rectangle<int>(imageX, imageY, imageW, imageH).toFloat());

    // An opaque overlay would cover the picture anyway, so the picture is drawn only when some of
    // it can show through.
    if (! overlayColour.isOpaque())
    {
        g.setOpacity(imageOpacity);
        g.drawImageTransformed(*image, t, false);
    }

    if (! overlayColour.isTransparent())
    {
        g.setColour(overlayColour);
        // The last argument makes the picture's alpha channel a mask for the current colour, so
        // the overlay tints the picture's shape and not its whole rectangle.
        g.drawImageTransformed(*image, t, true);
    }
}

//==============================================================================
void MyLookAndFeel::layoutFileBrowserComponent(juce::FileBrowserComponent& browser,
                                               juce::DirectoryContentsDisplayComponent* fileList,
                                               juce::FilePreviewComponent* preview, juce::ComboBox* currentPathBox,
                                               juce::TextEditor* filenameBox, juce::Button* goUpButton)
{
    const int sectionHeight = 28;
    const int buttonWidth = 50;

    // The strips are cut in order from one shrinking rectangle, and the list gets what is left. In
    // a 400 x 300 browser the inner area is 360 x 290: the path box is 310 wide, then come a 6 px
    // gap and a 44 px button, while the file name box is 340 wide.
    auto b = browser.getLocalBounds().reduced(20, 5);
    auto top = b.removeFromTop(sectionHeight);
    auto bottom = b.removeFromBottom(sectionHeight);

    if (currentPathBox != nullptr)
        currentPathBox->setBounds(top.removeFromLeft(top.getWidth() - buttonWidth));
    else
        top.removeFromLeft(top.getWidth() - buttonWidth);
    top.removeFromLeft(6);
    if (goUpButton != nullptr)
        goUpButton->setBounds(top);

    bottom.removeFromLeft(20);
    if (filenameBox != nullptr)
        filenameBox->setBounds(bottom);

    // The preview must take its third before the list is placed, since the list fills the
    // remaining width.
    if (preview != nullptr)
        preview->setBounds(b.removeFromRight(b.getWidth() / 3));

    // The list interface is not itself a Component, so the cast finds the widget behind it. A null
    // list gives a null result and is skipped.
    if (auto* listComp = dynamic_cast<juce::Component*>(fileList))
        listComp->setBounds(b.reduced(0, 10));
}

//==============================================================================
juce::AlertWindow* MyLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                    const juce::String& button1, const juce::String& button2,
                                                    const juce::String& button3, juce::MessageBoxIconType iconType,
                                                    int numButtons, juce::Component* associatedComponent)
{
    // The V2 version is called directly, which bypasses the V4 one and its own enlarging of the
    // window; the sizes below are therefore added once.
    auto* window = juce::LookAndFeel_V2::createAlertWindow(title, message, button1, button2, button3, iconType,
                                                           numButtons, associatedComponent);
    // Adds 25 px on each side, so the window grows by 50 in both directions. The buttons have to
    // be moved along afterwards, as they keep their old local positions.
    window->setBounds(window->getBounds().expanded(25));

    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
        {
            // Moving right by 25 matches the growth on the left side, and 40 of the 50 px gained
            // in height go above the buttons. The width is then fitted to the text for a button
            // height of 32.
            button->setTopLeftPosition(button->getX() + 25, button->getY() + 40);
            button->setSize(getTextButtonWidthToFitText(*button, 32), 32);
        }

    return window;
}

juce::Font MyLookAndFeel::getAlertWindowFont()
{
    return juce::Font(11.0f);
}

//==============================================================================
juce::Font MyLookAndFeel::getPopupMenuFont()
{
    return juce::Font(14.0f);
}

void MyLookAndFeel::preparePopupMenuWindow(juce::Component& newWindow)
{
    new PopupMenuRestFix(newWindow); // owns itself, ends with the window
}

//==============================================================================
void MyLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                 juce::ComboBox& box)
{
    drawFace(g, juce::Rectangle<int>(0, 0, width, height).toFloat(), isButtonDown);

    // The cast selects the overload that takes alpha as 0 to 255; a plain int would not say
    // whether the float or the byte version is meant. A disabled box gets 0x80, about half.
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) (box.isEnabled() ? 0xff : 0x80)));
    const auto w = (float) width;
    juce::Path caret;
    // The caret points up while the menu is open and down otherwise. Its heights 13 to 18 are
    // fixed, with the middle at 15.5, so it sits centred in a box 31 px high and does not follow
    // other heights.
    if (box.isPopupActive())
    {
        caret.startNewSubPath(w - 25.0f, 18.0f);
        caret.lineTo(w - 20.0f, 13.0f);
        caret.lineTo(w - 15.0f, 18.0f);
    }
    else
    {
        caret.startNewSubPath(w - 25.0f, 13.0f);
        caret.lineTo(w - 20.0f, 18.0f);
        caret.lineTo(w - 15.0f, 13.0f);
    }
    g.strokePath(caret, juce::PathStrokeType(2.0f));
}

juce::Font MyLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return juce::Font(14.0f);
}

void MyLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // In a box 200 wide the label covers 7 to 177. The right border of 12 set below ends the text
    // at 165, which is 10 px before the caret's left end at 175.
    label.setBounds(7, 1, box.getWidth() - 30, box.getHeight() - 2);
    // The label reaches to w - 23, past the caret's left end (w - 25): a wider right
    // border keeps a long item ("Compressed, 48kHz, 128kBit") clear of the caret.
    label.setBorderSize({ 1, 5, 1, 12 });
    label.setFont(getComboBoxFont(box));
}

juce::PopupMenu::Options MyLookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label)
{
    return sharedlook::comboBoxPopupOptions(juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu(box, label), box);
}

void MyLookAndFeel::drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box,
                                                        juce::Label& label)
{
    // Asked of this look and not of the box, so a text colour set on a single box does not reach
    // its hint text.
    const auto colour = findColour(juce::ComboBox::textColourId);
    g.setColour(colour.withMultipliedAlpha(0.5f));

    const auto font = label.getLookAndFeel().getLabelFont(label);
    g.setFont(font);

    const auto border = label.getBorderSize();
    // The rectangle is used in the box's coordinates, not the label's. With the borders from
    // positionComboBoxText the hint starts at 5 + 12 = 17, while a selected item starts at 7 + 5 =
    // 12.
    const juce::Rectangle<int> area(border.getLeft() + 12, border.getTop(),
                                    label.getWidth() - border.getLeftAndRight(),
                                    label.getHeight() - border.getTopAndBottom());
    // At least one line is allowed, even when the label is lower than the font.
    const auto lines = juce::jmax(1, (int) ((float) area.getHeight() / font.getHeight()));
    g.drawFittedText(box.getTextWhenNothingSelected(), area, label.getJustificationType(), lines,
         label.getMinimumHorizontalScale());
}

//==============================================================================
void MyLookAndFeel::setThumbSizeFor(juce::Slider::SliderStyle style) noexcept
{
    // Whatever is not horizontal gets the upright size, bars and rotary styles included, so
    // callers sort those out first. The two sizes are repeated as literals in
    // drawLinearSliderThumb and have to be changed together with them.
    if (isHorizontalStyle(style))
    {
        thumbWidth = 30.0f;
        thumbHeight = 12.0f;
    }
    else
    {
        thumbWidth = 18.0f;
        thumbHeight = 38.0f;
    }
}

void MyLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                     float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                     juce::Slider& slider)
{
    g.fillAll(slider.findColour(juce::Slider::backgroundColourId));

    if (! isBarStyle(style))
    {
        // The track comes first so that the thumb lies on top of it.
        drawLinearSliderBackground(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        drawLinearSliderThumb(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    auto base = slider.isColourSpecified(juce::Slider::thumbColourId) ? slider.findColour(juce::Slider::thumbColourId)
                                                                      : findColour(juce::Slider::thumbColourId);
    if (! slider.isEnabled())
        base = base.withMultipliedSaturation(0.5f);
    // Scales the existing alpha to 80 percent, so an opaque colour goes from 255 to 204. A colour
    // that is already translucent stays in proportion.
    base = base.withAlpha((juce::uint8) juce::jmin(255, juce::roundToInt(base.getAlpha() * 0.8f)));

    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    // LinearBar fills from the left edge to the value, the upright bar from the value down to the
    // bottom. The added 1 is the top offset that getSliderLayout gives bars: with y = 1, height 98
    // and sliderPos 41 the fill is 58 high and ends at 99, the lower edge of the area.
    const auto bar = style == juce::Slider::LinearBar
                         ? juce::Rectangle<float>(fx, fy, sliderPos - fx, fh)
                         : juce::Rectangle<float>(fx, sliderPos, fw, fh + 1.0f - sliderPos);

    g.setGradientFill(juce::ColourGradient(base.brighter(0.08f), 0.0f, 0.0f, base.darker(0.08f), 0.0f, fh, false));
    g.fillRect(bar);

    g.setColour(base.darker(0.2f));
    if (style == juce::Slider::LinearBar)
        g.fillRect(sliderPos, fy, 1.0f, fh);
    else
        g.fillRect(fx, sliderPos, fw, 1.0f);
}

void MyLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float,
                                               float, float, const juce::Slider::SliderStyle style,
                                               juce::Slider& slider)
{
    // Set again here because the slider handled last may have had the other orientation. A
    // horizontal style then gives a = 9 and b = 6, an upright one a = 5.4 and b = 19.
    setThumbSizeFor(style);
    const auto a = 0.3f * thumbWidth;
    const auto b = 0.5f * thumbHeight;

    const auto track = slider.isColourSpecified(juce::Slider::trackColourId)
                           ? slider.findColour(juce::Slider::trackColourId)
                           : findColour(juce::Slider::trackColourId);
    // A thin black veil shades the track colour, stronger at the start of the gradient than at its
    // end. A disabled slider gets about half the strength, so its track looks flatter.
    const auto start = track.overlaidWith(juce::Colour(slider.isEnabled() ? 0x13000000u : 0x09000000u));
    const auto end = track.overlaidWith(juce::Colour(0x06000000u));

    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    juce::Path shape;
    if (isHorizontalStyle(style))
    {
        // The horizontal track is b = 6 px high, centred in the area, and reaches a / 2 = 4.5 px
        // past each end of the value range.
        const auto ty = fy + fh / 2.0f - b / 2.0f;
        g.setGradientFill(juce::ColourGradient(start, 0.0f, ty, end, 0.0f, ty + b, false));
        shape.addRoundedRectangle(fx - a / 2.0f, ty, fw + a, b, 5.0f);
    }
    else
    {
        const auto tx = fx + fw / 2.0f - a / 2.0f;
        g.setGradientFill(juce::ColourGradient(start, tx, 0.0f, end, tx + a, 0.0f, false));
        shape.addRoundedRectangle(tx - 1.0f, fy - b / 2.0f, a, fh + b / 2.0f, 5.0f);
    }

    juce::Graphics::ScopedSaveState save(g);
    // Opacity applies to the current fill, so this must follow setGradientFill; a fill set
    // afterwards would replace it and a disabled track would look enabled.
    g.setOpacity(slider.isEnabled() ? 1.0f : 0.65f);
    g.fillPath(shape);
}

void MyLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos,
                                          const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Also needed here, so that this method gives the same result when it is called without the
    // background having been drawn.
    setThumbSizeFor(style);
    const auto opacity = slider.isEnabled() ? 1.0f : 0.65f;
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    if (style == juce::Slider::LinearHorizontal)
    {
        // The picture is not centred on the value: with sliderPos 100 the thumb covers 82 to 112.
        const juce::Rectangle<float> area(sliderPos - 18.0f, fy + fh / 2.0f - 7.0f, 30.0f, 12.0f);
        if (! EditorImages::drawStretched(g, EditorImages::get(EditorImages::thumbHorizontal), area, opacity))
            drawThumbShape(g, area, opacity);
        return;
    }

    if (style == juce::Slider::LinearVertical)
    {
        // With sliderPos 100 the thumb covers 76 to 114, so it needs 24 px above the value and 14
        // below. The 31 px that getSliderLayout keeps free at both ends cover this at either end
        // of the range.
        const juce::Rectangle<float> area(fx + fw / 2.0f - 11.0f, sliderPos - 24.0f, 18.0f, 38.0f);
        if (! EditorImages::drawStretched(g, EditorImages::get(EditorImages::thumbVertical), area, opacity))
            drawThumbShape(g, area, opacity);
        return;
    }

    const bool twoOrThree = style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical
                            || style == juce::Slider::ThreeValueHorizontal
                            || style == juce::Slider::ThreeValueVertical;
    // The styles with one value have been handled above; the rest of the method needs a minimum
    // and a maximum position.
    if (! twoOrThree)
        return;

    const auto radius = (float) (getSliderThumbRadius(slider) - 2);
    const juce::Colour knob(0xff0000ff);
    const auto outline = slider.isEnabled() ? 0.8f : 0.3f;

    // The sphere marks the middle value and exists in the three-value styles only. It is drawn
    // before the pointers, which cover it where they meet.
    if (style == juce::Slider::ThreeValueVertical)
        drawGlassSphere(g, fx + fw * 0.5f - radius, sliderPos - radius, radius * 2.0f, knob, outline);
    else if (style == juce::Slider::ThreeValueHorizontal)
        drawGlassSphere(g, sliderPos - radius, fy + fh * 0.5f - radius, radius * 2.0f, knob, outline);

    // The minimum pointer goes left of the centre line and the maximum pointer right of it, so
    // both stay visible at equal values. With x = 0, width 40 and radius 8 they start at 4 and 20;
    // on a narrow slider the limits push them back to the edges.
    if (isVerticalStyle(style))
    {
        const auto sr = juce::jmin(radius, fw * 0.4f);
        drawGlassPointer(g, juce::jmax(0.0f, fx + fw * 0.5f - radius * 2.0f), minSliderPos - radius,
                         radius * 2.0f, knob, outline, 1);
        drawGlassPointer(g, juce::jmin(fx + fw - radius * 2.0f, fx + fw * 0.5f), maxSliderPos - sr, radius * 2.0f,
                         knob, outline, 3);
    }
    else
    {
        const auto sr = juce::jmin(radius, fh * 0.4f);
        // The same arrangement turned on its side: the minimum pointer is above the centre line,
        // the maximum pointer below it.
        drawGlassPointer(g, minSliderPos - sr, juce::jmax(0.0f, fy + fh * 0.5f - radius * 2.0f), radius * 2.0f,
                         knob, outline, 2);
        drawGlassPointer(g, maxSliderPos - radius, juce::jmin(fy + fh - radius * 2.0f, fy + fh * 0.5f),
                         radius * 2.0f, knob, outline, 4);
    }
}

juce::Label* MyLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setFont(juce::Font(11.0f));
    return label;
}

// Works in the slider's own coordinates: sizes the text box, cuts its strip off the bounds, then
// shortens the rest so the thumb has room at both ends. The resulting slider bounds are the area
// the drawing methods receive, and the value range is mapped along it.
juce::Slider::SliderLayout MyLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();
    const auto position = slider.getTextBoxPosition();
    const auto bounds = slider.getLocalBounds();
    const int w = bounds.getWidth(), h = bounds.getHeight();

    if (isHorizontalStyle(style) || isVerticalStyle(style))
        setThumbSizeFor(style);

    const bool sideways = position == juce::Slider::TextBoxLeft || position == juce::Slider::TextBoxRight;
    // A box at the side leaves the slider at least 30 px of width, one above or below leaves 15 px
    // of height. For a slider 100 wide, a requested box width of 80 at the side becomes 70; for
    // one 20 wide it becomes 0.
    const int boxW = sideways ? juce::jmax(0, juce::jmin(slider.getTextBoxWidth(), w - 30))
                              : juce::jmax(0, juce::jmin(slider.getTextBoxWidth(), w));
    const int boxH = sideways ? juce::jmax(0, juce::jmin(slider.getTextBoxHeight(), h))
                              : juce::jmax(0, juce::jmin(slider.getTextBoxHeight(), h - 15));

    juce::Slider::SliderLayout layout;

    if (position != juce::Slider::NoTextBox)
    {
        // For these styles the text box takes the full bounds, so a bar's value is written over
        // the bar itself.
        if (isBarStyle(style) || style == juce::Slider::IncDecButtons)
            layout.textBoxBounds = bounds;
        else
        {
            // The box touches the edge it is named after and is centred on the other axis: a 60 x
            // 20 box below a 100 x 80 slider lands at 20, 60.
            const int bx = position == juce::Slider::TextBoxLeft    ? 0
                           : position == juce::Slider::TextBoxRight ? w - boxW
                                                                    : (w - boxW) / 2;
            const int by = position == juce::Slider::TextBoxAbove   ? 0
                           : position == juce::Slider::TextBoxBelow ? h - boxH
                                                                    : (h - boxH) / 2;
            layout.textBoxBounds = { bx, by, boxW, boxH };
        }
    }

    if (style == juce::Slider::IncDecButtons)
        return layout; // empty slider area

    if (isBarStyle(style))
    {
        // This 1 px margin is what the upright bar in drawLinearSlider counts on when it works out
        // its fill height.
        layout.sliderBounds = bounds.reduced(1);
        return layout;
    }

    auto area = bounds;
    // The strip is removed over its full length, even where the box is shorter, so slider and box
    // cannot overlap.
    switch (position)
    {
        case juce::Slider::TextBoxLeft: area.removeFromLeft(boxW); break;
        case juce::Slider::TextBoxRight: area.removeFromRight(boxW); break;
        case juce::Slider::TextBoxAbove: area.removeFromTop(boxH); break;
        case juce::Slider::TextBoxBelow: area.removeFromBottom(boxH); break;
        case juce::Slider::NoTextBox: break;
    }

    if (isRotaryStyle(style))
    {
        // A rotary slider has no thumb running along a track, so it keeps the whole remaining
        // area.
        layout.sliderBounds = area;
        return layout;
    }

    if (isHorizontalStyle(style))
    {
        // The value range is shortened by the thumb radius at each end, so the extreme values lie
        // that far inside the slider.
        const int r = getSliderThumbRadius(slider);
        area = { area.getX() + r, area.getY(), area.getWidth() - 2 * r, area.getHeight() };
    }
    else
    {
        // Without a text box, a slider 150 high keeps 88 px of travel for the value.
        area = { area.getX(), area.getY() + 31, area.getWidth(), area.getHeight() - 62 };
    }

    // A slider lower than 62 px would come out with a negative height; the range is held at zero
    // instead.
    layout.sliderBounds = { area.getX(), area.getY(), juce::jmax(0, area.getWidth()),
                            juce::jmax(0, area.getHeight()) };
    return layout;
}

//==============================================================================
void MyLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool, bool)
{
    sharedlook::drawTabButton(*this, button, g);
}

// Left empty so that nothing from the base class is painted behind the front tab.
void MyLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int, int) {}

//==============================================================================
void MyLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                    double progress, const juce::String& text)
{
    g.setColour(bar.findColour(juce::ProgressBar::backgroundColourId));
    g.fillRect(0, 0, width, height);

    // Written as a negation so that NaN, which fails both comparisons, also ends here. Outside 0
    // to 1, which JUCE takes as progress of unknown length, only the background is painted,
    // without text or outline.
    if (! (progress >= 0.0 && progress <= 1.0))
        return;

    g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId));
    // The bar keeps 2 px clear on each side: 104 wide at progress 0.5 gives a bar of 50.
    g.fillRect(juce::Rectangle<float>(2.0f, 2.0f, (float) ((width - 4) * progress), (float) (height - 4)));

    if (text.isNotEmpty())
    {
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font((float) height * 0.7f));
        g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
    }

    g.setColour(juce::Colour(0x4cffffff));
    g.drawRect(0, 0, width, height, 1);
}

//==============================================================================
PopupMenuRestFix::PopupMenuRestFix(juce::Component& popupWindow)
    : window(&popupWindow), lastPosition(currentPointerPosition())
{
    // The listener is how this object learns that the window is going away, which is when it
    // deletes itself. The starting pointer position is already recorded, so opening the menu does
    // not count as a move.
    popupWindow.addComponentListener(this);
    startTimer(15);
}

PopupMenuRestFix::~PopupMenuRestFix()
{
    stopTimer();
    // When the window went first, componentBeingDeleted has already removed the listener and
    // cleared the pointer, and there is nothing left to undo.
    if (auto* w = window.getComponent())
        w->removeComponentListener(this);
}

juce::Point<float> PopupMenuRestFix::currentPointerPosition()
{
    auto& desktop = juce::Desktop::getInstance();
    auto pos = desktop.getMainMouseSource().getScreenPosition();
    const auto scale = desktop.getGlobalScaleFactor();
    if (scale != 1.0f)
        pos = pos / scale;
    return pos;
}

void PopupMenuRestFix::timerCallback()
{
    auto* w = window.getComponent();
    // While the window is hidden no time is counted and the recorded position stays as it was.
    if (w == nullptr || ! w->isShowing())
        return;

    // Either source is enough: a drag known to the mouse source or a button known to the modifier
    // state.
    const auto buttonDown = juce::Desktop::getInstance().getMainMouseSource().isDragging()
                            || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    tick(currentPointerPosition(), juce::Time::getMillisecondCounter(), buttonDown);
}

// One step of the rest detection. Position, time and button state are passed in, and the result is
// true only when moves were sent. Each rest is handled once: the flag is set before the window is
// tested, and only a move of more than 2 px clears it.
bool PopupMenuRestFix::tick(juce::Point<float> pointer, juce::uint32 nowMs, bool buttonDown)
{
    if (buttonDown)
    {
        // A held button counts as a rest already handled, so nothing is sent after its release
        // until the pointer has moved again.
        resting = true;
        return false;
    }

    // Measured from the recorded position and not from the previous tick, so slow drift adds up:
    // at 1 px per tick the third tick counts as a move.
    if (pointer.getDistanceFrom(lastPosition) > 2.0f)
    {
        lastPosition = pointer;
        lastMoveTime = nowMs;
        resting = false;
        return false;
    }

    // The unsigned difference stays right when the millisecond counter wraps: from 0xfffffff0 to
    // 0x20 it is 48. At 15 ms per tick a rest is usually noticed on the third tick after the last
    // move.
    if (resting || nowMs - lastMoveTime < 40)
        return false;

    resting = true;
    auto* w = window.getComponent();
    if (w == nullptr)
        return false;

    // The window (or a child) really contains the point. A window that is neither on
    // the desktop nor inside another component has no place on screen, so only its
    // own bounds and hit test count.
    const auto reallyContains = [w](juce::Point<int> p) {
        if (w->getPeer() == nullptr && w->getParentComponent() == nullptr)
            return w->getLocalBounds().contains(p) && w->hitTest(p.x, p.y);
        return w->reallyContains(p, true);
    };

    const auto local = w->getLocalPoint(nullptr, pointer);
    const auto rounded = local.roundToInt();
    // The rest stays marked as handled, so a pointer resting outside the window is not tested on
    // each tick.
    if (! reallyContains(rounded))
        return false;

    // The first move goes 3 px beside the pointer and the second to its real place, so the window
    // sees a change of position although the pointer is still. Left is preferred; at local x = 1
    // that would be -2, outside the window, so 4 is used.
    const juce::Point<float> side = reallyContains(rounded.translated(-3, 0)) ? local.translated(-3.0f, 0.0f)
                                                                              : local.translated(3.0f, 0.0f);
    sendMove(side);
    if (window != nullptr)
        sendMove(local);
    return true;
}

void PopupMenuRestFix::sendMove(juce::Point<float> localPos)
{
    auto* w = window.getComponent();
    if (w == nullptr)
        return;
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), localPos,
                             juce::ModifierKeys::currentModifiers, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, w, w, now, localPos,
                             now, 0, false);
    // Calls the window's own handler directly, with the window as both target and origin of the
    // event, so the call is not routed to the child under the pointer.
    w->mouseMove(e);
}

void PopupMenuRestFix::componentBeingDeleted(juce::Component& deleted)
{
    stopTimer();
    deleted.removeComponentListener(this);
    // Cleared before the delete, so the destructor does not remove the listener a second time. The
    // delete has to stay last, as no member may be used after it, and it requires that the object
    // was created with new.
    window = nullptr;
    delete this;
}
