#pragma once
// ConnectBalance: the rounds that balance the server's queue against the client's
// receive rings after a grant, one tick every 500 ms (the session's timer 4).
//
// A tick stops silently when the link is no longer granted (or in the standalone
// program); ends the rounds when the playing state changed since the start ("playback
// stopped" / "playback started") or more than 60000 ms have passed ("timed out");
// waits while the stream is not settled (stable time and last total start over);
// reflows the stream after a round-trip reseed; then needs the total of the server
// and client averages to stay within 10 ms of the previous tick for 5000 ms (while
// unstable the count stops at 4500) before it corrects. Started while playing: a
// delta within 30 ms ends the rounds ("close enough"), else a correction, at most 2
// ("max rounds"). Started while not playing: a correction each time, ending when it
// was within 10 ms ("balanced") or after 5 ("max rounds").
//
// The rules live here so they can be driven tick by tick; the session supplies what
// it sees and performs what a tick asks through Ops. "Session" thread only.
#include <juce_core/juce_core.h>

class ConnectBalance
{
public:
    static constexpr int tickMs = 500;
    static constexpr juce::int64 timeOutMs = 60000;
    static constexpr double stableToleranceMs = 10.0;
    static constexpr juce::int64 stableTimeMs = 5000;
    static constexpr float playingToleranceMs = 30.0f;
    static constexpr float balancedToleranceMs = 10.0f;
    static constexpr int maxRoundsPlaying = 2;
    static constexpr int maxRoundsStopped = 5;

    // What a tick sees of the session.
    struct Seen
    {
        bool granted = false;
        bool standalone = false;
        bool playing = false;  // the playing-for-balance flag
        bool waiting = false;  // not streaming, codec not acknowledged, paused, quiet time, bounce, transfer
        juce::int64 nowMs = 0;
    };

    // What a tick asks of the session.
    class Ops
    {
    public:
        virtual ~Ops() = default;
        virtual void stopTicks() = 0;                          // timer 4
        virtual bool takeReseed() = 0;                         // the reseed flag, read and cleared
        virtual void reflow() = 0;                             // a stream reset
        virtual float measure() = 0;                           // the limited delta; refreshes the averages
        virtual double total() = 0;                            // server + client averages of the last measure
        virtual float correct(const juce::String& reason) = 0; // a queue balance; its delta
        virtual int filteredRoundTripMs() = 0;
        virtual void log(const juce::String& text) = 0;
    };

    // Logs "connect balance start" (" (playing)") and arms the rounds; the caller
    // starts the ticks.
    void start(bool playing, juce::int64 nowMs, Ops& ops);
    void tick(const Seen& seen, Ops& ops);

    int getRounds() const noexcept { return rounds; }
    juce::int64 getStableTimeMs() const noexcept { return stableTime; }
    bool isRunning() const noexcept { return running; }
    // Why the rounds ended last, empty while they run or after a silent stop.
    const juce::String& getFinishReason() const noexcept { return finishReason; }

private:
    void finish(const juce::String& reason, Ops& ops);

    int rounds = 0;
    bool playingAtStart = false;
    juce::int64 stableTime = 0;
    double lastTotal = -1.0;
    juce::int64 startTime = 0;
    bool running = false;
    juce::String finishReason;
};
