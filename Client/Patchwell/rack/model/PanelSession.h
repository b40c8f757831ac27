#pragma once
// PanelSession: what an equipment panel sees of its session. The Session implements it;
// tests build any panel against a recording stand-in. Deliberately light: no socket,
// protobuf, Boost or resampler headers come in through here.
//
// Threads: everything is called on the message thread, except that the value-tree
// state's parameters may also change on host threads (the panels' ControlMgr part
// hears those through its listener registration).
#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

namespace juce
{
class AudioProcessorValueTreeState;
}
namespace ClientAudio
{
class msg_base;
}
class PresetStore;

class PanelSession
{
public:
    virtual ~PanelSession() = default;

    // The processor's parameters: widgets attach to them by parameter ID.
    virtual juce::AudioProcessorValueTreeState& getValueTreeState() = 0;

    // SET_CONTROL for one control of a unit (value in the control's own range); sends
    // nothing unless the connection is granted. A full send queue throws nothing: the
    // message is refused and the refusal logged ("send, queue full"). Only a failed
    // allocation (std::bad_alloc) can leave it, which callers on timers catch.
    virtual void sendControlChange(int equipId, int controlIndex, double value) = 0;
    // Queues a whole message (CONTROLS from a state load); a full queue refuses and
    // logs it as above, and only std::bad_alloc can leave it.
    virtual void sendMessage(std::shared_ptr<ClientAudio::msg_base> message) = 0;
    // Raw device data for a unit (MIDI_CMD); nothing unless granted. Counts as the
    // user's activity, as a control change does. Never throws: false when nothing was
    // queued (not granted, or refused by a full queue, which is logged as
    // "send, queue full"), so a panel's timer may call it as it is.
    virtual bool sendMidi(int equipId, const void* data, size_t size) = 0;

    // One name per server input channel (what feeds it), empty entries for none.
    virtual juce::StringArray getChannelNames() const = 0;

    // The presets of the connected server.
    virtual PresetStore& getPresetStore() = 0;

    // A user setting (for example the web address a panel's button opens); empty when
    // the setting is absent.
    virtual juce::String getSetting(const juce::String& key) const = 0;

    // One log line; the text is written as given (callers start it with a blank).
    virtual void logLine(const juce::String& text) { juce::Logger::writeToLog(text); }
};
