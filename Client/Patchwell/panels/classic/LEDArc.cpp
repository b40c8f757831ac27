/*
 * Turns the marker fields and the blink phase into LED colours and draws them. flagsOf decides
 * which colours light an LED, and both paint and ledColour go through it, so the reported colour
 * is the drawn one. flash and timerCallback just move the phase and ask for a repaint.
 */
#include "LEDArc.h"

#include <cmath>

namespace
{
juce::Colour colourOf(bool blue, bool red)
{
    return juce::Colour(blue && red ? LEDArc::bothColour : blue ? LEDArc::blueColour : red ? LEDArc::redColour : LEDArc::unlitColour);
}
}

LEDArc::LEDArc(int count, float startDegrees, float endDegrees)
    : ledCount(count), startAngle(startDegrees * degreesToRadians), endAngle(endDegrees * degreesToRadians)
{
    setInterceptsMouseClicks(false, false);
}

LEDArc::~LEDArc()
{
    stopTimer();
}

void LEDArc::flash(int colour)
{
    flashColour = colour;
    flashTicks = flashLength;
    flashLit = true;
    startTimer(flashPeriodMs);
    repaint();
}

// A flash starts lit with 6 ticks left; the ticks leave 5 dark, 4 lit, 3 dark, 2 lit, 1 dark, and
// at 0 the timer stops and the markers return.
void LEDArc::timerCallback()
{
    --flashTicks;
    if (flashTicks <= 0)
        stopTimer();
    flashLit = flashTicks > 0 && ! flashLit;
    repaint();
}

void LEDArc::flagsOf(int i, bool& blue, bool& red) const
{
    // A running flash wins over allOff, so a blanked ring still blinks.
    if (isTimerRunning())
    {
        blue = flashLit && flashColour != flashRed;
        red = flashLit && flashColour != flashBlue;
        return;
    }
    if (allOff)
    {
        blue = red = false;
        return;
    }
    // A negative index lights nothing. With index 3, fill lights LEDs 0 to 3, otherwise LED 3
    // alone.
    blue = blueShown && blueIndex >= 0 && (blueFill ? i <= blueIndex : i == blueIndex);
    red = redShown && redIndex >= 0 && (redFill ? i <= redIndex : i == redIndex);
}

juce::Colour LEDArc::ledColour(int index) const
{
    bool blue = false, red = false;
    flagsOf(index, blue, red);
    return colourOf(blue, red);
}

juce::Point<float> LEDArc::ledCentre(int i) const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float r = juce::jmin(w, h) / 2.0f - 3.0f;
    // One LED sits at startAngle, which avoids a division by zero.
    const float a = ledCount == 1 ? startAngle
                                  : startAngle + (endAngle - startAngle) * (float) i / (float) (ledCount - 1);
    return { w / 2.0f + r * std::sin(a), h / 2.0f - r * std::cos(a) };
}

void LEDArc::paint(juce::Graphics& g)
{
    for (int i = 0; i < ledCount; ++i)
    {
        bool blue = false, red = false;
        flagsOf(i, blue, red);
        const auto colour = colourOf(blue, red);
        const auto c = ledCentre(i);
        if (blue || red)
        {
            g.setColour(colour.withAlpha((juce::uint8) 0x59));
            g.fillEllipse(c.x - 3.6f, c.y - 3.6f, 7.2f, 7.2f);
        }
        g.setColour(colour);
        g.fillEllipse(c.x - 2.0f, c.y - 2.0f, 4.0f, 4.0f);
    }
}
