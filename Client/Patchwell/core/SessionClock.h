#pragma once
// SessionClock: the pauses the session's link handling makes on its own thread (after
// the grant's first messages, before the units go at a loss). The session waits on the
// wall clock (SessionClock::wallClock()); a harness that drives a session without a
// server hands it a clock of its own, which lets the time pass at once.
class SessionClock
{
public:
    virtual ~SessionClock() = default;

    // Returns after ms milliseconds of this clock have passed.
    virtual void pause(int ms) = 0;

    // The real one: sleeps the calling thread.
    static SessionClock& wallClock();
};
