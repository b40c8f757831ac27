#pragma once
// The transparent strip over the source tab's lanes: the playback position of the
// loaded server file as a line with a triangle above the lanes, and the loop range
// shaded between two marker lines. Positions are fractions of the lanes' waveform
// width (from leftInset to width - rightInset). It only draws and takes no clicks.
// Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

class PlayheadComp : public juce::Component
{
public:
    PlayheadComp();

    // Stores the position and repaints only the band between the old and new line.
    void setPlayhead(float position);
    void paint(juce::Graphics& g) override;

    // What a move of the line from one position to another repaints: the full height
    // between the two triangles; empty when the pixel stays or the strip is narrower
    // than its insets.
    juce::Rectangle<int> movedBand(float from, float to) const;

    // The pixel of a fraction of the waveform width (W x fraction, halves to even).
    int pixelOf(float fraction) const;
    int waveformWidth() const { return getWidth() - rightInset - leftInset; }

    float playhead = 0.0f;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    int leftInset = 50;
    int rightInset = 0;
    // The length of the lanes' time range in ms (its owner keeps it; 0: no range).
    double lengthMs = 0.0;
};
