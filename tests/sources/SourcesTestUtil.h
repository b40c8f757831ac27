#pragma once
#include "LogCapture.h"
// Helpers shared by the companion-source tests: log capture and polling waits.
#include <juce_core/juce_core.h>

#include <functional>

namespace srctest
{
using LogCapture = pwtest::LogCapture;

// Polls pred every 2 ms until it holds or timeoutMs passes.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(2);
    }
    return true;
}
}
