/*
 * Turns a bounded list of fill fractions into one closed outline that paint() fills over a black
 * plot. The outline depends on both the samples and the plot rectangle, so addValue() and
 * resized() each rebuild it under the lock, and paint() only has to fill a finished path. The
 * underflow mark is a separate flag, drawn even when paint() fails to get the lock.
 */
#include "BufferGraph.h"

#include <cmath>

BufferGraph::BufferGraph(const juce::String& titleText, const juce::Font& titleFont)
{
    title.setText(titleText, juce::dontSendNotification);
    title.setFont(titleFont);
    title.setJustificationType(juce::Justification::centredTop);
    title.setColour(juce::Label::textColourId, juce::Colours::white);
    // Lets clicks on the title reach the graph, so they clear the underflow mark too.
    title.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(title);
}

void BufferGraph::addValue(float value)
{
    // This test has to come before the clamp: comparisons with not-a-number are false, so jlimit
    // would pass it through to the rounding in rebuildPath().
    if (std::isnan(value))
        value = 0.0f;
    value = juce::jlimit(0.0f, 1.0f, value);
    {
        const juce::ScopedLock sl(lock);
        history.push_back(value);
        while (history.size() > maxHistory)
            history.pop_front();
        rebuildPath();
    }
    repaint();
}

void BufferGraph::clear()
{
    {
        const juce::ScopedLock sl(lock);
        history.clear();
        path.clear();
        underflow = false;
    }
    repaint();
}

void BufferGraph::setUnderflow(bool on)
{
    // Repeated calls with an unchanged state cost no repaint.
    if (underflow == on)
        return;
    underflow = on;
    repaint();
}

size_t BufferGraph::getHistorySize() const
{
    const juce::ScopedLock sl(lock);
    return history.size();
}

juce::Path BufferGraph::getPath() const
{
    const juce::ScopedLock sl(lock);
    return path;
}

void BufferGraph::resized()
{
    int titleHeight = 0;
    if (title.getText().isNotEmpty())
    {
        titleHeight = juce::jmin(getHeight(), 18);
        title.setBounds(0, 0, getWidth(), titleHeight);
    }
    plot = { 5, titleHeight + 5, juce::jmax(0, getWidth() - 10), juce::jmax(0, getHeight() - titleHeight - 10) };
    const juce::ScopedLock sl(lock);
    rebuildPath();
}

void BufferGraph::rebuildPath()
{
    path.clear();
    const float x = (float) plot.getX(), y = (float) plot.getY();
    const float w = (float) plot.getWidth(), h = (float) plot.getHeight();
    path.startNewSubPath(x + w, y + h);

    float px = x + w;
    int drawn = 0;
    for (auto it = history.rbegin(); it != history.rend() && px >= x; ++it, ++drawn, px -= 1.0f)
        path.lineTo(px, (float) juce::roundToInt((1.0f - *it) * h + y));

    // px already stands one pixel left of the oldest drawn sample; adding 1 drops the outline
    // straight down to the baseline.
    if (drawn > 0)
        path.lineTo(px + 1.0f, y + h);
    path.closeSubPath();
}

void BufferGraph::paint(juce::Graphics& g)
{
    const auto frame = plot.expanded(1);
    auto outline = findColour(juce::ListBox::outlineColourId, true);
    if (!isColourSpecified(juce::ListBox::outlineColourId) && !getLookAndFeel().isColourSpecified(juce::ListBox::outlineColourId))
        outline = juce::Colours::black;
    g.setColour(outline);
    g.drawRect(frame, 1);
    g.setColour(juce::Colours::black);
    g.fillRect(plot);

    const auto textArea = juce::Rectangle<int>(plot.getX(), plot.getY() + 5, plot.getWidth(), plot.getHeight() - 10);
    if (isEnabled())
    {
        const juce::ScopedTryLock tl(lock);
        if (tl.isLocked())
        {
            g.setColour(juce::Colour(fillColour));
            g.fillPath(path);
        }
        if (underflow)
        {
            g.setColour(juce::Colour(underflowColour));
            g.drawRect(frame, 1);
            g.setFont(juce::Font(10.0f));
            g.drawText("Underflow", textArea, juce::Justification::centredTop, true);
        }
    }
    else
    {
        g.setColour(juce::Colour(0xFF808080));
        g.setFont(juce::Font(10.0f));
        g.drawText("Not Used", textArea, juce::Justification::centred, true);
    }
}

void BufferGraph::mouseDown(const juce::MouseEvent&)
{
    setUnderflow(false);
    repaint();
}
