#pragma once
// The host parameters of every equipment instance the service offers, and the index
// that finds an instance's parameters by its short name.
//
// AudioParameter is the last base of Session. Its constructor creates all host
// parameters in the processor's value-tree state (which owns them) and files a
// pointer to each under the short name of its instance ("AD_HAM2_1"), in control
// index order. Afterwards nothing changes either member, so they may be read from
// any thread without a lock.
#include "ParameterFlushGate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <unordered_set>
#include <vector>

class AudioParameter
{
public:
    // An instance's parameters; position k is the instance's control index k.
    using ParameterList = std::vector<juce::RangedAudioParameter*>;

    // Version hint of every parameter: 8.3.13 packed as major*65536 + minor*256 + patch.
    // It is the version that introduced the parameters and must never change.
    static constexpr int versionHint = 525069;

    // Creates every host parameter in the value-tree state, in host order, and fills
    // both members. Must run before the state is given its ValueTree. The state's flush
    // timer (a message-thread timer that walks its parameters) is held meanwhile and
    // runs again afterwards, so the state may be made on any thread. From then on the
    // timer runs only while parameters change (ParameterFlushGate).
    explicit AudioParameter(juce::AudioProcessorValueTreeState& state);

    // The list filed under exactly this short name (compared code point by code point,
    // case included, nothing trimmed), or one shared empty list when there is none.
    // Never inserts; the returned reference stays valid as long as this object
    // (the empty list: until the process ends).
    const ParameterList& getParameters(const juce::String& shortName) const noexcept;

    // Ends the gate's looks, which start the state's flush timer: the processor's owner
    // calls it on the message thread before the state goes.
    void stopFlushGate() { flushGate.stop(); }

protected:
    // Short name -> that instance's parameters (non-owning), ordered by juce::String
    // comparison. 112 entries.
    std::map<juce::String, ParameterList> parameterLists;

    // Equipment type ids whose units have no controls at all (ten entries). A unit
    // whose short name has no list and whose type is not in here needs a newer plug-in.
    std::unordered_set<juce::String> typesWithoutParameters;

private:
    ParameterFlushGate flushGate;

    JUCE_DECLARE_NON_COPYABLE(AudioParameter)
};
