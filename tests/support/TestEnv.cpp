#include "TestEnv.h"
#include <juce_events/juce_events.h>
#include <filesystem>
#include <stdexcept>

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
    // Not the framework's createDirectory: another test program may be making the same
    // parents at this moment, and that counts as a failure there.
    std::error_code ec;
    std::filesystem::create_directories(dir.getFullPathName().toStdString(), ec);
    if (! dir.isDirectory())
        throw std::runtime_error("cannot make the test folder " + dir.getFullPathName().toStdString() + ": " + ec.message());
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

void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {}
}
}
