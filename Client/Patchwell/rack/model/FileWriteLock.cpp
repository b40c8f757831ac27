#include "FileWriteLock.h"

#include <unistd.h>

FileWriteLock::FileWriteLock(const juce::File& file, const juce::String& purpose, int waitMs)
    : processLock(processWide()),
      interProcess("Patchwell-" + purpose + "-" + juce::String((int) ::geteuid()) + "-"
                   + juce::String::toHexString(file.getFullPathName().hashCode64()))
{
    locked = interProcess.enter(waitMs);
    if (! locked)
        juce::Logger::writeToLog("WARNING: " + purpose + ", could not lock " + file.getFullPathName()
                                 + ", writing without the lock");
}

FileWriteLock::~FileWriteLock()
{
    if (locked)
        interProcess.exit();
}

juce::CriticalSection& FileWriteLock::processWide()
{
    static juce::CriticalSection cs;
    return cs;
}
