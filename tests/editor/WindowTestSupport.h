#pragma once
// Helpers for editor tests that run in a real window under a (virtual) display: the X
// error handler a bare display needs, and input as a user gives it, through the
// window's peer: mouse clicks at a component's centre and key presses to whatever
// has the keyboard focus.
#include "TestEnv.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace wintest
{
// A bare virtual display has no window manager, so some window-manager atoms do not
// exist; the framework installs its own X error handler only inside a full
// application, so these programs install one that logs and carries on.
// (WindowTestSupport.cpp: the X headers stay out of JUCE code.)
void installXErrorHandler();

inline bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Runs the message loop for a while, so posted and timer work happens.
inline void pump(int ms)
{
    pwtest::runLoopFor(ms);
}

// A press and release of the left button at the centre of c, as the window's peer
// receives them from the display. False when c is not on screen.
inline bool click(juce::Component& c)
{
    auto* peer = c.getPeer();
    if (peer == nullptr || !c.isShowing())
        return false;
    const auto at = peer->getComponent().getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
    const auto send = [&](juce::ModifierKeys mods) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    };
    send({});
    pump(20);
    send(juce::ModifierKeys::leftButtonModifier);
    pump(50);
    send({});
    pump(50);
    return true;
}

// A press at from, a move to to with the button held (in a few steps) and a release
// there; both points in c's coordinates. False when c is not on screen.
inline bool drag(juce::Component& c, juce::Point<int> from, juce::Point<int> to)
{
    auto* peer = c.getPeer();
    if (peer == nullptr || !c.isShowing())
        return false;
    const auto send = [&](juce::Point<int> p, juce::ModifierKeys mods) {
        const auto at = peer->getComponent().getLocalPoint(&c, p).toFloat();
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    };
    send(from, {});
    pump(20);
    send(from, juce::ModifierKeys::leftButtonModifier);
    pump(30);
    for (int i = 1; i <= 4; ++i)
    {
        send(from + (to - from) * i / 4, juce::ModifierKeys::leftButtonModifier);
        pump(30);
    }
    send(to, {});
    pump(50);
    return true;
}

// A click at a point in c's coordinates.
inline bool clickAt(juce::Component& c, juce::Point<int> at)
{
    return drag(c, at, at);
}

// The time of the last event the quick gestures sent (they share one clock).
inline juce::int64& quickEventTime()
{
    static juce::int64 time = 0;
    return time;
}

// A press (of the left button unless told) at the centre of c, a drag by `by` pixels in
// ten steps, and the release, all delivered at once: nothing else runs in between, as
// when a quick gesture reaches the window in one go. False when c is not on screen.
inline bool quickDragBy(juce::Component& c, juce::Point<float> by, juce::ModifierKeys button)
{
    auto* peer = c.getPeer();
    if (peer == nullptr || !c.isShowing())
        return false;
    const auto from = peer->getComponent().getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
    auto& time = quickEventTime(); // event times only ever grow
    time = juce::jmax(time, juce::Time::currentTimeMillis());
    const auto send = [&](juce::Point<float> at, juce::ModifierKeys mods) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               time += 10);
    };
    send(from, {});
    send(from, button);
    for (int i = 1; i <= 10 && by != juce::Point<float>(); ++i)
        send(from + by * ((float) i / 10.0f), button);
    send(from + by, {});
    return true;
}

// A quick drag of dy pixels down (up when negative).
inline bool quickDrag(juce::Component& c, int dy, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
{
    return quickDragBy(c, { 0.0f, (float) dy }, button);
}

// The same across: a drag of dx pixels to the right (left when negative).
inline bool quickDragAcross(juce::Component& c, int dx, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
{
    return quickDragBy(c, { (float) dx, 0.0f }, button);
}

// A click at the centre of c delivered at once (see quickDrag).
inline bool quickTap(juce::Component& c, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
{
    return quickDrag(c, 0, button);
}

// One key press as the peer receives it; it goes to the focused component.
inline void press(juce::Component& anyInWindow, const juce::KeyPress& key)
{
    if (auto* peer = anyInWindow.getPeer())
        peer->handleKeyPress(key);
    pump(5);
}

// Types text one character at a time.
inline void type(juce::Component& anyInWindow, const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        press(anyInWindow, juce::KeyPress((int) *p, juce::ModifierKeys(), *p));
}
} // namespace wintest
