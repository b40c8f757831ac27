/*
 * Stores the peaks it is given and, on each repaint, fits them to the strip with drawPeaks, the
 * same function the lanes use.
 */
#include "WaveformComp.h"

#include "ChannelComp.h"

void WaveformComp::setPeaks(const CFSMgr::PeakChannels& newPeaks)
{
    peaks = newPeaks;
    repaint();
}

void WaveformComp::clearPeaks()
{
    if (peaks.empty())
        return;
    // Taken before the vectors are touched, since paint reads them on the message thread.
    const juce::MessageManagerLock mml;
    for (auto& channel : peaks)
        channel.clear();
    peaks.clear();
    repaint();
}

void WaveformComp::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha((juce::uint8) 0x66));
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x33));
    g.drawRect(getLocalBounds(), 1);
    if (peaks.empty())
        return;

    const auto area = getLocalBounds().reduced(1);
    const juce::Colour colour(peakColour);
    if (peaks.size() >= 2)
    {
        // The lower half takes the odd pixel: a height of 41 splits into 20 and 21.
        const int top = area.getHeight() / 2;
        drawPeaks(g, area.withHeight(top), peaks[0], colour, 1.0f, 0.0f);
        drawPeaks(g, area.withTrimmedTop(top), peaks[1], colour, 1.0f, 0.0f);
    }
    else
    {
        drawPeaks(g, area, peaks[0], colour, 1.0f, 0.0f);
    }
}
