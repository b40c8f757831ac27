#pragma once
// Serialises the writers of one settings or presets file: a lock inside this process
// (several plug-in instances in one host) and a lock between processes, named for the
// file and the user. When the other process holds it longer than the wait, the
// writer goes on without it (logged), so a hung instance never blocks a save.
#include <juce_core/juce_core.h>

class FileWriteLock
{
public:
    FileWriteLock(const juce::File& file, const juce::String& purpose, int waitMs = 10000);
    ~FileWriteLock();

    bool isInterProcessLocked() const noexcept { return locked; }

private:
    static juce::CriticalSection& processWide();

    juce::ScopedLock processLock;
    juce::InterProcessLock interProcess;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE(FileWriteLock)
};
