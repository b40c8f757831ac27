/*
 * Draws panel widgets from sprite sheets and ties the knob, the toggle and the selector to host
 * parameters. SpriteSheet cuts its sheet once, at construction; naturalSize then gives a widget
 * its bounds and drawFrame paints one frame at that size. The controls work out their angle or
 * frame from the current JUCE value while painting, whereas the LED and the meter keep a level or
 * frame pushed in from outside and repaint when it changes.
 */
#include "ScaledSprites.h"

#include "EquipImages.h"
#include "SpriteWidgets.h"

// A request below two frames counts as one. If the image does not load, frames stays empty while
// frameCount keeps the request, so naturalSize and drawFrame check frames instead.
SpriteSheet::SpriteSheet(const juce::String& path, int requestedFrames)
    : frameCount(requestedFrames >= 2 ? requestedFrames : 1), scale(EquipImages::scaleOf(path))
{
    const auto image = EquipImages::load(path);
    if (image.isValid())
        frames = sprites::cutFrames(image, frameCount);
}

juce::Rectangle<int> SpriteSheet::naturalSize(int frame) const
{
    // With this empty size a widget placed by placeAt is zero by zero: it neither shows nor takes
    // clicks.
    if (! juce::isPositiveAndBelow(frame, (int) frames.size()) || ! frames[(size_t) frame].isValid())
        return {};
    return { juce::roundToInt((float) frames[(size_t) frame].getWidth() / scale),
             juce::roundToInt((float) frames[(size_t) frame].getHeight() / scale) };
}

void SpriteSheet::drawFrame(juce::Graphics& g, int index, const juce::AffineTransform& transform, float opacity) const
{
    if (! juce::isPositiveAndBelow(index, (int) frames.size()) || ! frames[(size_t) index].isValid())
        return;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.setOpacity(opacity);
    // Scaling comes first so that the caller's pivots and offsets are in natural units: at scale
    // 2, sheet pixel 56 is at 28 before the caller's transform applies.
    g.drawImageTransformed(frames[(size_t) index], juce::AffineTransform::scale(1.0f / scale).followedBy(transform));
}

namespace
{
float enabledAlpha(const juce::Component& c)
{
    return c.isEnabled() ? 1.0f : 0.5f;
}
} // namespace

