// The log file: line format, buffering and flushing, switching on, off and to
// another file, and the rules for the file name.
#include "AppFolders.h"
#include "TimestampLogger.h"
#include "UserSettings.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace
{
// Reads the file from disk at each call, so text still held in a logger's buffer does not show.
// Line ends stay as stored, which lets the tests check for \r\n, and a missing file gives an empty
// string.
juce::String bytesOf(const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData(block);
    return block.toString();
}

// Gives each test its own folder, named after the test, and points the desktop and user folder
// variables into it before the test body builds any settings or logger.
class TimestampLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = pwtest::scratchDir(juce::String("logger-") + info->name());
        desktop = dir.getChildFile("desktop");
        // Has to exist before a log is opened in it: the logger does not create a missing parent
        // folder.
        desktop.createDirectory();
        ::setenv(AppFolders::desktopDirVariable, desktop.getFullPathName().toRawUTF8(), 1);
        ::setenv(AppFolders::userDirVariable, dir.getChildFile("user").getFullPathName().toRawUTF8(), 1);
    }

    // JUCE holds the current logger as a global raw pointer that it does not own. Clearing it here
    // also covers tests that an ASSERT ends early.
    void TearDown() override { juce::Logger::setCurrentLogger(nullptr); }

    juce::File dir, desktop;
};
} // namespace

