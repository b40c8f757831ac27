#pragma once
// The editor's tooltip window: JUCE's TooltipWindow, which looks for the component
// under the pointer on its own 123 ms timer, asking the display where the pointer is,
// for as long as it exists: eight wake-ups of the message thread and eight round trips
// to the X server a second with the editor open, the pointer elsewhere or at rest. As a
// global mouse listener it also keeps the desktop's 100 ms pointer poll running (which
// any text editor keeps running too).
//
// This one hears the mouse events of its parent (the editor) and its children instead
// of every window's, and runs the look-up only from a mouse event until the pointer has
// rested for longer than the tip takes to appear (the delay, two look-ups and a
// margin), and for as long as a tip is shown (so that it follows a tooltip text that
// changes under a still pointer). Whatever the pointer does over the editor arrives as
// one of those events (an enter, a move, a press, an exit, a wheel), and so does a
// component that appears under a still pointer, so what it shows and when is what the
// framework's window shows. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

class RestingTooltipWindow : public juce::TooltipWindow
{
public:
    RestingTooltipWindow(juce::Component& parent, int delayMs);
    ~RestingTooltipWindow() override;

    // True while the look-up runs (a mouse event came less than the rest time ago, or
    // a tip is shown).
    bool isWatching() const;

private:
    class Events;
    juce::Timer& lookUp();
    const juce::Timer& lookUp() const;
    void wake();
    void rested();

    juce::Component::SafePointer<juce::Component> parent;
    std::unique_ptr<Events> events;
    const int restMs;
};
