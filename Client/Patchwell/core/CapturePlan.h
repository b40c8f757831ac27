#pragma once
// The rules of a capture that need no thread or server: the timestamp its names carry,
// the server paths of its files, and where each stream starts on the DAW timeline.
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

namespace CapturePlan
{
// The local time of t as YYMMDD-hhmmss (the seconds from t's milliseconds).
juce::String timestamp(juce::Time t);

struct Paths
{
    juce::String folder;             // "CAP-" + timestamp for two or more sources, else empty
    std::vector<juce::String> files; // one per source, in the given order
};

// The server paths of a capture of these sources (names as the sources call
// themselves: "DAW" or a companion's registered name). One source: "<name>-<ts>.wav"
// in the root; two or more: "CAP-<ts>/<name>.wav". Each name becomes one plain file
// name (no separators, never "", "." or ".."); taken(path) says that a path exists or
// was given out already, and such a path gets " (2)", " (3)", ... before its extension
// (the folder before its end), as do two sources whose names read alike.
Paths paths(const juce::StringArray& sourceNames, const juce::String& timestamp,
            const std::function<bool(const juce::String&)>& taken);

// Where the streams start when the DAW starts playing: curr is the position of the first
// playing block, prev that of the block before, latency the delay reported to the host.
struct Start
{
    juce::int64 dawStart = 0;     // the DAW input's stream
    int dawSkip = 0;              // frames it drops first
    int dawSilence = 0;           // frames of silence it writes first
    juce::int64 companionStart = 0; // the companion captures (the forwarding's start)
};
Start start(juce::int64 curr, juce::int64 prev, int latency, double sampleRate, bool hostIsLogic);

// A take whose stream has ended, as the session awaits it in the server's listing.
struct AwaitedTake
{
    bool seen = false;              // the server has listed it
    juce::int64 incompleteSince = 0; // monotonic ms since it is listed without audio or as failed; 0: not
};

// How long the server may list a take without audio or as failed, once nothing of the
// client's file data waits to go out, before the take is given up.
constexpr juce::int64 takeConfirmTimeoutMs = 60000;

enum class TakeVerdict
{
    waiting,  // not listed yet, or listed incomplete within its time
    complete, // listed with audio (a size or a duration above 0), not failed
    removed,  // listed once, then gone from the listing
    timedOut  // listed without audio or as failed for longer than the time-out
};

// One look at the take's entry (invalid when the listing lacks it). dataWaiting: file
// data of the client still waits to go out (the server may not have it all yet), which
// holds the time-out back.
TakeVerdict checkTake(AwaitedTake& take, const juce::ValueTree& entry, bool dataWaiting, juce::int64 nowMs);
} // namespace CapturePlan
