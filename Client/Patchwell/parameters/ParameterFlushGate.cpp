/*
 * Change callbacks, on whichever thread they come, only raise an atomic flag; the message-thread
 * look takes it and alone starts or stops the flush timer.
 */
#include "ParameterFlushGate.h"

ParameterFlushGate::ParameterFlushGate(juce::AudioProcessorValueTreeState& s) : state(s) {}

ParameterFlushGate::~ParameterFlushGate()
{
    stopTimer();
    for (auto* p : watched)
        p->removeListener(this);
}

void ParameterFlushGate::watch(juce::AudioProcessorParameter& parameter)
{
    parameter.addListener(this);
    watched.push_back(&parameter);
}

void ParameterFlushGate::start()
{
    startTimer(lookMs);
}

void ParameterFlushGate::stop()
{
    stopTimer();
}

void ParameterFlushGate::parameterValueChanged(int, float)
{
    changed.store(true, std::memory_order_release);
}

void ParameterFlushGate::timerCallback()
{
    auto& flush = flushTimerOf(state);
    // Reading and clearing are one step, so a change arriving just after it counts at the next
    // look.
    if (changed.exchange(false, std::memory_order_acq_rel))
    {
        quietLooks = 0;
        if (! flush.isTimerRunning())
            flush.startTimer(afterChangeMs);
        return;
    }
    // One quiet look leaves the timer running, the second stops it.
    if (++quietLooks >= quietLooksToStop && flush.isTimerRunning())
        flush.stopTimer();
}
