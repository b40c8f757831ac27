#pragma once
// The sprite widgets of the equipment panels. A sprite sheet holds N frames of equal
// height stacked from top (lowest position) to bottom; frames are clipped views of the
// cached sheet, cut once. These widgets draw frames 1:1 (the double-resolution set is
// in ScaledSprites.h). Control widgets bind to their host parameter through the value
// tree's attachments; the display widgets (Indicator, LED, LEDArray) show what the
// panel gives them. A missing sheet gives empty frames: nothing is drawn, size 0 by 0.
//
// All of it runs on the message thread, except Indicator's parameter callback, which
// comes on the thread that changed the parameter: it stores the frame (atomic) and has
// the repaint done on the message thread.
//
// Every bound widget here is a BoundControl and every meter a MeterWidget
// (PanelWidgets.h); the LED is neither (the panel or a follow row sets it).
#include "PanelWidgets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace sprites
{
// Cuts a sheet into n frames of (sheet width) x (sheet height / n).
std::vector<juce::Image> cutFrames(const juce::Image& sheet, int n);
// Top half (off) and bottom half (on) of a two-state picture.
std::pair<juce::Image, juce::Image> cutHalves(const juce::Image& sheet);
}

//==============================================================================
class SliderCustom : public juce::Slider, public BoundControl
{
public:
    SliderCustom(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                 const juce::String& spritePath, int numFrames);
    ~SliderCustom() override;

    virtual int getFrameWidth() const { return frameWidth; }
    virtual int getFrameHeight() const { return frameHeight; }
    int getNumFrames() const noexcept { return numFrames; }
    const juce::String& getParameterID() const noexcept override { return parameterID; }
    const std::vector<juce::Image>& getFrames() const noexcept { return frames; }

    float getNormalisedValue() const override;
    void setNormalisedValue(float normalised) override;
    bool isOn() const override;
    juce::Component& getComponent() override { return *this; }

protected:
    void enablementChanged() override;
    void drawFrame(juce::Graphics& g, int index, int x, int y) const;

    const juce::String parameterID;
    juce::Image sheet;
    int frameHeight = 0, frameWidth = 0;
    bool framesOpaque = false;
    const int numFrames;
    std::vector<juce::Image> frames;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

// A continuous knob: frame round(p * (N - 1)) of its position p in the range; an
// optional value label shows the position on a display range while the mouse is over it.
class SliderContinuous : public SliderCustom
{
public:
    using SliderCustom::SliderCustom;
    ~SliderContinuous() override;

    void setValueDisplay(double displayMinimum, double displayMaximum, int decimals);
    void setValueLabelArea(int xOffset, int yOffset, int width, int height);
    int getShownFrame() const;
    juce::String getValueText() const;
    juce::Label& getValueLabel() noexcept { return valueLabel; }

    void paint(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void valueChanged() override;

private:
    double proportion() const;

    bool showValue = false;
    double displayMinimum = 0.0, displayMaximum = 1.0;
    int decimals = 1;
    int labelX = 0, labelY = 0, labelWidth = 0, labelHeight = 0;
    juce::Label valueLabel;
};

// A stepped knob: the frame is the integer part of the value (a step number).
class SliderDiscrete : public SliderCustom
{
public:
    using SliderCustom::SliderCustom;
    void stepDown();
    void paint(juce::Graphics& g) override;
};

// A multi-position switch: a left click advances one position, the last back to 0;
// dragging does nothing.
class SwitchDiscrete : public SliderCustom
{
public:
    using SliderCustom::SliderCustom;
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent&) override {}
};

//==============================================================================
// A two-state switch: the top half of its picture when off, the bottom half when on,
// stretched over the button.
class SwitchCustom : public juce::ToggleButton, public BoundControl
{
public:
    SwitchCustom();                                  // a built-in picture, no parameter
    explicit SwitchCustom(const juce::String& spritePath); // no parameter
    SwitchCustom(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                 const juce::String& spritePath);
    ~SwitchCustom() override;

    const juce::String& getParameterID() const noexcept override { return parameterID; }
    float getNormalisedValue() const override { return getToggleState() ? 1.0f : 0.0f; }
    void setNormalisedValue(float normalised) override;
    bool isOn() const override { return getToggleState(); }
    juce::Component& getComponent() override { return *this; }
    int getPictureWidth() const { return sheet.getWidth(); }
    int getPictureHeight() const { return sheet.getHeight() / 2; }
    void swapPictures() { std::swap(onPicture, offPicture); repaint(); }

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

protected:
    void enablementChanged() override;

private:
    void setSheet(const juce::Image& image);

