#pragma once
// LEDArc: the ring of small round LEDs around a BB_HGQ knob. It shows two markers, a
// blue one and a red one, each on one LED or as a bar from LED 0 up to its LED; an LED
// both markers light is drawn purple. Its owner (a band or a stepped knob) writes the
// marker fields and repaints the ring; the ring itself only draws them and runs the
// blink of a flash (three lit phases of 120 ms with dark ones between), during which
// the markers are not shown. It never takes a click: the knob below it does.
//
// Angles are radians, 0 at 12 o'clock, growing clockwise. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

class LEDArc : public juce::Component, private juce::Timer
{
public:
    enum FlashColour
    {
        flashBlue = 0,
        flashRed = 1,
        flashBoth = 2
    };

    static constexpr int flashPeriodMs = 120;
    static constexpr int flashLength = 6; // ticks: lit, dark, lit, dark, lit, dark
    static constexpr float degreesToRadians = 0.017453292f;

    static constexpr juce::uint32 bothColour = 0xffc050ff;
    static constexpr juce::uint32 blueColour = 0xff3a8cff;
    static constexpr juce::uint32 redColour = 0xffff3b30;
    static constexpr juce::uint32 unlitColour = 0xff303030;

    LEDArc(int ledCount, float startDegrees, float endDegrees);
    ~LEDArc() override;

    // Blinks the ring in a colour state (0 blue, 1 red, 2 both) from its first lit
    // phase, restarting a flash that runs.
    void flash(int colour);
    bool isFlashing() const { return isTimerRunning(); }

    // The colour an LED is drawn in now (its small dot), and whether it glows.
    juce::Colour ledColour(int index) const;
    // The centre of LED i in the ring's coordinates.
    juce::Point<float> ledCentre(int index) const;

    void paint(juce::Graphics& g) override;
    // One blink tick (the timer calls it every 120 ms while a flash runs).
    void timerCallback() override;

    const int ledCount;
    const float startAngle, endAngle;
    int blueIndex = -1;
    bool blueFill = false;
    bool blueShown = true;
    int redIndex = -1;
    bool redFill = false;
    bool redShown = true;
    bool allOff = false;
    int flashColour = flashBlue;
    int flashTicks = 0;
    bool flashLit = false;

private:
    void flagsOf(int index, bool& blue, bool& red) const;

    JUCE_DECLARE_NON_COPYABLE(LEDArc)
};
