/*
 * Turns the session's ticks into rounds of correction. start clears the state kept between ticks;
 * each tick then has to pass the stop checks, the waiting check and the stability count before it
 * corrects. Endings with a reason go through finish.
 */
#include "ConnectBalance.h"

#include <cmath>

void ConnectBalance::start(bool playing, juce::int64 nowMs, Ops& ops)
{
    rounds = 0;
    stableTime = 0;
    lastTotal = -1.0;
    playingAtStart = playing;
    startTime = nowMs;
    running = true;
    finishReason = {};
    ops.log(juce::String("connect balance start") + (playing ? " (playing)" : ""));
}

void ConnectBalance::finish(const juce::String& reason, Ops& ops)
{
    ops.stopTicks();
    running = false;
    finishReason = reason;
    ops.log("connect balance done (" + reason + "), rounds: " + juce::String(rounds) + ", filtered rtd: "
            + juce::String(ops.filteredRoundTripMs()) + " ms");
}

void ConnectBalance::tick(const Seen& seen, Ops& ops)
{
    if (!seen.granted || seen.standalone)
    {
        ops.stopTicks();
        running = false;
        return;
    }

    if (seen.playing != playingAtStart)
        return finish(playingAtStart ? "playback stopped" : "playback started", ops);

    if (seen.nowMs - startTime > timeOutMs)
        return finish("timed out", ops);

    if (seen.waiting)
    {
        stableTime = 0;
        lastTotal = -1.0;
        return;
    }

    // Asked after the waiting check, so a reseed that arrives while the stream is unsettled stays
    // pending until a tick can act on it.
    if (ops.takeReseed())
    {
        ops.log("connect balance, reflow after rtd reseed, filtered rtd: " + juce::String(ops.filteredRoundTripMs())
                + " ms");
        stableTime = 0;
        lastTotal = -1.0;
        ops.reflow();
    }

    ops.measure();
    const double total = ops.total();

    // A negative lastTotal means there is no previous total, so the first tick after a reset lands
    // here and counts 500 ms; nine ticks within tolerance then reach 5000. After long unrest the
    // count rests at 4500, and one steady tick is enough.
    if (lastTotal < 0.0 || std::abs(total - lastTotal) >= stableToleranceMs)
    {
        lastTotal = total;
        stableTime += tickMs;
        if (stableTime >= stableTimeMs)
            stableTime = stableTimeMs - tickMs;
        return;
    }

    lastTotal = total;
    stableTime += tickMs;
    if (stableTime < stableTimeMs)
        return;

    stableTime = 0;

    if (playingAtStart)
    {
        const float delta = ops.measure();
        if (std::abs(delta) <= playingToleranceMs)
        {
            ops.log("connect balance (playing), delta: " + juce::String(delta, 1)
                    + " ms within tolerance, no correction");
            return finish("close enough", ops);
        }
        ops.correct("connect playing " + juce::String(rounds + 1));
        ++rounds;
        if (rounds >= maxRoundsPlaying)
            finish("max rounds", ops);
        return;
    }

    // The delta comes from the correction itself, so the round that finds the balance counts too.
    const float delta = ops.correct("connect " + juce::String(rounds + 1));
    ++rounds;
    if (std::abs(delta) <= balancedToleranceMs)
        finish("balanced", ops);
    else if (rounds >= maxRoundsStopped)
        finish("max rounds", ops);
}
