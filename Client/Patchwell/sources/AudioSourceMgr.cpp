#include "AudioSourceMgr.h"

namespace
{
const juce::Identifier routingType { "twRouting" };
const juce::Identifier slotType { "slot" };
const juce::Identifier serverChanId { "serverChan" };
const juce::Identifier typeId { "type" };
const juce::Identifier dawIdxId { "dawIdx" };
const juce::Identifier twNameId { "twName" };
const juce::Identifier twChanIdxId { "twChanIdx" };
}

AudioSourceMgr::AudioSourceMgr()
{
    setDefaultRouting(2);
}

AudioSourceMgr::~AudioSourceMgr() = default;

void AudioSourceMgr::setCaptureLookup(CaptureLookup lookup)
{
    const juce::ScopedLock sl(routingLock);
    captureLookup = std::move(lookup);
}

std::shared_ptr<AudioStreamSend> AudioSourceMgr::findCapture(const juce::String& sourceName) const
{
    CaptureLookup lookup;
    {
        const juce::ScopedLock sl(routingLock);
        lookup = captureLookup;
    }
    return lookup ? lookup(sourceName) : nullptr;
}

RouteSlot AudioSourceMgr::getRoute(int index) const
{
    const juce::ScopedLock sl(routingLock);
    return juce::isPositiveAndBelow(index, numSlots) ? slots[(size_t) index] : RouteSlot {};
}

void AudioSourceMgr::setRoute(int index, const RouteSlot& slot)
{
    const juce::ScopedLock sl(routingLock);
    if (juce::isPositiveAndBelow(index, numSlots))
        slots[(size_t) index] = slot;
}

AudioSourceMgr::Routes AudioSourceMgr::getRoutes() const
{
    const juce::ScopedLock sl(routingLock);
    return slots;
}

int AudioSourceMgr::findSlot(const juce::String& name, int chanIdx) const
{
    const juce::ScopedLock sl(routingLock);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = slots[(size_t) i];
        if (s.type == RouteSlot::twSource && s.twChanIdx == chanIdx && s.twName == name)
            return i;
    }
    return -1;
}

void AudioSourceMgr::setDefaultRouting(int n)
{
    const juce::ScopedLock sl(routingLock);
    slots.fill(RouteSlot {});
    for (int i = 0; i < juce::jmin(n, numSlots); ++i)
    {
        slots[(size_t) i].type = RouteSlot::dawInput;
        slots[(size_t) i].dawIdx = i;
    }
}

bool AudioSourceMgr::hasCompanionRoute() const
{
    const juce::ScopedLock sl(routingLock);
    for (const auto& s : slots)
        if (s.type == RouteSlot::twSource)
            return true;
    return false;
}

juce::ValueTree AudioSourceMgr::getRoutingState() const
{
    juce::ValueTree tree(routingType);
    const juce::ScopedLock sl(routingLock);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = slots[(size_t) i];
        if (s.type == RouteSlot::none)
            continue;

        juce::ValueTree child(slotType);
        child.setProperty(serverChanId, i, nullptr);
        if (s.type == RouteSlot::dawInput)
        {
            child.setProperty(typeId, "DAW_INPUT", nullptr);
            child.setProperty(dawIdxId, s.dawIdx, nullptr);
        }
        else
        {
            child.setProperty(typeId, "TW_SOURCE", nullptr);
            child.setProperty(twNameId, s.twName, nullptr);
            child.setProperty(twChanIdxId, s.twChanIdx, nullptr);
        }
        tree.appendChild(child, nullptr);
    }
    return tree;
}

void AudioSourceMgr::setRoutingState(const juce::ValueTree& tree, int numDawInputs)
{
    const juce::ScopedLock sl(routingLock);
    slots.fill(RouteSlot {});

    for (const auto& child : tree)
    {
        if (!child.hasType(slotType))
            continue;

        const int chan = child.getProperty(serverChanId, -1);
        if (!juce::isPositiveAndBelow(chan, numSlots))
            continue;

        const auto type = child.getProperty(typeId).toString();
        RouteSlot s;
        if (type == "DAW_INPUT")
        {
            const int idx = child.getProperty(dawIdxId, -1);
            if (idx < 0 || idx >= numDawInputs)
                continue;
            s.type = RouteSlot::dawInput;
            s.dawIdx = idx;
        }
        else if (type == "TW_SOURCE")
        {
            const auto name = child.getProperty(twNameId).toString();
            const int ch = child.getProperty(twChanIdxId, -1);
            if (name.isEmpty() || ch < 0)
                continue;
            s.type = RouteSlot::twSource;
            s.twName = name;
            s.twChanIdx = ch;
        }
        else
        {
            continue;
        }
        slots[(size_t) chan] = s;
    }
}

void AudioSourceMgr::prepare(std::shared_ptr<Sender> newSender, double clientRate, double transmitRate,
                             int codecType, int bitDepth, int bitrate)
{
    juce::ignoreUnused(clientRate, transmitRate, codecType, bitDepth, bitrate);
    {
        const juce::ScopedLock sl(routingLock);
        sender = std::move(newSender);
    }
    streaming = false;
    alignmentRestart = true;
    playbackStartPosition = std::numeric_limits<int64_t>::min();
}