//==============================================================================
LayeredKnob::LayeredKnob(juce::AudioProcessorValueTreeState& state, const juce::String& id, const LayeredKnobSpec& s)
    : spec(s), sheet(s.sheetPath, (int) s.layers.size())
{
    if (state.getParameter(id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *this);
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    setScrollWheelEnabled(true);
}

LayeredKnob::~LayeredKnob()
{
    attachment.reset();
}

float LayeredKnob::currentAngle() const
{
    const auto range = getRange();
    // The linear place in the range, whatever its skew; a range of zero length counts as its start
    // instead of dividing by zero.
    const double p = range.getLength() > 0.0 ? (getValue() - range.getStart()) / range.getLength() : 0.0;
    if (spec.angleTable.empty())
        return spec.minAngle + (spec.maxAngle - spec.minAngle) * (float) p;
    const int n = (int) spec.angleTable.size();
    // The nearest entry: with six angles and a range of 0 to 5, value 2 gives p = 0.4 and index 5
    // * 0.4 = 2, the third angle.
    return spec.angleTable[(size_t) juce::jlimit(0, n - 1, juce::roundToInt((double) (n - 1) * p))];
}

void LayeredKnob::paint(juce::Graphics& g)
{
    const float theta = currentAngle() * 0.017453292f;
    for (size_t i = 0; i < spec.layers.size(); ++i)
    {
        const auto& layer = spec.layers[i];
        // Rotation comes before the shift, so a layer's offset does not turn with the knob. Fixed
        // layers ignore x and y.
        const auto transform = layer.rotates ? juce::AffineTransform::rotation(theta, spec.pivotX, spec.pivotY)
                                                   .translated(layer.x, layer.y)
                                             : juce::AffineTransform();
        sheet.drawFrame(g, (int) i, transform, 1.0f);
    }
}

void LayeredKnob::placeAt(int x, int y)
{
    setBounds(sheet.naturalSize().withPosition(x, y));
}

void LayeredKnob::valueChanged()
{
    // LayeredKnob's own member, which hides the juce::Slider callback of the same name.
    if (onValueChange)
        onValueChange();
}

void LayeredKnob::enablementChanged()
{
    setAlpha(enabledAlpha(*this));
    juce::Slider::enablementChanged();
}

//==============================================================================
SpriteToggle::SpriteToggle(juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& path)
    : sheet(path, 2)
{
    if (state.getParameter(id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, id, *this);
}

SpriteToggle::~SpriteToggle()
{
    attachment.reset();
}

void SpriteToggle::placeAt(int x, int y)
{
    setBounds(sheet.naturalSize().withPosition(x, y));
}

void SpriteToggle::paintButton(juce::Graphics& g, bool, bool)
{
    sheet.drawFrame(g, getToggleState() ? 1 : 0, {}, 1.0f);
}

void SpriteToggle::enablementChanged()
{
    setAlpha(enabledAlpha(*this));
    juce::ToggleButton::enablementChanged();
}

//==============================================================================
SpriteSelector::SpriteSelector(juce::AudioProcessorValueTreeState& state, const juce::String& id,
                               const juce::String& path, int frames)
    : sheet(path, frames)
{
    if (state.getParameter(id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *this);
    setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    setScrollWheelEnabled(true);
    // Must follow the attachment, which turns on double-click return to the parameter's default;
    // left on, two quick clicks would reset the selector as well as step it.
    setDoubleClickReturnValue(false, 0.0);
}

SpriteSelector::~SpriteSelector()
{
    attachment.reset();
}

int SpriteSelector::shownFrame() const
{
    return juce::jlimit(0, sheet.frameCount - 1, juce::roundToInt(getValue() - getMinimum()));
}

void SpriteSelector::paint(juce::Graphics& g)
{
    const auto size = sheet.naturalSize();
    const float w = (float) size.getWidth(), h = (float) size.getHeight();
    const auto transform = juce::AffineTransform::scale(drawScale)
                               .translated(((float) getWidth() - w * drawScale) / 2.0f,
                                           ((float) getHeight() - h * drawScale) / 2.0f);
    sheet.drawFrame(g, shownFrame(), transform, 1.0f);
}

void SpriteSelector::placeAround(int x, int y)
{
    const auto size = sheet.naturalSize();
    const float w = (float) size.getWidth(), h = (float) size.getHeight(), s = drawScale;
    // Uses the scale and margin set beforehand. A picture 40 wide at x = 603, with scale 1.25 and
    // margin 4, starts at 603 + 20 - 25 - 4 = 594 and is 58 wide, so its centre stays at 623.
    setBounds(juce::roundToInt((float) x + w / 2.0f - w * s / 2.0f) - margin,
              juce::roundToInt((float) y + h / 2.0f - h * s / 2.0f) - margin, juce::roundToInt(w * s) + 2 * margin,
              juce::roundToInt(h * s) + 2 * margin);
}

void SpriteSelector::mouseDown(const juce::MouseEvent& e)
{
    valueAtMouseDown = getValue();
    juce::Slider::mouseDown(e);
}

void SpriteSelector::mouseUp(const juce::MouseEvent& e)
{
    // A click steps only if neither a drag nor the press itself moved the value; three positions
    // go 0, 1, 2, 0. The step precedes the base call, which ends the drag, so an attached
    // parameter changes within the same gesture.
    if (isEnabled() && e.mods.isLeftButtonDown() && ! e.mods.isRightButtonDown() && ! e.mouseWasDraggedSinceMouseDown()
        && getValue() == valueAtMouseDown)
        setValue(getValue() >= getMaximum() ? getMinimum() : getValue() + 1.0, juce::sendNotificationSync);
    juce::Slider::mouseUp(e);
}

void SpriteSelector::enablementChanged()
{
    setAlpha(enabledAlpha(*this));
    juce::Slider::enablementChanged();
}

//==============================================================================
SpriteLED::SpriteLED(int index, const juce::String& path)
    : meterIndex(index), sheet(path, 2)
{
}

void SpriteLED::setLevel(float newLevel)
{
    newLevel = std::isfinite(newLevel) ? juce::jlimit(0.0f, 1.0f, newLevel) : 0.0f;
    // Compared with the last accepted level, so a slow drift still gets through: from 0.50, 0.505
    // is dropped but 0.512 is taken.
    if (std::abs(newLevel - level) <= 0.01f)
        return;
    level = newLevel;
    repaint();
}

void SpriteLED::placeAt(int x, int y)
{
    setBounds(sheet.naturalSize().withPosition(x, y));
}

void SpriteLED::paint(juce::Graphics& g)
{
    sheet.drawFrame(g, 0, {}, 1.0f);
    // The lit frame goes over the unlit one with the level as its opacity, which fades the lamp
    // smoothly.
    if (level > 0.0f)
        sheet.drawFrame(g, 1, {}, level);
}

SpriteMeter::SpriteMeter(int index, const juce::String& path, int frames)
    : meterIndex(index), sheet(path, frames)
{
}

void SpriteMeter::setFrame(int frame)
{
    frame = juce::jlimit(0, juce::jmax(0, sheet.frameCount - 1), frame);
    if (frame == currentFrame)
        return;
    currentFrame = frame;
    repaint();
}

void SpriteMeter::placeAt(int x, int y)
{
    setBounds(sheet.naturalSize().withPosition(x, y));
}

void SpriteMeter::paint(juce::Graphics& g)
{
    sheet.drawFrame(g, currentFrame, {}, 1.0f);
}
