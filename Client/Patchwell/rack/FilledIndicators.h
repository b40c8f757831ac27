#pragma once
// Meters drawn with plain fills, no images: a row of segments lit by a bit mask, one
// lamp whose alpha follows a reading, one lamp whose colour is a reading. Each carries
// the meter index its panel reads for it; the panel stores the converted value and
// repaints. The layout and style records belong to the panel and outlive the lamps.
// Each is a MeterWidget (PanelWidgets.h).
#include "PanelWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

struct FillBitMapLayout
{
    int count = 1;          // 1..32 segments
    int shape = 0;          // 1: rounded (corner half the segment height)
    int segmentWidth = 1, segmentHeight = 1;
    int x = 0, y = 0;       // first segment
    float step = 1.0f;      // between neighbouring segments' origins
    bool horizontal = false;
    bool ascending = true;  // segment i shows bit i (else bit count - 1 - i)
    juce::Colour offColour;
    std::vector<juce::Colour> onColours; // one per bit index
};

class FillBitMapIndicator : public juce::Component, public MeterWidget
{
public:
    FillBitMapIndicator(int meterIndex, const FillBitMapLayout* layout);
    int getMeterIndex() const noexcept override { return meterIndex; }
    // The reading's mask (the rule is not used).
    void setReading(double reading, const meterrules::Rule&) override { setMask(meterrules::maskFor(reading)); }
    juce::int64 getShown() const override { return mask; }
    juce::Component& getComponent() override { return *this; }
    // Stores the mask; true (and repaints) when it changed.
    bool setMask(juce::uint32 newMask);
    juce::uint32 getMask() const noexcept { return mask; }
    const std::vector<juce::Rectangle<int>>& getSegments() const noexcept { return segments; }
    void paint(juce::Graphics& g) override;

private:
    const int meterIndex;
    juce::uint32 mask = 0;
    const FillBitMapLayout* layout;
    std::vector<juce::Rectangle<int>> segments;
};

struct FillLEDStyle
{
    int shape = 0;  // 1: rounded (corner half the height)
    int width = 1, height = 1;
    juce::Colour colour;
};

class FillLEDIndicator : public juce::Component, public MeterWidget
{
public:
    FillLEDIndicator(int meterIndex, const FillLEDStyle* style);
    int getMeterIndex() const noexcept override { return meterIndex; }
    // The alpha the rule gives.
    void setReading(double reading, const meterrules::Rule& rule) override { setAlphaByte(meterrules::alphaFor(rule, reading)); }
    juce::int64 getShown() const override { return alpha; }
    juce::Component& getComponent() override { return *this; }
    // Stores the alpha; true (and repaints) when it changed.
    bool setAlphaByte(juce::uint8 newAlpha);
    juce::uint8 getAlphaByte() const noexcept { return alpha; }
    void setLampColour(juce::Colour c) { colour = c; repaint(); }
    void paint(juce::Graphics& g) override;

private:
    const int meterIndex;
    const FillLEDStyle* style;
    juce::Rectangle<int> area;
    juce::Colour colour;
    juce::uint8 alpha = 0;
};

class RGBIndicator : public juce::Component, public MeterWidget
{
public:
    RGBIndicator(int meterIndex, int width, int height);
    int getMeterIndex() const noexcept override { return meterIndex; }
    // The colour the rule gives: rgb and redfloor their colour; colour3 off (transparent),
    // green or red for its frames 0, 1 and 2.
    void setReading(double reading, const meterrules::Rule& rule) override;
    static juce::Colour colourFor(const meterrules::Rule& rule, double reading) noexcept;
    juce::int64 getShown() const override { return (juce::int64) (colour.getARGB() & 0xffffffu); }
    juce::Component& getComponent() override { return *this; }
    bool setLampColour(juce::Colour c);
    juce::Colour getLampColour() const noexcept { return colour; }
    void paint(juce::Graphics& g) override;

private:
    const int meterIndex;
    const int width, height;
    juce::Colour colour { 0x00000000 };
};
