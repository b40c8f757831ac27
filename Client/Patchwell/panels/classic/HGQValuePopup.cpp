/*
 * Shows a short text under a knob and hides it again when a timer runs out.
 */
#include "HGQValuePopup.h"

HGQValuePopup::HGQValuePopup()
{
    // Clicks pass through to whatever lies beneath.
    setInterceptsMouseClicks(false, false);
    setVisible(false);
}

HGQValuePopup::~HGQValuePopup()
{
    stopTimer();
}

void HGQValuePopup::showAt(juce::Component& knob, const juce::String& text)
{
    popupText = text;
    // These bounds are relative to the knob's parent, so the popup must share that parent.
    const auto k = knob.getBounds();
    int left = k.getX() - width / 2 + k.getWidth() / 2;
    int top = k.getBottom();
    int w = width, h = height;
    if (auto* parent = getParentComponent())
    {
        const int pw = parent->getWidth(), ph = parent->getHeight();
        // The inner jmax keeps the upper limit from going negative in a parent smaller than the
        // popup.
        left = juce::jlimit(0, juce::jmax(pw - width, 0), left);
        top = juce::jlimit(0, juce::jmax(ph - height, 0), top);
        w = juce::jmin(width, pw);
        h = juce::jmin(height, ph);
    }
    setBounds(left, top, w, h);
    setVisible(true);
    toFront(false);
    repaint();
    // Restarts a running countdown, so the popup stays up during continuous stepping.
    startTimer(shownMs);
}

void HGQValuePopup::timerCallback()
{
    // The timer would otherwise keep firing.
    stopTimer();
    setVisible(false);
}

void HGQValuePopup::paint(juce::Graphics& g)
{
    // The half pixel inset keeps the one pixel outline inside the bounds.
    const juce::Rectangle<float> r(0.5f, 0.5f, (float) juce::jmax(getWidth() - 1, 0), (float) juce::jmax(getHeight() - 1, 0));
    g.setColour(juce::Colour(0xe0141414));
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x59));
    g.drawRoundedRectangle(r, 3.0f, 1.0f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(11.0f));
    g.drawText(popupText, getLocalBounds(), juce::Justification::centred, true);
}
