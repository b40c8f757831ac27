#pragma once
// The arithmetic of the rack's level meters and loudness readouts, apart from their
// drawing, so both run on any clock the caller gives them.
//
// MeterBallistics (one channel):
//   extended (peaks valid): the bar shows the peak in dB, falls at most 20 dB per second
//     (each step counts at most 0.25 s) and jumps up at once; the peak mark takes the peak.
//   otherwise: the bar shows the RMS level + 3.0103 dB (a sine's peak) without fall-back;
//     the peak mark takes the level x 1.4142135.
//   Scale -40..0 dB; a level of 0 or below reads -40. The peak mark holds for 3000 ms
//   unless a higher one comes (hidden below -40); the clip lamp stays lit 500 ms after
//   the last clip.
//
// Loudness (one strip): ITU-R BS.1770 with channel weights 1 and the absolute gate of
// -70 LUFS only: the mean of the gated powers for about the first 30 s, then an
// exponential average with a 30 s time constant; shown at most every 250 ms and
// restarted on each rising edge of audio activity.
#include <juce_core/juce_core.h>

class MeterBallistics
{
public:
    // nowHiResMs: a high-resolution millisecond clock; nowMs: a whole-millisecond clock.
    // Returns true when the clip lamp changed.
    bool update(float level, float peak, bool clip, bool extended, double nowHiResMs, juce::uint32 nowMs);

    float getFill() const noexcept { return fill; }             // lit fraction 0..1
    float getHeldPeak() const noexcept { return heldPeak; }     // dB, -41 for none
    bool isClipLit() const noexcept { return clipLit; }
    float getLevel() const noexcept { return levelDb; }         // the falling level of the peak mode

private:
    void holdPeak(float input, juce::uint32 nowMs);

    bool clipLit = false;
    float fill = 0.0f;
    float heldPeak = -41.0f;
    juce::uint32 heldPeakTime = 0;
    juce::uint32 clipTime = 0;
    bool clipSeen = false;
    float levelDb = -40.0f;
    double lastTime = 0.0;
};

class Loudness
{
public:
    // One tick with the link's powers; returns true when what the readout shows changed.
    bool update(bool extendedMeters, bool audioActive, float powerLeft, float powerRight, bool stereo,
                double nowHiResMs);
    // Clears the integration; true when the readout was showing a value.
    bool reset();

    bool isValid() const noexcept { return valid; }
    double getValue() const noexcept { return value; } // LUFS

private:
    double power = 0.0, gatedSeconds = 0.0;
    bool wasActive = false;
    double lastUpdate = 0.0, lastShown = 0.0;
    double value = 0.0;
    bool valid = false;
};
