/*
 * Turns log messages into stamped lines and appends them to a file through a buffered stream.
 * Messages only reach the buffer; the timer, the destructor or a change of file pushes them on to
 * disk. The stream pointer doubles as the on/off state, so code that touches it holds the lock
 * first.
 */
#include "TimestampLogger.h"

#include "PathConstants.h"
#include "UserSettings.h"

#include <cstdio>

TimestampLogger::TimestampLogger(const juce::File& f)
{
    if (f != juce::File())
        openFile(f);
}

TimestampLogger::~TimestampLogger()
{
    // The owner clears the current logger first; never leave it pointing at a dead one.
    if (juce::Logger::getCurrentLogger() == this)
        juce::Logger::setCurrentLogger(nullptr);
    // No new flush callback starts after this, so the stream can be released below.
    stopTimer();
    const juce::ScopedLock sl(lock);
    if (stream != nullptr && stream->openedOk())
        stream->flush();
    stream.reset();
}

juce::String TimestampLogger::formatLine(const juce::Time& time, const juce::String& text)
{
    char stamp[40];
    // getMonth counts from 0, so March is 2 and prints as "03". A stamp with a four-digit year
    // takes 25 characters.
    std::snprintf(stamp, sizeof(stamp), "[%04d:%02d:%02d:%02d:%02d:%02d.%03d]", time.getYear(), time.getMonth() + 1,
                  time.getDayOfMonth(), time.getHours(), time.getMinutes(), time.getSeconds(),
                  time.getMilliseconds());
    return juce::String(stamp) + text + "\r\n";
}

void TimestampLogger::logMessage(const juce::String& message)
{
    const juce::ScopedLock sl(lock);
    if (stream == nullptr || !stream->openedOk())
        return;
    const auto line = formatLine(juce::Time::getCurrentTime(), message);
    // The length counts UTF-8 bytes without the terminating zero, so "é" counts as two.
    stream->write(line.toRawUTF8(), line.getNumBytesAsUTF8());
}

void TimestampLogger::timerCallback()
{
    const juce::ScopedLock sl(lock);
    if (stream != nullptr && stream->openedOk())
        stream->flush();
}

void TimestampLogger::openFile(const juce::File& f)
{
    const juce::ScopedLock sl(lock);
    stream.reset(); // flushes what the old stream buffered
    file = f;
    if (file != juce::File())
        stream = std::make_unique<juce::FileOutputStream>(file, (size_t) bufferSize);
    // The flush timer runs only while there is a stream to flush.
    if (stream != nullptr && stream->openedOk())
        startTimer(flushIntervalMs);
    else
        stopTimer();
}

void TimestampLogger::closeFile()
{
    const juce::ScopedLock sl(lock);
    stream.reset();
    stopTimer();
}

juce::File TimestampLogger::getFile() const
{
    const juce::ScopedLock sl(lock);
    return file;
}

bool TimestampLogger::isWriting() const
{
    const juce::ScopedLock sl(lock);
    return stream != nullptr && stream->openedOk();
}

void applyLogSettings(UserSettings& settings, TimestampLogger& logger)
{
    // Only the exact text "yes" opens a file; a missing key reads as "" and closes it.
    if (settings.getValue("logToFile") != "yes")
    {
        logger.closeFile();
        return;
    }
    const auto name = settings.getValue("logFileName");
    // An empty or relative name takes the default, so juce::File is not built from a relative
    // path.
    logger.openFile(juce::File::isAbsolutePath(name) ? juce::File(name) : defaultLogFile());
}
