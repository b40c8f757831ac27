#pragma once
// The BOUNCE tab's waveform strip: the peaks of the selected result, one channel over
// the whole height or two stacked halves (further channels are not drawn), over a dark
// translucent box. Message thread only (clearPeaks also takes the message lock).
#include "CFSMgr.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class WaveformComp : public juce::Component
{
public:
    static constexpr juce::uint32 peakColour = 0xFFE56728;

    // A copy of the per-channel peaks, then a repaint.
    void setPeaks(const CFSMgr::PeakChannels& newPeaks);
    // Empties the peaks and repaints; nothing when they are empty already.
    void clearPeaks();
    bool hasPeaks() const noexcept { return ! peaks.empty(); }

    void paint(juce::Graphics& g) override;

    CFSMgr::PeakChannels peaks;
};
