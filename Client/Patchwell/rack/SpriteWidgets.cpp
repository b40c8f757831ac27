/*
 * Draws knobs, switches, lamps and meter displays from pictures of stacked frames, and ties the
 * controls to parameters of a value tree. A bound control makes its attachment only if the state
 * knows the parameter, so an unknown ID leaves it usable but unbound. From then on the attachment
 * carries changes both ways, and painting picks the frame from the control's current value.
 * Displays work the other way round: a reading goes through meterrules to a frame, an on state or
 * an opacity, which is stored and repainted only if it differs. Widgets with an attachment drop it
 * first in their destructor, while the control it listens to is still whole.
 */
#include "SpriteWidgets.h"

#include "EquipImages.h"
#include "ImageBlit.h"
#include "MeterRules.h"

#include <cmath>

namespace sprites
{
// The result has n entries (at least one) even without a sheet, so a frame index below n is valid
// for the vector and only the image may be null. The height is divided as integers: 101 rows in 4
// frames give 25 rows each, and the last row is not used. A sheet with fewer rows than frames
// gives null images.
std::vector<juce::Image> cutFrames(const juce::Image& sheet, int n)
{
    std::vector<juce::Image> result;
    n = juce::jmax(1, n);
    if (! sheet.isValid())
    {
        result.resize((size_t) n);
        return result;
    }
    const int h = sheet.getHeight() / n;
    for (int i = 0; i < n; ++i)
        result.push_back(h > 0 ? sheet.getClippedImage({ 0, i * h, sheet.getWidth(), h }) : juce::Image());
    return result;
}

// The first image is the off state, the second the on state; callers unpack them with std::tie in
// that order. Below two rows there is no half to cut, and both come back null.
std::pair<juce::Image, juce::Image> cutHalves(const juce::Image& sheet)
{
    if (! sheet.isValid() || sheet.getHeight() < 2)
        return {};
    const int h = sheet.getHeight() / 2;
    return { sheet.getClippedImage({ 0, 0, sheet.getWidth(), h }),
             sheet.getClippedImage({ 0, h, sheet.getWidth(), h }) };
}
}

namespace
{
// Sets the parameter to its own value and tells its listeners, so everything that
// follows it hears the current value once.
void reannounce(juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    // An ID the state does not know is passed over, so constructors may call this without
    // checking.
    if (auto* p = state.getParameter(id))
    {
        const float v = p->getValue();
        p->setValue(v);
        // setValue alone does not call the parameter's listeners, so the message is sent
        // explicitly.
        p->sendValueChangedMessageToListeners(v);
    }
}

// Used with Component::setAlpha, so a disabled control is dimmed as a whole and its paint code
// needs no disabled case.
float enabledAlpha(const juce::Component& c)
{
    return c.isEnabled() ? 1.0f : 0.5f;
}

// Rounds halves away from zero, as the knobs do.
int roundAway(double v)
{
    return (int) std::round(v);
}
} // namespace

