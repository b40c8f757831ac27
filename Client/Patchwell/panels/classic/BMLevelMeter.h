#pragma once
// The limiter's drawn meters (BM_LIM2): a level meter with a peak-hold line, a clip lamp,
// a threshold marker and a numeric readout, and a gain-reduction bar that hangs from the
// top. Both place a value on one scale of 2,401 steps of 0.01 dB from 0 to -24 dB:
// 0 to -4 dB fill the top half, -4 to -6 dB the next eighth, -6 to -12 dB the next
// quarter and -12 to -24 dB the last eighth. They repaint only when what they show
// changes. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace bmmeters
{
constexpr int scaleSteps = 2401;
// The fraction of the scale's height, from its top, of key k (hundredths of a dB below
// 0 dB); keys outside 0..2400 are held at the ends.
float scaleAt(int key) noexcept;
}

class BMLevelMeter : public juce::Component
{
public:
    explicit BMLevelMeter(bool barOnRight);

    // A reading every 30 ms: level in dB, clip value (1 lights the clip lamp).
    void setLevel(float level, float clip);
    // The threshold marker at the scale position of -(gain + 3) dB.
    void setMarker(float inputGain);

    void paint(juce::Graphics& g) override;
    void resized() override;

    float getDisplayedLevel() const noexcept { return displayedLevel; }
    float getPeakLevel() const noexcept { return peakLevel; }
    int getPeakY() const noexcept { return peakY; }
    int getMarkerKey() const noexcept { return markerKey; }
    juce::Rectangle<float> getBar() const noexcept { return barRect; }
    int getBarZoneTop() const noexcept { return barZoneTop; }
    int getBarZoneHeight() const noexcept { return barZoneHeight; }
    bool isClipLit() const noexcept { return clipValue == 1.0f; }
    juce::String getReadout() const { return readout.getText(); }

    // Silence: where the meter starts and what it reads before the first reading.
    static constexpr float floorLevel = -60.0f;

private:
    int yOf(float level) const;
    int barX() const noexcept { return barOnRight ? 15 : 5; }

    float displayedLevel = -24.0f;
    float peakLevel = -23.9f;
    int holdCount = 0;
    const float releaseCoefficient = 0.0328158f;
    float smoothedLevel = floorLevel;
    float clipValue = 0.0f;
    const bool barOnRight;
    int barZoneTop = 7, barZoneHeight = 0;
    juce::Rectangle<float> clipRect, barRect;
    int peakY = 0;
    int markerY = 0, markerKey = 0;
    juce::Label readout;
};

class BMGainReductionMeter : public juce::Component
{
public:
    explicit BMGainReductionMeter(bool barOnRight);

    // Gain reduction in dB (positive): the bar reaches down to where the level meters
    // show -x dB; none at 0 or below, the whole height from 24 dB.
    void setGainReduction(float dB);

    void paint(juce::Graphics& g) override;
    void resized() override;

    float getGainReduction() const noexcept { return gainReduction; }
    juce::Rectangle<float> getBar() const noexcept { return barRect; }

private:
    const bool barOnRight;
    float gainReduction = 0.0f;
    juce::Rectangle<float> barRect;
};
