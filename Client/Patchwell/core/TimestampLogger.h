#pragma once
// TimestampLogger: the process's log sink.
//
// Each logMessage(text) becomes one line
//     "[" YYYY ":" MM ":" DD ":" hh ":" mm ":" ss "." mmm "]" text "\r\n"
// in local time, the text as UTF-8 and unchanged (callers begin it with one blank,
// so a line reads "[2024:03:05:14:07:09.042] session created"). Lines go to an
// appending file stream with a 16384-byte buffer, flushed every 500 ms by a timer
// on the message thread. Without a stream (logging off, or a file that could not
// be opened) lines are dropped. Thread-safe: one lock serialises writing,
// flushing and changing the file.
//
//   TimestampLogger(file)  opens file when it is not the empty juce::File().
//   openFile(file)         switches to file (appending); the old stream is
//                          flushed and closed.
//   closeFile()            flushes and closes; nothing is written from then on.
//   formatLine(time, text) one line's text, "\r\n" included.
//
// The Session installs it with juce::Logger::setCurrentLogger and clears that
// again before destroying it. applyLogSettings(settings, logger) applies the
// settings "logToFile" ("yes" = on) and "logFileName" (an absolute path; anything
// else means the default, "Velmora.txt" on the desktop).
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <memory>

class UserSettings;

class TimestampLogger : public juce::Logger, public juce::Timer
{
public:
    static constexpr int bufferSize = 16384;
    static constexpr int flushIntervalMs = 500;

    explicit TimestampLogger(const juce::File& file = {});
    ~TimestampLogger() override;

    void logMessage(const juce::String& message) override;
    void timerCallback() override;

    void openFile(const juce::File& file);
    void closeFile();

    juce::File getFile() const;
    // True while lines reach a file (a stream is open and opening it worked).
    bool isWriting() const;

    static juce::String formatLine(const juce::Time& time, const juce::String& text);

private:
    juce::CriticalSection lock;
    juce::File file;
    std::unique_ptr<juce::FileOutputStream> stream;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TimestampLogger)
};

void applyLogSettings(UserSettings& settings, TimestampLogger& logger);
