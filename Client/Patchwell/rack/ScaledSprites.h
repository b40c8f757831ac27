#pragma once
// The double-resolution widgets: sheets whose path holds "@2x" are drawn at half size.
// A LayeredKnob is composed of the frames of one sheet drawn as layers, some turning
// with the knob about a pivot. Message thread only.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

struct SpriteSheet
{
    SpriteSheet() = default;
    SpriteSheet(const juce::String& path, int requestedFrames);

    int frameCount = 1;
    float scale = 1.0f;
    std::vector<juce::Image> frames;

    // A frame's size divided by the scale, rounded to nearest (halves to even).
    juce::Rectangle<int> naturalSize(int frame = 0) const;
    // Draws frame index (nothing outside the frames) scaled by 1/scale, then the
    // transform; sets high resampling quality and the opacity on the context.
    void drawFrame(juce::Graphics& g, int index, const juce::AffineTransform& transform, float opacity) const;
};

struct LayeredKnobSpec
{
    struct Layer
    {
        bool rotates = false;
        float x = 0.0f, y = 0.0f;
    };

    juce::String sheetPath;
    std::vector<Layer> layers;
    float pivotX = 0.0f, pivotY = 0.0f;
    float minAngle = -150.0f, maxAngle = 150.0f;
    std::vector<float> angleTable;
};

class LayeredKnob : public juce::Slider
{
public:
    LayeredKnob(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const LayeredKnobSpec& spec);
    ~LayeredKnob() override;

    // The angle in degrees the turning layers are drawn at for the current value.
    float currentAngle() const;
    void placeAt(int x, int y);
    const SpriteSheet& getSheet() const noexcept { return sheet; }
    void paint(juce::Graphics& g) override;

    // Called after every value change (SSL_BCC's VCA lamp follows its drive knob).
    std::function<void()> onValueChange;
    void valueChanged() override;

protected:
    void enablementChanged() override;

private:
    LayeredKnobSpec spec;
    SpriteSheet sheet;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

class SpriteToggle : public juce::ToggleButton
{
public:
    SpriteToggle(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& sheetPath);
    ~SpriteToggle() override;
    void placeAt(int x, int y);
    void paintButton(juce::Graphics& g, bool, bool) override;

protected:
    void enablementChanged() override;

private:
    SpriteSheet sheet;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
};

// A multi-position selector: dragging turns it like a rotary slider, a plain click
// steps it round (from the last position back to the first).
class SpriteSelector : public juce::Slider
{
public:
    SpriteSelector(juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                   const juce::String& sheetPath, int frames);
    ~SpriteSelector() override;

    void setDrawScale(float s) { drawScale = s; repaint(); }
    void setMargin(int m) { margin = m; }
    // Centres the enlarged picture on where frame 0 would lie at 1:1 with its corner
    // at (x, y), with the margin around it.
    void placeAround(int x, int y);
    int shownFrame() const;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

protected:
    void enablementChanged() override;

private:
    SpriteSheet sheet;
    float drawScale = 1.0f;
    int margin = 0;
    double valueAtMouseDown = 0.0;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

class SpriteLED : public juce::Component
{
public:
    SpriteLED(int meterIndex, const juce::String& sheetPath);
    // Clamped to 0..1; repaints only for a change of more than 0.01.
    void setLevel(float level);
    float getLevel() const noexcept { return level; }
    int getMeterIndex() const noexcept { return meterIndex; }
    void placeAt(int x, int y);
    void paint(juce::Graphics& g) override;

private:
    const int meterIndex;
    SpriteSheet sheet;
    float level = 0.0f;
};

class SpriteMeter : public juce::Component
{
public:
    SpriteMeter(int meterIndex, const juce::String& sheetPath, int frames);
    void setFrame(int frame);
    int getFrame() const noexcept { return currentFrame; }
    int getFrameCount() const noexcept { return sheet.frameCount; }
    int getMeterIndex() const noexcept { return meterIndex; }
    void placeAt(int x, int y);
    void paint(juce::Graphics& g) override;

private:
    const int meterIndex;
    SpriteSheet sheet;
    int currentFrame = 0;
};
