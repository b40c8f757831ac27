/*
 * Turns level, clip and gain-reduction readings into bars, lines and text on one bent dB scale. A
 * lookup table maps hundredths of a dB to a fraction of the height, which both meters multiply by
 * their own pixel height. setLevel keeps two states from the same reading, a smoothed level for
 * bar and readout and a held peak for the white line; paint then draws from the stored rectangles
 * and positions. resized must have run first, since it sets the bar's column and the zone's
 * height.
 */
#include "BMLevelMeter.h"

#include <cmath>

namespace bmmeters
{
namespace
{
std::array<float, scaleSteps> makeScale()
{
    // Each segment starts at the value the one before it ends on, so the scale has no jumps: key
    // 500 gives 0.5 + 100 * 0.000625 = 0.5625, and key 2400 ends at about 1.
    std::array<float, scaleSteps> s {};
    for (int k = 0; k < scaleSteps; ++k)
    {
        const auto f = (float) k;
        if (k < 400)
            s[(size_t) k] = f * 0.00125f;
        else if (k < 600)
            s[(size_t) k] = 0.5f + (f - 400.0f) * 0.000625f;
        else if (k < 1200)
            s[(size_t) k] = 0.625f + (f - 600.0f) * 0.000416667f;
        else
            s[(size_t) k] = 0.875f + (f - 1200.0f) * 0.000104167f;
    }
    return s;
}
}

float scaleAt(int key) noexcept
{
    static const auto scale = makeScale();
    return scale[(size_t) juce::jlimit(0, scaleSteps - 1, key)];
}
}

namespace
{
const juce::Colour barColour(0x9948ffff);   // cyan brighter by 0.4
const juce::Colour clipColour(0x99ff0000);
const juce::Colour grColour(0x99ffff00);
constexpr int readoutHeight = 20;

// Halves away from zero, as the readings are keyed.
int keyOf(double dB)
{
    return (int) std::round(dB * 100.0);
}
}

BMLevelMeter::BMLevelMeter(bool onRight) : barOnRight(onRight)
{
    readout.setFont(juce::Font(10.0f));
    readout.setJustificationType(juce::Justification::horizontallyCentred);
    readout.setText("---", juce::dontSendNotification);
    readout.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(readout);
    setInterceptsMouseClicks(false, false);
}

int BMLevelMeter::yOf(float level) const
{
    // The level is negated because keys count downwards from 0 dB: -3.5 dB is key 350, fraction
    // 0.4375, so in a zone 200 high starting at 7 the line lands at 94.
    return (int) ((float) barZoneHeight * bmmeters::scaleAt(keyOf(-(double) level)) + (float) barZoneTop);
}

void BMLevelMeter::resized()
{
    const auto x = (float) barX();
    clipRect = { x, 0.0f, 10.0f, 6.0f };
    barRect = { x, 8.0f, 10.0f, 0.0f }; // empty until the next change
    readout.setBounds(0, getHeight() - readoutHeight, getWidth(), readoutHeight);
    barZoneTop = 7;
    barZoneHeight = getHeight() - readoutHeight - 7 - 2;
    peakY = yOf(peakLevel < -24.0f ? -24.0f : peakLevel);
}

