#pragma once
// SharedTick: a periodic call on the message thread, made from one timer that every
// SharedTick shares. JUCE runs each juce::Timer on its own schedule, so sixteen meter
// strips with a 30 ms timer each wake the message thread up to sixteen times per 30 ms,
// and every other rate adds wake-ups of its own. Here one 30 ms frame timer runs while
// any SharedTick does, and each is called on every frame or every few frames: its
// period rounded to whole frames (100 ms is every third frame, 90 ms; a period under
// one frame is one frame). Those due on the same frame are called one after the other
// in the order they started.
//
// While a ScreenFrames' component is on a window, the frames come from that window's
// vertical blank instead: a frame is due every 30 ms and comes on the first blank no more
// than 8 ms before it is due (at 60 Hz two blanks apart, then one, 33 + 33 + 17 ms; at
// 100 Hz every third), so that a frame's work and the repaints it asks for are done in
// the one wake-up the window has anyway. The frame timer then runs at 500 ms only to see
// that blanks still come; when none has come for 250 ms it goes back to its 30 ms frames.
//
// A member's first period counts from the moment it starts: a frame that comes less than
// half a frame after its start is not one of its own (a member started just before a
// frame would otherwise be called up to a frame early), so its first call comes within
// half a frame of a period after its start, and from then on every `frames` frames.
//
// Message thread only: start, stop and destruction happen there, and a tick may stop or
// destroy its own SharedTick or any other one (those stopped are not called again, not
// even later in the same frame; those started during a frame are first called a whole
// period later).
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class SharedTick
{
public:
    static constexpr int frameMs = 30;

    SharedTick(int periodMs, std::function<void()> onTick);
    ~SharedTick();

    void start();
    // Starts at nowMs (juce::Time::getMillisecondCounterHiRes), the moment the first
    // period counts from.
    void start(double nowMs);
    void stop();
    bool isRunning() const noexcept { return clock != nullptr; }
    // The period in frames, and so in milliseconds, that the tick keeps.
    int getFrames() const noexcept { return frames; }
    int getPeriodMs() const noexcept { return frames * frameMs; }

    // Whether the frame timer runs (there are members), and whether the frames come
    // from a window's vertical blank.
    static bool isClockRunning();
    static bool isOnScreenFrames();

    // A window's vertical blank at nowMs (juce::Time::getMillisecondCounterHiRes):
    // a frame when one is due.
    static void screenBlank(double nowMs);

    // Lends the vertical blank of the window a component is on to every SharedTick.
    class ScreenFrames
    {
    public:
        explicit ScreenFrames(juce::Component& owner);

    private:
        juce::VBlankAttachment attachment;
    };

private:
    class Clock;

    const int frames;
    const std::function<void()> onTick;
    int framesLeft = 0;
    bool waitingFirst = false; // no frame seen since the start at startedMs
    double startedMs = 0.0;
    std::shared_ptr<Clock> clock;

    JUCE_DECLARE_NON_COPYABLE(SharedTick)
};
