/*
 * Turns one channel's level and peak into a bar fill, a held peak mark and a clip lamp, and a
 * strip's powers into a loudness figure. MeterBallistics::update picks the bar's rule, passes the
 * matching input to holdPeak and then settles the lamp. Loudness::update integrates before it
 * publishes. Both keep state between calls, so an object belongs to one channel or strip.
 */
#include "MeterBallistics.h"

#include <cmath>

namespace
{
float toDb(float linear, float floor)
{
    return linear > 0.0f && std::isfinite(linear) ? 20.0f * std::log10(linear) : floor;
}
} // namespace

bool MeterBallistics::update(float level, float peak, bool clip, bool extended, double nowHiResMs, juce::uint32 nowMs)
{
    float holdInput;
    if (extended)
    {
        const float d = toDb(peak, -40.0f);
        // A clock that steps back counts as 0 s and a long gap as 0.25 s, so one call lowers the
        // bar by at most 5 dB.
        const double dt = juce::jlimit(0.0, 0.25, (nowHiResMs - lastTime) / 1000.0);
        lastTime = nowHiResMs;
        levelDb = juce::jlimit(-40.0f, 0.0f, juce::jmax(levelDb - 20.0f * (float) dt, d));
        fill = (levelDb + 40.0f) / 40.0f;
        holdInput = peak;
    }
    else
    {
        const float d = juce::jlimit(-40.0f, 0.0f, level > 0.0f ? toDb(level, -40.0f) + 3.0103f : -40.0f);
        fill = (d + 40.0f) / 40.0f;
        holdInput = level * 1.4142135f;
    }
    holdPeak(holdInput, nowMs);

    const bool was = clipLit;
    if (clip)
    {
        clipTime = nowMs;
        clipSeen = true;
        clipLit = true;
    }
    else
    {
        // The unsigned difference survives the wrap of the 32-bit clock; clipSeen keeps the lamp
        // dark before the first clip, while clipTime is still 0.
        clipLit = clipSeen && nowMs - clipTime < 500;
    }
    return clipLit != was;
}

void MeterBallistics::holdPeak(float input, juce::uint32 nowMs)
{
    const float h = toDb(input, -41.0f);
    if (h >= heldPeak || nowMs - heldPeakTime > 3000)
    {
        heldPeak = h;
        heldPeakTime = nowMs;
    }
}

//==============================================================================
bool Loudness::update(bool extendedMeters, bool audioActive, float powerLeft, float powerRight, bool stereo,
                      double now)
{
    double dt = (now - lastUpdate) / 1000.0;
    dt = dt < 0.0 ? 0.0 : juce::jmin(0.25, dt);
    lastUpdate = now;

    if (! extendedMeters)
    {
        if (! valid)
            return false;
        valid = false;
        return true;
    }

    bool changed = false;
    if (audioActive && ! wasActive)
        changed = reset();
    wasActive = audioActive;

    const double p = (double) powerLeft + (stereo ? (double) powerRight : 0.0);
    if (std::isfinite(p) && p > 0.0 && dt > 0.0)
    {
        const double l = 10.0 * std::log10(p) - 0.691;
        if (l >= -70.0)
        {
            gatedSeconds += dt;
            // The second term gives a plain mean and wins early on: the first gated step has dt
            // equal to gatedSeconds, so weight 1 replaces the starting 0 outright.
            const double w = juce::jmax(1.0 - std::exp(-dt / 30.0), dt / gatedSeconds);
            power += w * (p - power);
        }
    }

    if (now - lastShown >= 250.0)
    {
        lastShown = now;
        if (gatedSeconds > 0.0)
        {
            const double l = 10.0 * std::log10(power) - 0.691;
            if (! valid || value != l)
            {
                value = l;
                valid = true;
                changed = true;
            }
        }
    }
    return changed;
}

bool Loudness::reset()
{
    power = 0.0;
    gatedSeconds = 0.0;
    if (! valid)
        return false;
    valid = false;
    return true;
}
