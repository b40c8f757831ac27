/*
 * Draws the loop range and the playback line, and works out how little to repaint when the line
 * moves. pixelOf turns a fraction into a pixel for both paint and movedBand, so the band repainted
 * matches the line drawn.
 */
#include "PlayheadComp.h"

#include <cmath>

PlayheadComp::PlayheadComp()
{
    setInterceptsMouseClicks(false, false);
}

int PlayheadComp::pixelOf(float fraction) const
{
    // At a waveform width of 101, fraction 0.5 gives 50.5 and so pixel 50.
    return (int) std::nearbyint((double) waveformWidth() * (double) fraction); // the default mode rounds halves to even
}

juce::Rectangle<int> PlayheadComp::movedBand(float from, float to) const
{
    if (from == to || waveformWidth() <= 0)
        return {};
    const int n = pixelOf(to), o = pixelOf(from);
    if (n == o)
        return {};
    // The triangle reaches 5 pixels to each side, so the band takes a little more: from pixel 100
    // to 103 with inset 50 it covers 144 up to 160.
    const int a = juce::jmax(0, juce::jmin(n, o) + leftInset - 6);
    const int b = juce::jmin(getWidth(), juce::jmax(n, o) + leftInset + 7);
    return { a, 0, juce::jmax(0, b - a), getHeight() };
}

void PlayheadComp::setPlayhead(float p)
{
    if (p == playhead)
        return;
    // The band needs the old position, so it is taken before playhead changes.
    const auto band = movedBand(playhead, p);
    playhead = p;
    if (! band.isEmpty())
        repaint(band);
}

void PlayheadComp::paint(juce::Graphics& g)
{
    const float W = (float) waveformWidth();
    const float H = (float) getHeight();
    if (loopEnd > loopStart)
    {
        const float x0 = W * loopStart + (float) leftInset, x1 = W * loopEnd + (float) leftInset;
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x0F));
        g.fillRect(juce::Rectangle<float>(x0, 8.0f, x1 - x0, H - 8.0f));
        g.setColour(juce::Colour(0xFFFFB450));
        g.fillRect(juce::Rectangle<float>(x0 - 0.5f, 8.0f, 1.0f, H - 8.0f));
        g.fillRect(juce::Rectangle<float>(x1 - 0.5f, 8.0f, 1.0f, H - 8.0f));
    }
    const int x = leftInset + pixelOf(playhead);
    g.setColour(juce::Colour(0xFF82FF82));
    g.fillRect(x, 8, 1, getHeight() - 8);
    juce::Path triangle;
    triangle.addTriangle((float) x - 5.0f, 0.0f, (float) x + 5.0f, 0.0f, (float) x, 8.0f);
    g.fillPath(triangle);
}