void BMLevelMeter::setLevel(float level, float clip)
{
    // A NaN let into smoothedLevel would stay there, since any later step adds to it; the reading
    // is replaced before it can reach the state.
    if (! std::isfinite(level))
        level = floorLevel;
    if (! std::isfinite(clip))
        clip = 0.0f;

    // Rises at once, falls smoothly.
    if (level > smoothedLevel)
        smoothedLevel = level;
    else
        smoothedLevel += (level - smoothedLevel) * releaseCoefficient;

    if (smoothedLevel != displayedLevel)
    {
        displayedLevel = smoothedLevel;
        const auto x = (float) barX();
        if (displayedLevel <= -40.0f)
        {
            barRect = { x, barRect.getY(), 10.0f, 0.0f };
            readout.setText("---", juce::dontSendNotification);
        }
        else
        {
            // Between -40 and -24 dB the readout still shows a number while the bar is empty,
            // because the scale ends at -24 dB.
            if (displayedLevel <= -24.0f)
                barRect = { x, barRect.getY(), 10.0f, 0.0f };
            else if (displayedLevel >= 0.0f)
                barRect = { x, (float) barZoneTop, 10.0f, (float) barZoneHeight };
            else
            {
                const float s = bmmeters::scaleAt((int) std::roundf(-displayedLevel * 100.0f));
                barRect = { x, (float) barZoneHeight * s + (float) barZoneTop, 10.0f, (1.0f - s) * (float) barZoneHeight };
            }
            readout.setText(juce::String::formatted("%02.1f", (double) displayedLevel), juce::dontSendNotification);
        }
        repaint();
    }

    // Peak hold: 20 updates, then 0.1 dB per update, after 40 updates 0.2 dB, down to
    // the bottom of the scale.
    if ((level <= -24.0f && peakLevel == -24.0f) || (level >= 0.0f && peakLevel == 0.0f))
        holdCount = 0;
    else if (level > peakLevel)
    {
        peakLevel = std::min(level, 0.0f);
        holdCount = 0;
        peakY = yOf(peakLevel);
        repaint();
    }
    else
    {
        // Counted in updates: a peak of -6 dB stays for 20, loses 0.1 dB on each of the next 20
        // down to -8 dB, then 0.2 dB at a time.
        ++holdCount;
        if (holdCount > 40)
            peakLevel -= 0.2f;
        else if (holdCount > 20)
            peakLevel -= 0.1f;
        // Clamping gives exactly -24.0f, as std::min gives exactly 0.0f above, so the equality
        // tests that open this chain can recognise a resting peak.
        peakLevel = std::max(peakLevel, -24.0f);
        peakY = yOf(peakLevel);
        repaint();
    }

    if (clip != clipValue)
    {
        clipValue = clip;
        repaint();
    }
}

void BMLevelMeter::setMarker(float inputGain)
{
    markerKey = keyOf((double) inputGain + 3.0);
    repaint();
}

void BMLevelMeter::paint(juce::Graphics& g)
{
    g.setColour(barColour);
    g.fillRect(barRect);
    g.setColour(clipValue == 1.0f ? clipColour : juce::Colours::transparentBlack);
    g.fillRect(clipRect);
    const auto x = (float) barX();
    if (peakY > 0)
    {
        g.setColour(juce::Colours::white);
        g.drawLine(x, (float) peakY, x + 10.0f, (float) peakY, 2.0f);
    }
    // Keys below 30, an input gain under about -2.7 dB, draw no marker. The position is worked out
    // here, not in setMarker, so it follows a resize.
    if (markerKey >= 30)
    {
        markerY = (int) ((float) barZoneHeight * bmmeters::scaleAt(markerKey) + (float) barZoneTop);
        g.setColour(juce::Colour(0xffffff00));
        g.drawLine(x, (float) markerY, x + 10.0f, (float) markerY, 2.0f);
    }
}

BMGainReductionMeter::BMGainReductionMeter(bool onRight) : barOnRight(onRight)
{
    setInterceptsMouseClicks(false, false);
}

void BMGainReductionMeter::resized()
{
    barRect = { barOnRight ? 15.0f : 5.0f, 0.0f, 10.0f, 0.0f };
}

void BMGainReductionMeter::setGainReduction(float dB)
{
    if (dB == gainReduction)
        return;
    gainReduction = dB;
    float height = 0.0f;
    // 2 dB is key 200, fraction 0.25, so the bar covers the top quarter.
    if (dB >= 24.0f)
        height = (float) getHeight();
    else if (dB > 0.0f)
        height = (float) getHeight() * bmmeters::scaleAt((int) std::roundf(dB * 100.0f));
    barRect = barRect.withHeight(height);
    repaint();
}

void BMGainReductionMeter::paint(juce::Graphics& g)
{
    g.setColour(grColour);
    g.fillRect(barRect);
}