    const juce::String parameterID;
    juce::Image sheet, onPicture, offPicture;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
};

class TextButtonCustom : public juce::TextButton, public BoundControl
{
public:
    TextButtonCustom(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);
    ~TextButtonCustom() override;
    const juce::String& getParameterID() const noexcept override { return parameterID; }
    float getNormalisedValue() const override { return getToggleState() ? 1.0f : 0.0f; }
    void setNormalisedValue(float normalised) override;
    bool isOn() const override { return getToggleState(); }
    juce::Component& getComponent() override { return *this; }

private:
    const juce::String parameterID;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
};

// Item i (0 first) stands for the normalised value i / (items - 1), as its attachment
// maps them.
class ComboBoxCustom : public juce::ComboBox, public BoundControl
{
public:
    ComboBoxCustom(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);
    ~ComboBoxCustom() override;
    const juce::String& getParameterID() const noexcept override { return parameterID; }
    float getNormalisedValue() const override;
    void setNormalisedValue(float normalised) override;
    bool isOn() const override { return getSelectedItemIndex() > 0; }
    juce::Component& getComponent() override { return *this; }
    // Makes the binding after the owner added the items (the attachment reads the
    // item count when it binds).
    void attach();

private:
    juce::AudioProcessorValueTreeState& state;
    const juce::String parameterID;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
};

// A number field with increment and decrement buttons.
class SliderTextBox : public juce::Slider, public BoundControl
{
public:
    SliderTextBox(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);
    ~SliderTextBox() override;
    const juce::String& getParameterID() const noexcept override { return parameterID; }
    float getNormalisedValue() const override;
    void setNormalisedValue(float normalised) override;
    bool isOn() const override { return getValue() > getMinimum(); }
    juce::Component& getComponent() override { return *this; }

private:
    const juce::String parameterID;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

//==============================================================================
// A two-frame lamp image (off above, on below). With a meter index (0 or more) it also
// shows a reading: the opacity rule sets its opacity (the lit state stays), any other
// rule lights it when the rule gives frame 1 of its two frames (readsOpacity: which of
// the two it shows from the start).
class LED : public juce::Component, public MeterWidget
{
public:
    explicit LED(const juce::String& spritePath, int meterIndex = -1, bool readsOpacity = false);
    void setOn(bool shouldBeOn);
    bool isOn() const noexcept { return on; }
    int getMeterIndex() const noexcept override { return meterIndex; }
    void setReading(double reading, const meterrules::Rule& rule) override;
    // The opacity as a byte (0..255) after an opacity reading, else 1 while lit, 0 when off.
    juce::int64 getShown() const override;
    juce::Component& getComponent() override { return *this; }
    int getPictureWidth() const { return sheet.getWidth(); }
    int getPictureHeight() const { return sheet.getHeight() / 2; }
    void paint(juce::Graphics& g) override;

private:
    juce::Image sheet, offPicture, onPicture;
    const int meterIndex;
    bool on = false;
    bool showsOpacity = false;
};

// A row of LEDs; bit i of the value lights LED i.
class LEDArray : public juce::Component, public MeterWidget
{
public:
    static constexpr int maxLeds = 64;

    LEDArray(int meterIndex, const juce::StringArray& spritePaths);
    void setBits(int value);
    int getMeterIndex() const noexcept override { return meterIndex; }
    // The reading's mask (the rule is not used).
    void setReading(double reading, const meterrules::Rule& rule) override;
    juce::int64 getShown() const override;
    juce::Component& getComponent() override { return *this; }
    int getNumLeds() const noexcept { return (int) leds.size(); }
    LED& getLed(int i) { return *leds[(size_t) i]; }
    void resized() override;

private:
    const int meterIndex;
    bool vertical = false, forward = true;
    std::vector<std::unique_ptr<LED>> leds;
};

// A frame display for meters, needles and lamps; may follow a parameter.
class Indicator : public juce::Component,
                  public MeterWidget,
                  private juce::AudioProcessorParameter::Listener,
                  private juce::AsyncUpdater
{
public:
    Indicator(int meterIndex, const juce::String& spritePath, int numFrames,
              juce::RangedAudioParameter* follow = nullptr, bool followInverted = false);
    ~Indicator() override;

    // x in 0..1: frame round(x * (N - 1)), halves away from zero; repaints on a change.
    void setValue(float x);
    // Shows a frame directly (kept within the frames); repaints on a change.
    void setFrame(int frame);
    int getFrame() const noexcept { return currentFrame.load(); }
    int getNumFrames() const noexcept { return numFrames; }
    int getMeterIndex() const noexcept override { return meterIndex; }
    // The frame the rule gives for the reading on this indicator's frames.
    void setReading(double reading, const meterrules::Rule& rule) override;
    juce::int64 getShown() const override { return getFrame(); }
    juce::Component& getComponent() override { return *this; }
    int getFrameWidth() const noexcept { return frameWidth; }
    int getFrameHeight() const noexcept { return frameHeight; }
    // The frame for a followed parameter's normalised value: round(v * (N - 1)), so
    // a three-position switch shows the middle frame in its middle position.
    static int frameForParameter(float normalised, int numFrames);

    void paint(juce::Graphics& g) override;
    // Opaque while it lies within a frame and its frames have no transparent pixel: a
    // repaint of the indicator then paints the frame alone.
    void resized() override;

private:
    void parameterValueChanged(int, float newValue) override;
    void parameterGestureChanged(int, bool) override {}
    void handleAsyncUpdate() override { repaint(); }

    juce::Image sheet;
    int frameHeight = 0, frameWidth = 0;
    bool framesOpaque = false;
    const int numFrames;
    std::atomic<int> currentFrame { 0 };
    const int meterIndex;
    std::vector<juce::Image> frames;
    juce::RangedAudioParameter* followed = nullptr;
    const bool inverted;
};
