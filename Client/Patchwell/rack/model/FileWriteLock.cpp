/*
 * Holds a process-wide mutex and, where it can get it, an fcntl write lock on a sibling file for
 * as long as the object lives; isInterProcessLocked tells whether the second was won.
 */
#include "FileWriteLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileWriteLock::FileWriteLock(const juce::File& file, const juce::String& purpose, int waitMs)
    : processLock(processWide())
{
    if (file.getFullPathName().isEmpty())
        return;
    const auto lockFile = lockFileFor(file);
    lockFile.getParentDirectory().createDirectory();
    fd = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
    {
        // Zeroed start and length make the lock cover the whole file.
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, waitMs);
        for (;;)
        {
            if (::fcntl(fd, F_SETLK, &request) == 0)
            {
                locked = true;
                break;
            }
            // EACCES and EAGAIN mean another process holds the lock; other errors would not pass
            // with waiting.
            if (errno != EINTR && errno != EACCES && errno != EAGAIN)
                break;
            if (juce::Time::getMillisecondCounter() > giveUpAt)
                break;
            juce::Thread::sleep(10);
        }
    }
    if (! locked)
        juce::Logger::writeToLog("WARNING: " + purpose + ", could not lock " + file.getFullPathName()
                                 + ", writing without the lock");
}

// processLock is released after this body, so the file lock goes first. Closing a descriptor drops
// all record locks the process has on that file, which is why two holders in one process must not
// overlap.
FileWriteLock::~FileWriteLock()
{
    if (fd < 0)
        return;
    if (locked)
    {
        struct flock release {};
        release.l_type = F_UNLCK;
        release.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLK, &release);
    }
    ::close(fd);
}

juce::File FileWriteLock::lockFileFor(const juce::File& file)
{
    return file.getSiblingFile(file.getFileName() + ".lock");
}

juce::CriticalSection& FileWriteLock::processWide()
{
    static juce::CriticalSection cs;
    return cs;
}
