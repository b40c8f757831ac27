#pragma once
// ParameterFlushGate: the value-tree state's flush timer runs only while parameters change.
//
// The state copies parameter values into its tree from a message-thread timer that walks
// every parameter it holds: fifty times a second after a change, backing off to twice a
// second at rest. With the table's 1,895 parameters one walk costs a few hundred
// microseconds, most of what an idle instance costs. Nothing reads parameter values from
// the tree but the state's own copyState, which flushes before it copies, so the timer
// only keeps the tree close to the parameters while they move.
//
// The gate listens to the parameters it watches (a flag stored on whichever thread changes
// one, the audio thread included: no lock, no allocation) and looks once a second. After a
// change it makes sure the flush timer runs; after quietLooksToStop looks in a row with no
// change it stops it. By then the state's own timer, never more than 500 ms between walks,
// has flushed the last change. A change after that starts it again at the next look.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

class ParameterFlushGate : private juce::AudioProcessorParameter::Listener, private juce::Timer
{
public:
    static constexpr int lookMs = 1000;
    static constexpr int quietLooksToStop = 2;
    // The interval the state itself takes after a walk that found a change.
    static constexpr int afterChangeMs = 20;

    explicit ParameterFlushGate(juce::AudioProcessorValueTreeState& state);
    ~ParameterFlushGate() override;

    // Listens to a parameter of the state until the gate goes; before start().
    void watch(juce::AudioProcessorParameter& parameter);
    // Starts the looks (any thread; they run on the message thread).
    void start();
    // Ends the looks; on the message thread no look runs after it.
    void stop();

    // The state's flush timer. The state inherits it privately; the C-style cast is the
    // one way to reach an inaccessible base.
    static juce::Timer& flushTimerOf(juce::AudioProcessorValueTreeState& state) noexcept
    {
        return (juce::Timer&) state;
    }

private:
    void parameterValueChanged(int, float) override;
    void parameterGestureChanged(int, bool) override {}
    void timerCallback() override;

    juce::AudioProcessorValueTreeState& state;
    std::vector<juce::AudioProcessorParameter*> watched;
    std::atomic<bool> changed { false };
    int quietLooks = 0;

    JUCE_DECLARE_NON_COPYABLE(ParameterFlushGate)
};
