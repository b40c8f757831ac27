/*
 * Turns mouse movement into whole steps of the active function's sliders. Drag and wheel each keep
 * their own running state, turn the cap through rotateBy and hand a step of one to stepValue,
 * which sets the sliders and reports the text. The cap angle is decoration and is never derived
 * from a value. A press without a drag ends in mouseUp, which runs onClick or moves to the next
 * function.
 */
#include "HGQKnob.h"

#include "EquipImages.h"

#include <cmath>

const std::array<const char*, 4>& HGQKnob::imagePaths()
{
    // Order matters: paint draws them from first to last and turns index 2.
    static constexpr std::array<const char*, 4> paths { "BB_HGQ/1_knob_base.png", "BB_HGQ/2_knob_top_shadow.png",
                                                        "BB_HGQ/3_knob_top.png", "BB_HGQ/4_knob_top_highlight.png" };
    return paths;
}

HGQKnob::HGQKnob(int ledCount, float startDegrees, float endDegrees)
    : ring(ledCount, startDegrees, endDegrees)
{
    for (size_t i = 0; i < knobImages.size(); ++i)
        knobImages[i] = EquipImages::load(imagePaths()[i]);
    addAndMakeVisible(ring);
}

HGQKnob::~HGQKnob()
{
    functions.clear();
}

void HGQKnob::addFunction(std::vector<juce::Slider*> sliders, const juce::String& tooltip,
                          std::function<juce::String()> valueText)
{
    functions.push_back({ std::move(sliders), tooltip, std::move(valueText) });
    // Function 0 is active from the start, so its tooltip applies at once; the others wait for a
    // click.
    if (functions.size() == 1)
        setTooltip(tooltip);
}

void HGQKnob::stepValue(int delta)
{
    // mouseDrag calls this on each movement, often with 0; leaving here keeps such calls from
    // reporting a text.
    if (functions.empty() || delta == 0)
        return;
    const auto& function = functions[(size_t) currentFunction];
    for (auto* slider : function.sliders)
    {
        // Each slider is limited on its own, so ganged sliders that differ close up at the end of
        // the range: 15 and 16 with a maximum of 16 both become 16.
        const double next = juce::jlimit(slider->getMinimum(), slider->getMaximum(), slider->getValue() + (double) delta);
        // Synchronous, so listeners have finished before the text is read below.
        slider->setValue(next, juce::sendNotificationSync);
    }
    if (onValueShown && function.valueText)
    {
        const auto text = function.valueText();
        onValueShown(*this, text);
    }
}

void HGQKnob::rotateBy(float degrees)
{
    capAngle = std::fmod(capAngle + degrees, 360.0f);
    repaint();
}

void HGQKnob::paint(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const float w = (float) juce::jmax(getWidth() - 2 * margin, 0);
    const float h = (float) juce::jmax(getHeight() - 2 * margin, 0);
    for (size_t i = 0; i < knobImages.size(); ++i)
    {
        const auto& image = knobImages[i];
        // A picture that failed to load is left out, which also avoids dividing by a zero size
        // below.
        if (! image.isValid())
            continue;
        const float iw = (float) image.getWidth(), ih = (float) image.getHeight();
        juce::AffineTransform t;
        // Rotation comes before scaling because the centre is given in the picture's own pixels.
        if (i == 2) // the cap turns about its own centre
            t = juce::AffineTransform::rotation(capAngle * LEDArc::degreesToRadians, iw / 2.0f, ih / 2.0f);
        t = t.scaled(w / iw, h / ih).translated((float) margin, (float) margin);
        if (! g.getClipBounds().isEmpty())
            g.drawImageTransformed(image, t);
    }
}

void HGQKnob::resized()
{
    ring.setBounds(getLocalBounds());
}

void HGQKnob::mouseDown(const juce::MouseEvent&)
{
    lastDragStep = 0;
    lastDragDelta = 0;
}

void HGQKnob::mouseDrag(const juce::MouseEvent& e)
{
    const int dx = juce::roundToInt(e.position.x - e.mouseDownPosition.x);
    const int dy = juce::roundToInt(e.position.y - e.mouseDownPosition.y);
    // Total travel since the press, with up and right positive: 20 right and 10 up give 30.
    const int d = dx - dy;
    rotateBy((float) (d - lastDragDelta) * degreesPerPixel);
    lastDragDelta = d;
    // Division truncates toward zero, so -9 to 9 is all step 0 and the first step takes 10 pixels
    // either way.
    const int s = d / pixelsPerStep;
    // A jump from 0 to 35 pixels moves one step, not three; the surplus is dropped because
    // lastDragStep becomes 3.
    const int delta = juce::jlimit(-1, 1, s - lastDragStep);
    stepValue(delta);
    lastDragStep = s;
}

void HGQKnob::mouseUp(const juce::MouseEvent& e)
{
    if (e.mouseWasDraggedSinceMouseDown() || ! isEnabled())
        return;
    if (onClick)
    {
        onClick();
        return;
    }
    if (functions.size() < 2)
        return;
    currentFunction = (currentFunction + 1) % (int) functions.size();
    setTooltip(functions[(size_t) currentFunction].tooltip);
    if (onFunctionChanged)
        onFunctionChanged(currentFunction);
}

void HGQKnob::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const float m = wheel.isReversed ? -wheel.deltaY : wheel.deltaY;
    if (m == 0.0f)
        return;
    // A change of direction discards the movement collected so far.
    if ((m > 0.0f) != (wheelAccumulator > 0.0f))
        wheelAccumulator = 0.0f;
    wheelAccumulator += m;
    // Small movements add up: three of 0.04 reach 0.12 and step once. A single large one also
    // steps once, as the remainder is cleared.
    if (std::abs(wheelAccumulator) < wheelThreshold)
        return;
    const int direction = wheelAccumulator > 0.0f ? 1 : -1;
    wheelAccumulator = 0.0f;
    rotateBy(degreesPerWheelStep * (float) direction);
    stepValue(direction);
}
