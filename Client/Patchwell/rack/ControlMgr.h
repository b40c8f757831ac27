#pragma once
// ControlMgr: joins one equipment panel to the audio server. It listens to every host
// parameter of the unit's instance, and 100 ms after the first change of a window sends
// each changed control's current value once (SET_CONTROL through the session). It also
// announces a whole state in one CONTROLS message (a preset, a restored rack slot, or
// the current values) and writes the values of all controls into a state element.
//
// Threads: parameterChanged comes on any thread, the audio thread included. There it
// only sets the control's preallocated atomic dirty flag (and, off the message thread,
// a pending flag): no lock, no allocation, no call into the timer machinery. The window
// is opened on the message thread: at once when the change comes there, otherwise by a
// light poll that sees the pending flag (so a host change waits at most one poll
// period more); the poll is a SharedTick, on the frames the panels of every instance,
// the strips and the editor share. The flush, loadState, saveState, construction and
// destruction run on the message thread. A change that comes during a flush opens the
// next window; no change is lost.
//
// A send the session refuses ("send, queue full") is logged and dropped; nothing is
// thrown out of a timer callback.
//
// State loads: the values are applied first (with the panel's beforeStateLoad and
// afterStateLoad around them), then the CONTROLS entries are taken, so that whatever
// the panel changes in reaction (a radio partner switched off, a linked twin, a copy)
// is in the message with its final value. After a load the server holds what the
// panel shows: the message carries every control the state names (once, in the order
// first named) and every other control whose value is not the one last sent: changed
// during the load, or still waiting in the batch window. None of these comes back later
// as a single SET_CONTROL; a change from another thread that lands after its value was
// taken stays in the batch and is sent as usual. Controls kept out of the state (the
// panel sends them itself) are neither set by a load nor announced, nor batched.
#include "PanelSession.h"
#include "SharedTick.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class Equip;

class ControlMgr : public juce::MultiTimer, public juce::AudioProcessorValueTreeState::Listener
{
public:
    using ParameterList = std::vector<juce::RangedAudioParameter*>;

    static constexpr int batchTimer = 0;
    static constexpr int batchMs = 100;
    // The poll shares the meters' 30 ms timer: with the editor open it costs no wake-up
    // of its own.
    static constexpr int pollMs = 30;

    // Takes the parameter list (the session's index keeps it alive longer than any
    // panel) and registers as listener of each of its parameters.
    ControlMgr(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);
    ~ControlMgr() override;

    void timerCallback(int timerId) override;
    // Sets every control from the element's children ("id", "value"), or re-announces
    // the current values when given none, and sends one CONTROLS message. A child whose
    // id is outside the list is skipped and logged; an exception out of the panel's
    // hooks or reactions is logged, and what was applied until then is still sent.
    virtual void loadState(const juce::XmlElement* state);
    // Appends one "PARAM" (id, name, value) per control, in list order.
    virtual void saveState(juce::XmlElement* state);

    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // Control `index` is one the panel sends itself (a transport key): from now on the
    // batcher does not listen to it (not even after a load) and state loads neither set
    // it nor put it in CONTROLS. Its value is still saved. Message thread; an index
    // outside the list does nothing.
    void keepOutOfState(int index);
    bool isSentInState(int index) const noexcept;
    // Control `index` reaches the unit only by the panel's own messages (device messages
    // of a MIDI-driven unit): the batcher does not listen to it and CONTROLS never
    // carries it, but state loads set it like any other. Message thread.
    void keepOutOfMessages(int index);
    bool isSentInMessages(int index) const noexcept;

    // Sends control `index` with `value` (in its own range) at once as SET_CONTROL, for
    // a control the panel drives itself; a send the session refuses is logged ("<model>,
    // control <k> not sent: <why>") and false returned, nothing is thrown.
    bool sendDirect(int index, double value);

    const ParameterList& getParameterList() const noexcept { return *parameterList; }
    std::shared_ptr<Equip> getEquip() const { return equip; }
    PanelSession& getSession() noexcept { return session; }

    // The value a control sends: the normalised value mapped through the parameter's
    // range (skew, interval and ends applied).
    static float controlValue(const juce::RangedAudioParameter& parameter, float normalised);

protected:
    // Called by loadState on the message thread, right before the values are applied
    // and right after (before the CONTROLS entries are taken). What a hook changes
    // through the controls' parameters is part of the message. Empty here.
    virtual void beforeStateLoad() {}
    virtual void afterStateLoad() {}

    // Unregisters from the value tree (loadState replacements use it around their own
    // state setting). Controls kept out of the state are never registered again.
    void listenToParameters(bool shouldListen);

    PanelSession& session;
    std::shared_ptr<Equip> equip;

private:
    void flush();
    void openWindow();
    bool anyDirty() const noexcept;

    const ParameterList* parameterList;
    const ParameterList* const parameterListAtStart;
    const int equipId;
    std::unordered_map<juce::String, int> indexById;
    std::unique_ptr<std::atomic<bool>[]> dirty;
    std::vector<bool> keptOut;
    std::vector<bool> ownMessages;
    // Each control's normalised value as last sent (or as it was at construction);
    // message thread only.
    std::vector<float> told;
    std::atomic<bool> pending { false };
    bool listening = false;
    void pollPending();
    SharedTick poll { pollMs, [this] { pollPending(); } };

    JUCE_DECLARE_NON_COPYABLE(ControlMgr)
};