//==============================================================================
SliderCustom::SliderCustom(juce::AudioProcessorValueTreeState& state, const juce::String& id,
                           const juce::String& spritePath, int n)
    : parameterID(id), numFrames(juce::jmax(1, n))
{
    // The attachment gives the slider the parameter's range and value, which the position
    // functions below rely on.
    if (state.getParameter(id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *this);
    sheet = EquipImages::load(spritePath);
    frames = sprites::cutFrames(sheet, numFrames);
    // The same integer division as in cutFrames, so the reported size matches the cut images.
    // Without a sheet the size stays 0 by 0 while numFrames keeps the requested count.
    if (sheet.isValid())
    {
        frameHeight = sheet.getHeight() / numFrames;
        frameWidth = sheet.getWidth();
    }
    setTextBoxStyle(juce::Slider::NoTextBox, false, 80, 15);
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setScrollWheelEnabled(true);
    reannounce(state, id);
}

SliderCustom::~SliderCustom()
{
    attachment.reset();
}

namespace
{
// A slider's position as its parameter's normalised value: the attachment gave the
// slider the parameter's range, so the slider's own proportion is that value.
float proportionOf(const juce::Slider& s)
{
    // Written as a negated comparison so that an empty range and a NaN limit both end here, before
    // anything is divided by the range's length.
    if (! (s.getMaximum() > s.getMinimum()))
        return 0.0f;
    // (valueToProportionOfLength only reads, though JUCE does not declare it const)
    return (float) juce::jlimit(0.0, 1.0, const_cast<juce::Slider&>(s).valueToProportionOfLength(s.getValue()));
}

// Takes the slider's own mapping, skew included, as proportionOf does in the other direction. The
// synchronous notification lets the attachment pass the value on before this returns. An empty
// range leaves the slider unchanged.
void setProportion(juce::Slider& s, float normalised)
{
    if (s.getMaximum() > s.getMinimum())
        s.setValue(s.proportionOfLengthToValue(juce::jlimit(0.0, 1.0, (double) normalised)), juce::sendNotificationSync);
}

// Exactly 0.5 counts as on. Listeners, the attachment among them, are told before this returns.
void setToggle(juce::Button& b, float normalised)
{
    b.setToggleState(normalised >= 0.5f, juce::sendNotificationSync);
}
} // namespace

float SliderCustom::getNormalisedValue() const
{
    return proportionOf(*this);
}

void SliderCustom::setNormalisedValue(float normalised)
{
    setProportion(*this, normalised);
}

bool SliderCustom::isOn() const
{
    return getValue() > getMinimum();
}

void SliderCustom::enablementChanged()
{
    setAlpha(enabledAlpha(*this));
    juce::Slider::enablementChanged();
}

// Both checks are needed: the index may lie outside the frames, and a frame inside them is null
// when the sheet is missing or too short.
void SliderCustom::drawFrame(juce::Graphics& g, int index, int x, int y) const
{
    if (juce::isPositiveAndBelow(index, (int) frames.size()) && frames[(size_t) index].isValid())
        g.drawImageAt(frames[(size_t) index], x, y);
}

//==============================================================================
SliderContinuous::~SliderContinuous()
{
    // mouseEnter puts the label into the knob's parent, not into the knob, so it has to be taken
    // out there before the knob goes.
    if (auto* parent = valueLabel.getParentComponent())
        parent->removeChildComponent(&valueLabel);
}

// The linear position in the range, without the slider's skew, so on a skewed range it differs
// from getNormalisedValue. The frame and the label text both come from it and therefore agree with
// each other.
double SliderContinuous::proportion() const
{
    const auto range = getRange();
    if (range.getLength() <= 0.0)
        return getValue();
    return (getValue() - range.getStart()) / range.getLength();
}

// With 128 frames the middle of the range gives 0.5 * 127 = 63.5, which rounds to frame 64. An
// empty range gives -1, which paint takes as nothing to draw.
int SliderContinuous::getShownFrame() const
{
    const auto range = getRange();
    if (range.getLength() <= 0.0)
        return -1;
    return roundAway(proportion() * (double) (numFrames - 1));
}

void SliderContinuous::paint(juce::Graphics& g)
{
    const int index = getShownFrame();
    if (! juce::isPositiveAndBelow(index, numFrames))
        return;

    // Moves the frame clear of a text box to its left or above it, with a gap of 10 pixels, and
    // centres it when the box is above or below. The constructor sets no text box, which leaves
    // the frame at the top left.
    int x = 0, y = 0;
    switch (getTextBoxPosition())
    {
        case juce::Slider::TextBoxLeft: x = getTextBoxWidth() + 10; break;
        case juce::Slider::TextBoxAbove:
            x = (getWidth() - frameWidth) / 2;
            y = getTextBoxHeight() + 10;
            break;
        case juce::Slider::TextBoxBelow: x = (getWidth() - frameWidth) / 2; break;
        case juce::Slider::NoTextBox:
        case juce::Slider::TextBoxRight:
        default: break;
    }
    drawFrame(g, index, x, y);
}

void SliderContinuous::setValueDisplay(double minimum, double maximum, int numDecimals)
{
    displayMinimum = minimum;
    displayMaximum = maximum;
    decimals = numDecimals;
    showValue = true;
    // Fills in a default area only if none was set, so setValueLabelArea may be called before or
    // after this. The default is as wide as the frame and starts 10 pixels above its bottom edge,
    // so half of its 20 pixels hang below.
    if (labelWidth < 1 || labelHeight < 1)
        setValueLabelArea(0, frameHeight - 10, frameWidth, 20);

    valueLabel.setJustificationType(juce::Justification::centred);
    // The label can lie over the knob; if it took the mouse, showing it would end the hover that
    // keeps it visible.
    valueLabel.setInterceptsMouseClicks(false, false);
    valueLabel.setColour(juce::Label::textColourId, juce::Colours::black);
    valueLabel.setColour(juce::Label::backgroundColourId, juce::Colours::white.withAlpha(0.8f));
    valueLabel.setFont(juce::Font(13.0f));
}

void SliderContinuous::setValueLabelArea(int xOffset, int yOffset, int width, int height)
{
    labelX = xOffset;
    labelY = yOffset;
    labelWidth = width;
    labelHeight = height;
}

// Maps the position onto the display range: at 0.75 on a display of -20 to 20 with one decimal,
// -20 + 40 * 0.75 gives "10.0".
juce::String SliderContinuous::getValueText() const
{
    return juce::String(displayMinimum + (displayMaximum - displayMinimum) * proportion(), decimals);
}

void SliderContinuous::mouseEnter(const juce::MouseEvent& e)
{
    if (showValue)
        if (auto* parent = getParentComponent())
        {
            // As a child of the parent the label can reach beyond the knob's bounds. Its place is
            // worked out again on each entry, in the parent's coordinates, so it follows a knob
            // that has been moved.
            if (valueLabel.getParentComponent() != parent)
                parent->addChildComponent(valueLabel);
            valueLabel.setBounds(getX() + labelX, getY() + labelY, labelWidth, labelHeight);
            valueLabel.setText(getValueText(), juce::dontSendNotification);
            valueLabel.setVisible(true);
            valueLabel.toFront(false);
        }
    SliderCustom::mouseEnter(e);
}

void SliderContinuous::mouseExit(const juce::MouseEvent& e)
{
    // While a button is held the label stays, so a drag that leaves the knob still shows its
    // value; mouseUp then hides it if the pointer is outside.
    if (showValue && ! isMouseButtonDown())
        valueLabel.setVisible(false);
    SliderCustom::mouseExit(e);
}

void SliderContinuous::mouseUp(const juce::MouseEvent& e)
{
    SliderCustom::mouseUp(e);
    if (showValue && ! isMouseOver())
        valueLabel.setVisible(false);
}

void SliderContinuous::valueChanged()
{
    // A hidden label need not be kept up to date, because mouseEnter sets the text before showing
    // it.
    if (showValue && valueLabel.isVisible())
        valueLabel.setText(getValueText(), juce::dontSendNotification);
}

//==============================================================================
void SliderDiscrete::stepDown()
{
    if (getValue() > 0.0)
        setValue(getValue() - 1.0, juce::sendNotificationSync);
}

void SliderDiscrete::paint(juce::Graphics& g)
{
    const double v = getValue();
    // Checked before the cast, since converting NaN or a number too large for int is undefined. A
    // value of 2.7 shows frame 2; one at or past the frame count draws nothing.
    if (! std::isfinite(v) || v < 0.0 || v >= (double) numFrames)
        return;
    drawFrame(g, (int) v, 0, 0);
}

void SwitchDiscrete::paint(juce::Graphics& g)
{
    const double v = getValue();
    if (! std::isfinite(v) || v < 0.0 || v >= (double) numFrames)
        return;
    drawFrame(g, (int) v, 0, 0);
}

void SwitchDiscrete::mouseDown(const juce::MouseEvent& e)
{
    if (isEnabled() && e.mods.isLeftButtonDown())
    {
        const int v = (int) getValue();
        // With three frames the clicks go 0, 1, 2, 0. The wrap is tested against the frame count,
        // not the slider's maximum, so it relies on a range that runs from 0 to numFrames - 1.
        setValue(v == numFrames - 1 ? 0.0 : (double) (v + 1), juce::sendNotificationAsync);
    }
    SliderCustom::mouseDown(e);
}

//==============================================================================
namespace
{
// The built-in two-state picture: 62 x 25 off above 62 x 25 on.
juce::Image builtInSwitchPicture()
{
    juce::Image image(juce::Image::ARGB, 62, 50, true);
    juce::Graphics g(image);
    for (int half = 0; half < 2; ++half)
    {
        // Each half is 25 rows high, matching the cut in cutHalves. The round knob is 17 wide and
        // keeps 2 pixels from the end of its track: from x = 4 when off, from x = 41 when on.
        const juce::Rectangle<float> r(2.0f, 2.0f + 25.0f * (float) half, 58.0f, 21.0f);
        g.setColour(juce::Colour(0xff2a2a2a));
        g.fillRoundedRectangle(r, 10.0f);
        g.setColour(half == 1 ? juce::Colour(0xff40c040) : juce::Colour(0xff707070));
        const float knobX = half == 1 ? r.getRight() - 19.0f : r.getX() + 2.0f;
        g.fillEllipse(knobX, r.getY() + 2.0f, 17.0f, 17.0f);
    }
    return image;
}
} // namespace

SwitchCustom::SwitchCustom()
{
    setSheet(builtInSwitchPicture());
}

SwitchCustom::SwitchCustom(const juce::String& spritePath)
{
    setSheet(EquipImages::load(spritePath));
}

SwitchCustom::SwitchCustom(juce::AudioProcessorValueTreeState& state, const juce::String& id,
                           const juce::String& spritePath)
    : parameterID(id)
{
    if (state.getParameter(id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, id, *this);
    setSheet(EquipImages::load(spritePath));
    reannounce(state, id);
}

SwitchCustom::~SwitchCustom()
{
    attachment.reset();
}

void SwitchCustom::setSheet(const juce::Image& image)
{
    sheet = image;
    std::tie(offPicture, onPicture) = sprites::cutHalves(sheet);
}

void SwitchCustom::enablementChanged()
{
    setAlpha(enabledAlpha(*this));
    juce::ToggleButton::enablementChanged();
}

void SwitchCustom::setNormalisedValue(float normalised)
{
    setToggle(*this, normalised);
}

void SwitchCustom::paintButton(juce::Graphics& g, bool, bool)
{
    const auto& picture = getToggleState() ? onPicture : offPicture;
    if (picture.isValid())
        g.drawImage(picture, getLocalBounds().toFloat());
}

//==============================================================================
TextButtonCustom::TextButtonCustom(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : parameterID(id)
{
    // A TextButton does not change its toggle state on a click by default, and that state is what
    // the attachment and isOn read.
    setClickingTogglesState(true);
    if (state.getParameter(id) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(state, id, *this);
}

TextButtonCustom::~TextButtonCustom()
{
    attachment.reset();
}

void TextButtonCustom::setNormalisedValue(float normalised)
{
    setToggle(*this, normalised);
}

ComboBoxCustom::ComboBoxCustom(juce::AudioProcessorValueTreeState& s, const juce::String& id)
    : state(s), parameterID(id)
{
    attach();
}

ComboBoxCustom::~ComboBoxCustom()
{
    attachment.reset();
}

void ComboBoxCustom::attach()
{
    // The old attachment goes before the new one is made, so two are never bound to the box at
    // once. This makes repeated calls possible, as when the items are added after construction.
    attachment.reset();
    if (state.getParameter(parameterID) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(state, parameterID, *this);
}

float ComboBoxCustom::getNormalisedValue() const
{
    const int items = getNumItems();
    // No selection has index -1 and counts as item 0. Fewer than two items give 0, which also
    // avoids dividing by zero. The third of four items gives 2 / 3.
    return items > 1 ? (float) juce::jmax(0, getSelectedItemIndex()) / (float) (items - 1) : 0.0f;
}

void ComboBoxCustom::setNormalisedValue(float normalised)
{
    const int items = getNumItems();
    // The nearest item is selected: 0.4 with four items is 0.4 * 3 = 1.2, so index 1. An empty box
    // is left alone.
    if (items > 0)
        setSelectedItemIndex(juce::roundToInt(juce::jlimit(0.0f, 1.0f, normalised) * (float) (items - 1)),
                             juce::sendNotificationSync);
}

SliderTextBox::SliderTextBox(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : parameterID(id)
{
    setSliderStyle(juce::Slider::IncDecButtons);
    setTextBoxStyle(juce::Slider::TextBoxAbove, false, 80, 15);
    if (auto* p = state.getParameter(id))
    {
        const auto& range = p->getNormalisableRange();
        setRange(range.start, range.end, range.interval);
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, *this);
    }
    reannounce(state, id);
}

SliderTextBox::~SliderTextBox()
{
    attachment.reset();
}

float SliderTextBox::getNormalisedValue() const
{
    return proportionOf(*this);
}

void SliderTextBox::setNormalisedValue(float normalised)
{
    setProportion(*this, normalised);
}

//==============================================================================
LED::LED(const juce::String& spritePath, int index, bool readsOpacity)
    : sheet(EquipImages::load(spritePath)), meterIndex(index), showsOpacity(readsOpacity)
{
    std::tie(offPicture, onPicture) = sprites::cutHalves(sheet);
}

void LED::setReading(double reading, const meterrules::Rule& rule)
{
    // The rule of the latest reading decides what getShown reports, replacing the choice made in
    // the constructor.
    showsOpacity = rule.kind == meterrules::Kind::opacity;
    if (showsOpacity)
        setAlpha(meterrules::opacityFor(rule, reading)); // repaints only when the stored byte changes
    else
        setOn(meterrules::frameFor(rule, reading, 2) == 1);
}

juce::int64 LED::getShown() const
{
    // JUCE keeps a component's alpha as a byte, so scaling by 255 and rounding gives that byte
    // back.
    if (showsOpacity)
        return juce::roundToInt(getAlpha() * 255.0f);
    return on ? 1 : 0;
}

void LED::setOn(bool shouldBeOn)
{
    if (on == shouldBeOn)
        return;
    on = shouldBeOn;
    repaint();
}

void LED::paint(juce::Graphics& g)
{
    const auto& picture = on ? onPicture : offPicture;
    if (picture.isValid())
        g.drawImageAt(picture, 0, 0);
}

LEDArray::LEDArray(int index, const juce::StringArray& spritePaths)
    : meterIndex(index)
{
    // Paths beyond maxLeds are ignored; the limit equals the number of bits in the value getShown
    // returns.
    for (int i = 0; i < juce::jmin(maxLeds, spritePaths.size()); ++i)
    {
        leds.push_back(std::make_unique<LED>(spritePaths[i]));
        addAndMakeVisible(*leds.back());
    }
}

void LEDArray::setBits(int value)
{
    // The magnitude's bits; LEDs from 32 on stay off.
    const juce::uint32 magnitude = value < 0 ? (juce::uint32) 0 - (juce::uint32) value : (juce::uint32) value;
    for (size_t i = 0; i < leds.size(); ++i)
    {
        // The index is tested first because shifting a 32-bit value by 32 or more is undefined.
        // For -5 the magnitude is 5, binary 101, so LEDs 0 and 2 light.
        const bool on = i < 32 && ((magnitude >> i) & 1u) != 0;
        if (leds[i]->isOn() != on)
            leds[i]->setOn(on);
    }
}

void LEDArray::setReading(double reading, const meterrules::Rule&)
{
    setBits((int) meterrules::maskFor(reading));
}

juce::int64 LEDArray::getShown() const
{
    juce::int64 lit = 0;
    for (size_t i = 0; i < leds.size(); ++i)
        if (leds[i]->isOn())
            lit |= (juce::int64) 1 << i;
    return lit;
}

void LEDArray::resized()
{
    if (leds.empty())
        return;
    // The step stays fractional and only each product is cut to whole pixels, so errors do not add
    // up: three LEDs in a width of 100 start at 0, 33 and 66. Each LED keeps its picture's size,
    // whatever the row's height.
    const float step = (float) getWidth() / (float) leds.size();
    for (size_t i = 0; i < leds.size(); ++i)
        leds[i]->setBounds((int) ((float) i * step), 0, leds[i]->getPictureWidth(), leds[i]->getPictureHeight());
}

//==============================================================================
Indicator::Indicator(int index, const juce::String& spritePath, int n, juce::RangedAudioParameter* follow,
                     bool followInverted)
    : sheet(EquipImages::load(spritePath)), numFrames(juce::jmax(1, n)), meterIndex(index), inverted(followInverted)
{
    frames = sprites::cutFrames(sheet, numFrames);
    if (sheet.isValid())
    {
        frameHeight = sheet.getHeight() / numFrames;
        frameWidth = sheet.getWidth();
        // Only the rows that belong to whole frames are examined, so leftover rows at the bottom
        // of the sheet do not affect the answer.
        framesOpaque = frameHeight > 0 && imageblit::isOpaque(sheet, { 0, 0, frameWidth, frameHeight * numFrames });
    }
    if (follow != nullptr)
    {
        followed = follow;
        followed->addListener(this);
        currentFrame = frameForParameter(inverted ? 1.0f - followed->getValue() : followed->getValue(), numFrames);
    }
}

Indicator::~Indicator()
{
    // Listening stops before the pending update is cancelled; in the other order a late parameter
    // change could queue a new one for an object that is going away.
    if (followed != nullptr)
        followed->removeListener(this);
    cancelPendingUpdate();
}

int Indicator::frameForParameter(float v, int n)
{
    // NaN would pass through jlimit and make the cast to int undefined, so it is turned into 0
    // first. For three frames, 0.5 gives floor(0.5 * 2 + 0.5) = 1, the middle one.
    if (! std::isfinite(v))
        v = 0.0f;
    return juce::jlimit(0, juce::jmax(0, n - 1), (int) std::floor(juce::jlimit(0.0f, 1.0f, v) * (float) (n - 1) + 0.5f));
}

void Indicator::setValue(float x)
{
    setFrame(meterrules::indicatorFrame(x, numFrames));
}

void Indicator::setFrame(int frame)
{
    frame = juce::jlimit(0, numFrames - 1, frame);
    // The exchange stores the new frame and returns the old one in a single atomic step, so a
    // parameter callback on another thread cannot slip in between the comparison and the store.
    if (currentFrame.exchange(frame) != frame)
        repaint();
}

void Indicator::setReading(double reading, const meterrules::Rule& rule)
{
    setFrame(meterrules::frameFor(rule, reading, numFrames));
}

void Indicator::parameterValueChanged(int, float v)
{
    const int frame = frameForParameter(inverted ? 1.0f - v : v, numFrames);
    if (currentFrame.exchange(frame) == frame)
        return;
    // Asks for the message manager without creating one, since this may run on an audio thread.
    // Off the message thread repaint must not be called, so an async update is queued instead;
    // several changes before it runs share one repaint, and paint reads the latest frame.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        repaint();
    else
        triggerAsyncUpdate();
}

void Indicator::resized()
{
    // JUCE does not paint what lies behind an opaque component, so this must be false as soon as
    // the component is larger than its frame. A 50 pixel wide indicator with 40 pixel frames would
    // otherwise leave 10 columns unpainted.
    setOpaque(framesOpaque && getWidth() <= frameWidth && getHeight() <= frameHeight);
}

void Indicator::paint(juce::Graphics& g)
{
    const int frame = currentFrame.load();
    if (juce::isPositiveAndBelow(frame, (int) frames.size()) && frames[(size_t) frame].isValid())
        g.drawImageAt(frames[(size_t) frame], 0, 0);
}
