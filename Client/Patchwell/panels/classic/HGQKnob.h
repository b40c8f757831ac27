#pragma once
// HGQKnob: an endless knob of the BB_HGQ panel, drawn from four layered pictures (base,
// shadow, a cap that turns freely, highlight) inside its LED ring. It owns no parameter:
// it steps hidden stepped sliders that are bound to parameters, and it can hold several
// alternate functions (each a set of sliders that one step moves together) between
// which a click switches. A drag steps once per 10 pixels of (right minus down), the
// wheel once per movement of at least 0.1 in one direction; the cap turns with both.
// Every step reports the active function's value text (onValueShown). What the ring
// shows is the owner's business.
//
// Callbacks are set by the owner after construction; an empty one is skipped. Message
// thread only.
#include "LEDArc.h"

#include <array>
#include <functional>
#include <vector>

class HGQKnob : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct KnobFunction
    {
        std::vector<juce::Slider*> sliders; // not owned
        juce::String tooltip;
        std::function<juce::String()> valueText;
    };

    static constexpr int size = 50;        // every knob of the panel is this wide and high
    static constexpr int margin = 4;       // where the LEDs sit around the pictures
    static constexpr int pixelsPerStep = 10;
    static constexpr float degreesPerPixel = 2.0f;
    static constexpr float degreesPerWheelStep = 5.0f;
    static constexpr float wheelThreshold = 0.1f;

    // The four layers, in drawing order (paths below the equipment image folder).
    static const std::array<const char*, 4>& imagePaths();

    HGQKnob(int ledCount, float startDegrees, float endDegrees);
    ~HGQKnob() override;

    void addFunction(std::vector<juce::Slider*> sliders, const juce::String& tooltip,
                     std::function<juce::String()> valueText);
    // Moves every slider of the active function by delta (-1, 0 or +1) within its range,
    // each with synchronous notification, then reports the function's value text.
    void stepValue(int delta);
    void rotateBy(float degrees);

    int getCurrentFunction() const noexcept { return currentFunction; }
    int getNumFunctions() const noexcept { return (int) functions.size(); }
    const KnobFunction& getFunction(int i) const { return functions.at((size_t) i); }
    float getCapAngle() const noexcept { return capAngle; }
    const std::array<juce::Image, 4>& getImages() const noexcept { return knobImages; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    std::function<void()> onClick;
    std::function<void(int)> onFunctionChanged;
    std::function<void(HGQKnob&, const juce::String&)> onValueShown;

    LEDArc ring;

private:
    std::array<juce::Image, 4> knobImages;
    float capAngle = 0.0f;
    std::vector<KnobFunction> functions;
    int currentFunction = 0;
    int lastDragStep = 0;
    int lastDragDelta = 0;
    float wheelAccumulator = 0.0f;

    JUCE_DECLARE_NON_COPYABLE(HGQKnob)
};
