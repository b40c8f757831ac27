#include "CapturePlan.h"

#include "AudioSourceMgr.h"

#include <set>

namespace CapturePlan
{
juce::String timestamp(juce::Time t)
{
    const auto seconds = (int) ((t.toMilliseconds() / 1000) % 60);
    return juce::String::formatted("%02d%02d%02d-%02d%02d%02d", t.getYear() % 100, t.getMonth() + 1,
                                   t.getDayOfMonth(), t.getHours(), t.getMinutes(), (seconds + 60) % 60);
}

namespace
{
// base + " (n)" + extension for the first n from 2 that neither exists nor was given out.
juce::String firstFree(const juce::String& base, const juce::String& extension,
                       const std::function<bool(const juce::String&)>& taken, const std::set<juce::String>& given)
{
    auto isTaken = [&](const juce::String& p) { return given.count(p) > 0 || (taken && taken(p)); };
    auto candidate = base + extension;
    for (int n = 2; isTaken(candidate); ++n)
        candidate = base + " (" + juce::String(n) + ")" + extension;
    return candidate;
}
} // namespace

Paths paths(const juce::StringArray& sourceNames, const juce::String& ts,
            const std::function<bool(const juce::String&)>& taken)
{
    Paths out;
    std::set<juce::String> given;
    const bool inFolder = sourceNames.size() >= 2;
    if (inFolder)
        out.folder = firstFree("CAP-" + ts, {}, taken, given);

    for (const auto& name : sourceNames)
    {
        const auto component = AudioSourceMgr::pathComponentFor(name);
        const auto base = inFolder ? out.folder + "/" + component : component + "-" + ts;
        auto path = firstFree(base, ".wav", taken, given);
        given.insert(path);
        out.files.push_back(path);
    }
    return out;
}

Start start(juce::int64 curr, juce::int64 prev, int latency, double sampleRate, bool hostIsLogic)
{
    Start s;
    const juce::int64 d = prev - curr;
    const bool logicWithLatency = hostIsLogic && latency > 0;

    if (logicWithLatency)
    {
        const juce::int64 m = juce::jmin((juce::int64) latency, (juce::int64) (int) sampleRate);
        s.dawStart = curr - m < 1 ? 0 : curr - m;
        s.dawSilence = (int) juce::jlimit((juce::int64) 0, m, curr);
    }
    else if (d > 0 && d < latency)
    {
        s.dawStart = prev;
        s.dawSkip = (int) d;
    }
    else
    {
        s.dawStart = curr;
    }

    s.companionStart = (logicWithLatency || d <= 0 || d >= latency) ? curr : prev;
    return s;
}

TakeVerdict checkTake(AwaitedTake& take, const juce::ValueTree& entry, bool dataWaiting, juce::int64 nowMs)
{
    if (! entry.isValid())
        return take.seen ? TakeVerdict::removed : TakeVerdict::waiting;

    take.seen = true;
    const bool failed = entry.getProperty("state").toString() == "failed";
    const auto size = (juce::int64) entry.getProperty("size", 0);
    const auto duration = (juce::int64) entry.getProperty("duration_ms", 0);
    if (! failed && (size > 0 || duration > 0))
    {
        take.incompleteSince = 0;
        return TakeVerdict::complete;
    }

    // The clock runs only once all the client's file data has gone out.
    if (dataWaiting || take.incompleteSince == 0)
    {
        take.incompleteSince = juce::jmax((juce::int64) 1, nowMs);
        return TakeVerdict::waiting;
    }
    return nowMs - take.incompleteSince >= takeConfirmTimeoutMs ? TakeVerdict::timedOut : TakeVerdict::waiting;
}
} // namespace CapturePlan
