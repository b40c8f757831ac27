#include "TestEnv.h"
#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp). The product keeps modal
// loops off, so runDispatchLoopUntil does not exist; tests pump the queue with this.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace pwtest
{
namespace
{
void pumpFor(int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, ms);
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {}
        juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounter() < end);
}
}

juce::File scratchDir(const juce::String& name)
{
    auto root = juce::SystemStats::getEnvironmentVariable("PATCHWELL_TEST_ROOT", {});
    juce::File base = root.isNotEmpty() ? juce::File(root)
                                        : juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("patchwell-tests");
    auto dir = base.getChildFile(name);
    dir.deleteRecursively();
    dir.createDirectory();
    return dir;
}

bool runLoopUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return pred();
        pumpFor(2);
    }
    return true;
}

void runLoopFor(int ms)
{
    pumpFor(ms);
}
}
