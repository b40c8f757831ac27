#pragma once
// BufferGraph: a small live plot of how full one audio buffer is (a fill fraction
// 0..1 per sample, newest at the right edge), with an "Underflow" mark that the
// owner sets and the user clears with a click. "Not Used" replaces the plot while
// the graph (or one of its parents) is disabled.
//
// Message thread; the history and path are guarded by a recursive lock and paint()
// only tries it, so painting never waits.
#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>

class BufferGraph : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr size_t maxHistory = 130;
    static constexpr juce::uint32 fillColour = 0xFFA3491C;
    static constexpr juce::uint32 underflowColour = 0xFFFDC714;

    BufferGraph(const juce::String& title, const juce::Font& titleFont);

    // Appends one fill fraction (clamped to 0..1, not-a-number drawn as 0).
    void addValue(float value);
    // Empties the history and clears the underflow mark.
    void clear();

    void setUnderflow(bool on);
    bool isUnderflow() const noexcept { return underflow; }

    juce::Rectangle<int> getPlotBounds() const noexcept { return plot; }
    size_t getHistorySize() const;
    juce::Path getPath() const;

    void resized() override;
    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;

private:
    void rebuildPath();

    juce::Label title;
    std::deque<float> history;
    juce::Path path;
    juce::Rectangle<int> plot;
    bool underflow = false;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BufferGraph)
};
