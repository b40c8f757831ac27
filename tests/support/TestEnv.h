#pragma once
// Helpers shared by the tests: a scratch folder per test program and a way to run
// the JUCE message loop until a condition holds.
#include <juce_core/juce_core.h>
#include <functional>

namespace pwtest
{
// A fresh folder below the build tree (or the system temp folder) for this test program.
juce::File scratchDir(const juce::String& name);

// Runs the message loop in short slices until pred() is true or timeoutMs passes.
bool runLoopUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Pumps the message loop for about ms milliseconds.
void runLoopFor(int ms);

// Dispatches the messages already waiting, and returns without sleeping.
void runPendingMessages();
}
