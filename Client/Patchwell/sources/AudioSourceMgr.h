#pragma once
// AudioSourceMgr: the local server that companion plug-ins connect to, and the routing
// of DAW inputs and companion channels onto the 16 server channels.
//
// One manager lives inside each Session. What exists so far is the routing (slots,
// saved state "twRouting") and the flags the session's audio path sets; the listener,
// the companion connections and their forwarding come with the source tab.
//
// Every routing operation takes the routing lock and may run on any thread but the
// audio thread.
#include <juce_data_structures/juce_data_structures.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

class Sender;
class AudioStreamSend;

struct RouteSlot
{
    enum Type { none = 0, dawInput = 1, twSource = 2 };

    int type = none;
    int dawIdx = -1;
    juce::String twName;
    int twChanIdx = -1;

    bool operator==(const RouteSlot& o) const
    {
        return type == o.type && dawIdx == o.dawIdx && twName == o.twName && twChanIdx == o.twChanIdx;
    }
    bool operator!=(const RouteSlot& o) const { return !(*this == o); }
};

class AudioSourceMgr
{
public:
    static constexpr int numSlots = 16;
    using Routes = std::array<RouteSlot, numSlots>;
    using CaptureLookup = std::function<std::shared_ptr<AudioStreamSend>(const juce::String&)>;

    // Starts with DAW inputs 0 and 1 on server channels 0 and 1.
    AudioSourceMgr();
    ~AudioSourceMgr();

    // The session answers which capture stream belongs to a source name.
    void setCaptureLookup(CaptureLookup lookup);
    std::shared_ptr<AudioStreamSend> findCapture(const juce::String& sourceName) const;

    RouteSlot getRoute(int index) const;
    void setRoute(int index, const RouteSlot& slot);
    Routes getRoutes() const;
    // Lowest slot carrying channel chanIdx of the named companion source, -1 when none.
    int findSlot(const juce::String& name, int chanIdx) const;
    // Clears all slots, then routes DAW input i to slot i for i < min(n, 16).
    void setDefaultRouting(int n);
    // True when any slot carries a companion source.
    bool hasCompanionRoute() const;

    // The saved form: tree "twRouting" with one "slot" child per used slot.
    juce::ValueTree getRoutingState() const;
    // Replaces all slots from a saved tree; DAW inputs only when below numDawInputs.
    void setRoutingState(const juce::ValueTree& tree, int numDawInputs);

    // Rebuilds the companion send pipelines for a stream format (after every reset).
    void prepare(std::shared_ptr<Sender> sender, double clientRate, double transmitRate,
                 int codecType, int bitDepth, int bitrate);

    juce::CriticalSection& getRoutingLock() noexcept { return routingLock; }

    // Flags and values the session's audio path sets.
    std::atomic<bool> streaming { false };
    std::atomic<bool> captureFeed { false };
    std::atomic<bool> alignmentRestart { false };
    std::atomic<int64_t> playbackStartPosition { std::numeric_limits<int64_t>::min() };

private:
    mutable juce::CriticalSection routingLock;
    Routes slots;
    CaptureLookup captureLookup;
    std::shared_ptr<Sender> sender;

    JUCE_DECLARE_NON_COPYABLE(AudioSourceMgr)
};
