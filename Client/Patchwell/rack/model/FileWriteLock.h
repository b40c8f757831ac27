#pragma once
// Serialises the writers of one settings or presets file: a lock inside this process
// (several plug-in instances in one host) and a lock between processes on a file
// beside the written one ("user.xml.lock" next to "user.xml"; it stays there for the
// next writer, one per file, never in a shared temporary folder). When the other
// process holds it longer than the wait, the writer goes on without it (logged), so a
// hung instance never blocks a save. Record locks belong to a process, so the
// process-wide lock is taken first.
#include <juce_core/juce_core.h>

class FileWriteLock
{
public:
    FileWriteLock(const juce::File& file, const juce::String& purpose, int waitMs = 10000);
    ~FileWriteLock();

    bool isInterProcessLocked() const noexcept { return locked; }

    // The lock file of a written file.
    static juce::File lockFileFor(const juce::File& file);

private:
    static juce::CriticalSection& processWide();

    juce::ScopedLock processLock;
    int fd = -1;
    bool locked = false;

    JUCE_DECLARE_NON_COPYABLE(FileWriteLock)
};