TEST(TimestampLoggerFormat, LineIsLocalStampTextAndCrLf)
{
    struct Case
    {
        // The month counts from 0 as in juce::Time, so 2 is printed as 03.
        int year, month0, day, hour, minute, second, ms;
        // Follows the closing bracket directly; a separating blank is the caller's to supply.
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        { 2024, 2, 5, 9, 5, 3, 7, " session created", "[2024:03:05:09:05:03.007] session created\r\n" },
        { 2026, 11, 31, 23, 59, 59, 999, ":0 send", "[2026:12:31:23:59:59.999]:0 send\r\n" },
        { 2025, 0, 1, 0, 0, 0, 0, "", "[2025:01:01:00:00:00.000]\r\n" },
        { 2024, 6, 14, 12, 30, 45, 120, "  two blanks kept ", "[2024:07:14:12:30:45.120]  two blanks kept \r\n" },
    };
    for (const auto& c : cases)
    {
        // The final true means local time, the same zone the stamp is printed in, so the expected
        // lines hold in any time zone.
        const juce::Time t(c.year, c.month0, c.day, c.hour, c.minute, c.second, c.ms, true);
        EXPECT_EQ(TimestampLogger::formatLine(t, c.text), c.line);
    }

    // The text goes out as UTF-8, unchanged.
    const auto line = TimestampLogger::formatLine(juce::Time(2024, 0, 2, 3, 4, 5, 6, true),
                                                  juce::String::fromUTF8(" gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ(std::string(line.toRawUTF8()), "[2024:01:02:03:04:05.006] gr\xc3\xbc\xc3\x9f\r\n");
}

TEST_F(TimestampLoggerTest, CurrentLoggerWritesStampedLinesAfterTheFlush)
{
    const auto log = desktop.getChildFile("run.txt");
    TimestampLogger logger(log);
    juce::Logger::setCurrentLogger(&logger);

    // Taken before the write, as the lower bound for the stamp checked at the end.
    const auto before = juce::Time::getCurrentTime();
    juce::Logger::writeToLog(" session created");
    EXPECT_EQ(log.getSize(), 0) << "held in the buffer until the timer flushes";

    // The flush comes from a timer callback, which needs a running message loop; the wait ends as
    // soon as the file has content.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return log.getSize() > 0; }, 5000));
    const auto text = bytesOf(log);
    ASSERT_TRUE(text.endsWith(" session created\r\n")) << text;
    // The stamp is 25 characters: 17 digits, 5 colons, 1 dot and 2 brackets. This must be an
    // ASSERT because the checks below index into the text.
    ASSERT_EQ(text.length(), 25 + (int) std::strlen(" session created\r\n"));
    EXPECT_EQ(text[0], '[');
    EXPECT_EQ(text[24], ']');
    for (int i : { 5, 8, 11, 14, 17 })
        EXPECT_EQ(text[i], ':') << i;
    EXPECT_EQ(text[20], '.');

    // The stamp is the local time of the call.
    const juce::Time stamped(text.substring(1, 5).getIntValue(), text.substring(6, 8).getIntValue() - 1,
                             text.substring(9, 11).getIntValue(), text.substring(12, 14).getIntValue(),
                             text.substring(15, 17).getIntValue(), text.substring(18, 20).getIntValue(),
                             text.substring(21, 24).getIntValue(), true);
    // The stamp must lie between the two clock readings, give or take 1 ms. Its printed month
    // starts at 1, hence the subtraction when it is parsed.
    EXPECT_GE(stamped.toMilliseconds(), before.toMilliseconds() - 1);
    EXPECT_LE(stamped.toMilliseconds(), juce::Time::getCurrentTime().toMilliseconds() + 1);
}

TEST_F(TimestampLoggerTest, FullBufferReachesTheFileWithoutTheTimer)
{
    const auto log = desktop.getChildFile("big.txt");
    TimestampLogger logger(log);
    const juce::String chunk = " " + juce::String::repeatedString("x", 1000);
    for (int i = 0; i < 20; ++i)
        logger.logMessage(chunk);
    // 20 lines of about 1 KB overflow the 16384-byte buffer: what does not fit is
    // written without any flush (no message loop has run); the rest waits.
    const juce::int64 total = 20 * (chunk.length() + 27);
    // Each line is 1001 characters of text, 25 of stamp and 2 of line end, 1028 in all. Twenty
    // make 20560, so at least 4176 bytes must already be in the file.
    EXPECT_GE(log.getSize(), total - 16384);
    EXPECT_LT(log.getSize(), total);
    // Called directly, the callback flushes the rest without a message loop.
    logger.timerCallback();
    EXPECT_EQ(log.getSize(), total);
}

TEST_F(TimestampLoggerTest, ExistingFileIsAppendedTo)
{
    const auto log = desktop.getChildFile("old.txt");
    ASSERT_TRUE(log.replaceWithText("earlier line\r\n"));
    {
        TimestampLogger logger(log);
        logger.logMessage(" first");
        // The first line is still buffered here, so reopening must write it out before the next
        // one is added.
        logger.openFile(log); // applying the same settings again reopens for appending
        logger.logMessage(" second");
    }
    // Without trimEnd the last line end would produce a fourth, empty entry.
    const auto lines = juce::StringArray::fromLines(bytesOf(log).trimEnd());
    ASSERT_EQ(lines.size(), 3) << bytesOf(log);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_TRUE(lines[1].endsWith("] first"));
    EXPECT_TRUE(lines[2].endsWith("] second"));
}

TEST_F(TimestampLoggerTest, NoFileOrAnUnopenableFileWritesNothing)
{
    TimestampLogger none;
    EXPECT_FALSE(none.isWriting());
    none.logMessage(" dropped");

    const auto unopenable = dir.getChildFile("no-such-folder/log.txt");
    TimestampLogger broken(unopenable);
    EXPECT_FALSE(broken.isWriting());
    broken.logMessage(" dropped");
    // Gives a timer time to fire while no file is open.
    pwtest::runLoopFor(600);
    EXPECT_FALSE(unopenable.exists());
}

TEST_F(TimestampLoggerTest, SettingsSwitchLoggingOnOffAndToAnotherFile)
{
    UserSettings settings(dir.getChildFile("user.xml"));
    TimestampLogger logger;
    const auto defaultLog = desktop.getChildFile("Velmora.txt");
    // With nothing stored, the name defaults to a file in the desktop folder set up by the
    // fixture.
    EXPECT_EQ(settings.getValue("logFileName"), defaultLog.getFullPathName());

    // Off from the start: nothing is ever written.
    applyLogSettings(settings, logger);
    logger.logMessage(" while off");
    EXPECT_FALSE(logger.isWriting());

    // On: the file named by the setting.
    settings.setValue("logToFile", "yes");
    applyLogSettings(settings, logger);
    EXPECT_EQ(logger.getFile(), defaultLog);
    logger.logMessage(" on");

    // Another file while on: further lines go there at once; the old one keeps what it had.
    const auto other = dir.getChildFile("other.txt");
    settings.setValue("logFileName", other.getFullPathName());
    applyLogSettings(settings, logger);
    logger.logMessage(" moved");

    // Off again: writing stops at once, before any flush could happen.
    settings.setValue("logToFile", "no");
    // No message loop runs in this test, so the buffered " moved" line reaches its file only if
    // closing writes it out.
    applyLogSettings(settings, logger);
    logger.logMessage(" after off");

    // Only "yes" switches it on.
    for (const char* value : { "Yes", "1", "true", "" })
    {
        // "Yes" fails too, as the comparison is case-sensitive.
        settings.setValue("logToFile", value);
        applyLogSettings(settings, logger);
        logger.logMessage(juce::String(" still off ") + value);
        EXPECT_FALSE(logger.isWriting()) << value;
    }

    EXPECT_FALSE(bytesOf(defaultLog).contains("while off"));
    EXPECT_TRUE(bytesOf(defaultLog).endsWith("] on\r\n")) << bytesOf(defaultLog);
    EXPECT_TRUE(bytesOf(other).endsWith("] moved\r\n")) << bytesOf(other);
    // Covers both " after off" and the " still off" lines.
    EXPECT_FALSE(bytesOf(other).contains("off"));
}

TEST_F(TimestampLoggerTest, RelativeFileNameFallsBackToTheDesktopDefault)
{
    UserSettings settings(dir.getChildFile("user.xml"));
    settings.setValue("logToFile", "yes");
    settings.setValue("logFileName", "relative/log.txt");
    TimestampLogger logger;
    applyLogSettings(settings, logger);
    EXPECT_EQ(logger.getFile(), desktop.getChildFile("Velmora.txt"));

    // Only the name changes; logging stays on from above.
    settings.setValue("logFileName", dir.getChildFile("abs.txt").getFullPathName());
    applyLogSettings(settings, logger);
    EXPECT_EQ(logger.getFile(), dir.getChildFile("abs.txt"));
}

TEST_F(TimestampLoggerTest, ManyThreadsWriteWholeLines)
{
    const auto log = desktop.getChildFile("threads.txt");
    {
        // The inner scope destroys the logger, and so writes out its buffer, before the file is
        // read.
        TimestampLogger logger(log);
        juce::Logger::setCurrentLogger(&logger);
        std::vector<std::unique_ptr<std::thread>> threads;
        for (int t = 0; t < 4; ++t)
            threads.push_back(std::make_unique<std::thread>([t] {
                // The thread number is captured by value, since the outer loop variable moves on
                // while the threads run.
                for (int i = 0; i < 500; ++i)
                    juce::Logger::writeToLog(" thread " + juce::String(t) + " line " + juce::String(i));
            }));
        for (auto& th : threads)
            th->join();
        // Done after all joins and while the logger still exists, so no thread can reach a
        // destroyed one.
        juce::Logger::setCurrentLogger(nullptr);
    }
    const auto text = bytesOf(log);
    const auto lines = juce::StringArray::fromTokens(text, "\n", {});
    // Splitting at 2000 newlines leaves one empty token after the last.
    ASSERT_EQ(lines.size(), 2001) << "4 x 500 lines and the empty rest";
    for (int i = 0; i < 2000; ++i)
    {
        ASSERT_TRUE(lines[i].endsWithChar('\r')) << lines[i];
        // Each ? stands for exactly one character, enough for thread numbers 0 to 3. Order between
        // threads is not checked, only that each line starts with a stamp and has its parts in
        // place.
        ASSERT_TRUE(lines[i].matchesWildcard("[????:??:??:??:??:??.???] thread ? line *\r", false)) << lines[i];
    }
}
