// Captures of live sources: the names and server paths their files get, where each
// stream starts on the DAW timeline, and the session's captures against the fake audio
// server while a test host plays: the DAW input recorded exactly, a source that never
// sends ends with the playback and leaves nothing awaited, blocks the session skips while
// its stream is busy still recorded (from the first playing one), a file the server marks
// failed stops its stream, the session confirms and rejects its takes with no editor
// open, a lost link fails the running captures, and the audio thread keeps pushing while
// the message thread replaces and drops streams.
#include "CapturePlan.h"
#include "ConnectedSession.h"
#include "PlayingHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace
{
using pwtest::ConnectedSession;
constexpr int waitMs = ConnectedSession::waitMs;

TEST(CapturePlan, ServerPathsOfTheFilesOfACapture)
{
    const juce::String ts = "250614-153012";
    struct Case
    {
        const char* what;
        juce::StringArray names;
        std::set<juce::String> existing;
        juce::String folder;
        juce::StringArray files;
    };
    const Case cases[] = {
        { "the DAW input alone: a file in the root", { "DAW" }, {}, "", { "DAW-250614-153012.wav" } },
        { "two sources: a folder of their files", { "Bass", "DAW" }, {}, "CAP-250614-153012",
          { "CAP-250614-153012/Bass.wav", "CAP-250614-153012/DAW.wav" } },
        { "a name with separators becomes one name", { "Drums/Kick\\In" }, {}, "", { "Drums_Kick_In-250614-153012.wav" } },
        { "empty, dot and dot-dot are no file names", { "", ".", ".." }, {}, "CAP-250614-153012",
          { "CAP-250614-153012/Source.wav", "CAP-250614-153012/Source (2).wav", "CAP-250614-153012/_.wav" } },
        { "control characters go", { juce::String("Vox") + juce::String::charToString(7) }, {}, "",
          { "Vox_-250614-153012.wav" } },
        { "the same second again: a new name, the old file stays", { "DAW" }, { "DAW-250614-153012.wav" }, "",
          { "DAW-250614-153012 (2).wav" } },
        { "and a third time", { "DAW" }, { "DAW-250614-153012.wav", "DAW-250614-153012 (2).wav" }, "",
          { "DAW-250614-153012 (3).wav" } },
        { "the folder of the same second again", { "Bass", "DAW" }, { "CAP-250614-153012" }, "CAP-250614-153012 (2)",
          { "CAP-250614-153012 (2)/Bass.wav", "CAP-250614-153012 (2)/DAW.wav" } },
        { "two names that read alike", { "A/B", "A_B" }, {}, "CAP-250614-153012",
          { "CAP-250614-153012/A_B.wav", "CAP-250614-153012/A_B (2).wav" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto plan = CapturePlan::paths(c.names, ts, [&](const juce::String& p) { return c.existing.count(p) > 0; });
        EXPECT_EQ(c.folder, plan.folder);
        ASSERT_EQ((size_t) c.files.size(), plan.files.size());
        for (int i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(c.files[i], plan.files[(size_t) i]);
    }
}

TEST(CapturePlan, TimestampIsTheLocalTimeInTwoDigitFields)
{
    const juce::Time t(2025, 5, 14, 15, 30, 12, 345, true); // 14 June 2025, local
    EXPECT_EQ(juce::String("250614-153012"), CapturePlan::timestamp(t));
    EXPECT_EQ(juce::String("090102-030405"), CapturePlan::timestamp(juce::Time(2009, 0, 2, 3, 4, 5, 0, true)));
}

TEST(CapturePlan, WhereTheStreamsStartWhenTheDawPlays)
{
    struct Case
    {
        const char* what;
        juce::int64 curr, prev;
        int latency;
        bool logic;
        juce::int64 dawStart;
        int skip, silence;
        juce::int64 companionStart;
    };
    const Case cases[] = {
        { "a start from the top", 0, 0, 2048, false, 0, 0, 0, 0 },
        { "a jump forward", 96000, 512, 2048, false, 96000, 0, 0, 96000 },
        { "the host starts 100 samples before the last block", 1000, 1100, 2048, false, 1100, 100, 0, 1100 },
        { "a step back as long as the latency is a jump", 1000, 3048, 2048, false, 1000, 0, 0, 1000 },
        { "Logic with latency: silence ahead of the start", 1000, 1000, 2048, true, 0, 0, 1000, 1000 },
        { "Logic well into the song", 100000, 100000, 2048, true, 97952, 0, 2048, 100000 },
        { "Logic, latency above a second", 100000, 0, 96000, true, 52000, 0, 48000, 100000 },
        { "Logic without latency starts as any host", 1000, 1100, 0, true, 1000, 0, 0, 1000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto s = CapturePlan::start(c.curr, c.prev, c.latency, 48000.0, c.logic);
        EXPECT_EQ(c.dawStart, s.dawStart);
        EXPECT_EQ(c.skip, s.dawSkip);
        EXPECT_EQ(c.silence, s.dawSilence);
        EXPECT_EQ(c.companionStart, s.companionStart);
    }
}

TEST(CapturePlan, AnEndedTakeIsConfirmedRemovedOrGivenUpByTheListing)
{
    // Each step: the entry listed (nullptr: not listed), whether file data still waits
    // to go out, the time, and the verdict.
    struct Step
    {
        const char* entry;
        bool dataWaiting;
        juce::int64 nowMs;
        CapturePlan::TakeVerdict verdict;
    };
    using V = CapturePlan::TakeVerdict;
    constexpr auto t = CapturePlan::takeConfirmTimeoutMs;
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "not listed yet: waited for without end", { { nullptr, false, 1000, V::waiting }, { nullptr, false, 10 * t, V::waiting } } },
        { "listed with a size", { { "<file size=\"10\"/>", false, 1000, V::complete } } },
        { "listed with a duration only", { { "<file duration_ms=\"5\"/>", false, 1000, V::complete } } },
        { "listed empty, then its size grows", { { "<file size=\"0\"/>", false, 1000, V::waiting },
                                                { "<file size=\"7\"/>", false, 2000, V::complete } } },
        { "listed, then gone", { { "<file size=\"0\"/>", false, 1000, V::waiting }, { nullptr, false, 1001, V::removed } } },
        { "listed empty for the whole time-out", { { "<file size=\"0\"/>", false, 1000, V::waiting },
                                                   { "<file size=\"0\"/>", false, 1000 + t - 1, V::waiting },
                                                   { "<file size=\"0\"/>", false, 1000 + t, V::timedOut } } },
        { "listed as failed, with a size", { { "<file state=\"failed\" size=\"10\"/>", false, 1000, V::waiting },
                                             { "<file state=\"failed\" size=\"10\"/>", false, 1000 + t, V::timedOut } } },
        { "the clock waits while file data is still going out",
          { { "<file size=\"0\"/>", true, 1000, V::waiting },
            { "<file size=\"0\"/>", true, 1000 + 2 * t, V::waiting },
            { "<file size=\"0\"/>", false, 1000 + 3 * t - 1, V::waiting },
            { "<file size=\"0\"/>", true, 1000 + 3 * t, V::waiting },
            { "<file size=\"0\"/>", false, 1000 + 4 * t - 1, V::waiting },
            { "<file size=\"0\"/>", false, 1000 + 4 * t, V::timedOut } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CapturePlan::AwaitedTake take;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE("step " + std::to_string(i));
            const auto& step = c.steps[i];
            juce::ValueTree entry;
            if (step.entry != nullptr)
                entry = juce::ValueTree::fromXml(step.entry);
            EXPECT_EQ((int) step.verdict, (int) CapturePlan::checkTake(take, entry, step.dataWaiting, step.nowMs));
        }
    }
}

//==============================================================================
// The DAW input: a ramp of 32-bit floats that says its own timeline position.
float dawSample(int channel, juce::int64 t)
{
    return (float) ((double) (t % 100000) / 200000.0) * (channel == 0 ? 1.0f : -1.0f);
}

bool listedWithAudio(ConnectedSession& rig, const juce::String& path)
{
    const auto e = rig.files().getEntry(path);
    return e.isValid() && e.getProperty("state").toString().isEmpty() && (juce::int64) e.getProperty("size", 0) > 0;
}

struct CaptureRig
{
    CaptureRig()
    {
        // The session's own log file (a logger swapped in while its threads log would
        // race with them).
        logFile = pwtest::scratchDir("capture-log").getChildFile("log.txt");
        auto& settings = session().getUserSettings();
        settings.setValue("logToFile", "yes");
        settings.setValue("logFileName", logFile.getFullPathName());
        session().applyLogSettings();
        EXPECT_TRUE(rig.connect());
        session().addActionListener(&broadcasts);
    }
    ~CaptureRig() { session().removeActionListener(&broadcasts); }

    Session& session() { return rig.session(); }

    // The server marks its file at this path as failed, as it does a take it lost.
    bool markFailed(const juce::String& path)
    {
        ClientAudio::msg_base failed;
        failed.set_id(ClientAudio::msg_base::AUDIO_FILE_PROPERTY);
        failed.mutable_audio_file_property()->set_file_name(path.toStdString());
        failed.mutable_audio_file_property()->set_property("state");
        failed.mutable_audio_file_property()->set_value("failed");
        return rig.server.send(failed);
    }

    // How many log lines end with text, once the logger has written them out.
    int logged(const juce::String& text, int atLeast = 1)
    {
        int n = 0;
        pwtest::runLoopUntil([&] {
            n = 0;
            for (const auto& line : juce::StringArray::fromLines(logFile.loadFileAsString()))
                n += line.endsWith(text) ? 1 : 0;
            return n >= atLeast;
        }, 5000);
        pwtest::runLoopFor(600); // one more flush: later copies would show now
        n = 0;
        for (const auto& line : juce::StringArray::fromLines(logFile.loadFileAsString()))
            n += line.endsWith(text) ? 1 : 0;
        return n;
    }
    bool loggedContaining(const juce::String& text)
    {
        return pwtest::runLoopUntil([&] { return logFile.loadFileAsString().contains(text); }, 5000);
    }

    juce::File logFile;

    struct Broadcasts : juce::ActionListener
    {
        void actionListenerCallback(const juce::String& m) override
        {
            if (m.startsWith("capture finished:"))
                finished.add(m);
        }
        juce::StringArray finished;
    };

    // Every sample the DAW played, at its place: the file starts at position 0.
    void expectWholePlayback(CaptureStream& daw)
    {
        const auto path = daw.getServerPath();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return listedWithAudio(rig, path); }, waitMs));
        const auto stored = rig.server.files().file(path);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(juce::String("0"), rig.server.files().property(path, "start_sample"));
        const auto total = host.head.time.load();
        ASSERT_EQ(total, stored->frames());
        bool exact = true;
        for (juce::int64 f = 0; f < total && exact; ++f)
            for (int c = 0; c < 2; ++c)
            {
                float v;
                std::memcpy(&v, &stored->words[(size_t) (f * 2 + c)], sizeof(v));
                exact = exact && v == dawSample(c, f);
            }
        EXPECT_TRUE(exact);
        EXPECT_EQ(0, daw.stream().getDroppedFrames());
        EXPECT_TRUE(rig.server.files().problems().isEmpty()) << rig.server.files().problems().joinIntoString("\n");
    }

    ConnectedSession rig;
    Broadcasts broadcasts;
    pwtest::PlayingHost host { *rig.processor, 48000.0, 512, dawSample };
};

TEST(SessionCapture, TheDawInputIsRecordedExactlyAndASilentSourceEndsWithThePlayback)
{
    CaptureRig t;
    auto& session = t.session();
    t.host.runBlocks(20);

    // The DAW input and a companion that never sends: a folder with a file each.
    session.startCapture({ { "DAW", 2, 48000 }, { "Bass", 1, 44100 } });
    ASSERT_TRUE(session.isCapturing());
    const auto daw = session.findCaptureStream("DAW");
    const auto bass = session.findCaptureStream("Bass");
    ASSERT_NE(daw, nullptr);
    ASSERT_NE(bass, nullptr);
    const auto folder = daw->getServerPath().upToFirstOccurrenceOf("/", false, false);
    EXPECT_TRUE(folder.startsWith("CAP-"));
    EXPECT_EQ(folder + "/DAW.wav", daw->getServerPath());
    EXPECT_EQ(folder + "/Bass.wav", bass->getServerPath());
    EXPECT_TRUE(session.isTransferBusy());

    // Nothing is recorded before the playback.
    t.host.runBlocks(10);
    EXPECT_LT(daw->getStartPosition(), 0);

    const juce::int64 played = 48000;
    ASSERT_TRUE(t.host.playUntil(played, waitMs));
    t.host.stop();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! session.isCapturing(); }, waitMs));
    EXPECT_TRUE(t.broadcasts.finished.contains("capture finished:DAW"));
    EXPECT_TRUE(t.broadcasts.finished.contains("capture finished:Bass"));

    // Only the DAW file is awaited; Bass never started, so nothing of it is. (The
    // session's timer may confirm the DAW file at any moment now.)
    EXPECT_EQ(0u, session.getFinishedCaptures().count(bass->getServerPath()));
    EXPECT_TRUE(t.loggedContaining("capture finished, source: Bass, file: " + bass->getServerPath() + ", never started"));
    EXPECT_EQ(1, t.logged("capture finished, source: DAW, file: " + daw->getServerPath())) << "awaited, no outcome";

    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        session.confirmFinishedCaptures();
        return session.getFinishedCaptures().empty();
    }, waitMs));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return listedWithAudio(t.rig, daw->getServerPath()); }, waitMs));
    EXPECT_FALSE(t.rig.files().getEntry(bass->getServerPath()).isValid());
    EXPECT_FALSE(session.isTransferBusy());

    t.expectWholePlayback(*daw);
}

TEST(SessionCapture, WithNoEditorTheSessionConfirmsAndRejectsItsTakes)
{
    // Nothing calls the tab's confirmation here: the session's own timer must end the
    // file traffic the takes count as, or the DAW input is not sent again.
    {
        SCOPED_TRACE("a take the server lists with its audio");
        CaptureRig t;
        auto& session = t.session();
        session.startCapture({ { "DAW", 2, 48000 } });
        const auto daw = session.findCaptureStream("DAW");
        ASSERT_NE(daw, nullptr);
        ASSERT_TRUE(t.host.playUntil(24000, waitMs));
        t.host.stop();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! session.isCapturing(); }, waitMs));
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return session.getFinishedCaptures().empty(); }, waitMs));
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! session.isTransferBusy(); }, waitMs));
        EXPECT_TRUE(listedWithAudio(t.rig, daw->getServerPath()));
    }
    {
        SCOPED_TRACE("a running take the server marks failed");
        CaptureRig t;
        auto& session = t.session();
        session.startCapture({ { "DAW", 2, 48000 } });
        const auto daw = session.findCaptureStream("DAW");
        ASSERT_NE(daw, nullptr);
        ASSERT_TRUE(t.host.playUntil(4096, waitMs));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return t.rig.files().getEntry(daw->getServerPath()).isValid(); }, waitMs));
        ASSERT_TRUE(t.markFailed(daw->getServerPath()));
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return daw->isFinished(); }, waitMs));
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! session.isTransferBusy(); }, waitMs));
        EXPECT_TRUE(session.getFinishedCaptures().empty());
        EXPECT_EQ(juce::StringArray(daw->getServerPath()), session.takeDroppedCaptures());
        t.host.stop();
    }
}

TEST(SessionCapture, BlocksTheSessionSkipsWhileItsStreamIsBusyAreStillCaptured)
{
    // The session's audio lock held elsewhere (a stream reset or rebuild on another
    // thread) makes its blocks silent; the DAW capture must not lose them.
    struct Case
    {
        const char* what;
        bool playingBeforeCapture; // the capture is made while the DAW already plays
    };
    const Case cases[] = {
        { "the DAW starts playing while the stream is busy: recorded from its first block", false },
        { "a capture made during the playback waits for the next start", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CaptureRig t;
        auto& session = t.session();
        if (c.playingBeforeCapture)
            ASSERT_TRUE(t.host.playUntil(4096, waitMs));
        std::shared_ptr<CaptureStream> daw;
        {
            const juce::ScopedLock busy(session.audioLock);
            session.startCapture({ { "DAW", 2, 48000 } });
            daw = session.findCaptureStream("DAW");
            ASSERT_NE(daw, nullptr);
            t.host.play();
            t.host.runBlocks(8);
            EXPECT_EQ(c.playingBeforeCapture, daw->getStartPosition() < 0);
        }
        if (c.playingBeforeCapture)
        {
            t.host.runBlocks(20);
            EXPECT_LT(daw->getStartPosition(), 0);
            t.host.stop();
            t.host.runBlocks(4);
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! session.isCapturing(); }, waitMs));
            EXPECT_TRUE(session.getFinishedCaptures().empty());
            continue;
        }
        ASSERT_TRUE(t.host.playUntil(24000, waitMs));
        t.host.stop();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! session.isCapturing(); }, waitMs));
        ASSERT_TRUE(pwtest::runLoopUntil([&] {
            session.confirmFinishedCaptures();
            return session.getFinishedCaptures().empty();
        }, waitMs));
        t.expectWholePlayback(*daw);
    }
}

TEST(SessionCapture, AFileTheServerMarksFailedStopsItsStreamAndIsNotAwaited)
{
    CaptureRig t;
    auto& session = t.session();
    session.startCapture({ { "DAW", 2, 48000 } });
    const auto daw = session.findCaptureStream("DAW");
    ASSERT_TRUE(t.host.playUntil(4096, waitMs));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return t.rig.files().getEntry(daw->getServerPath()).isValid(); }, waitMs));

    ASSERT_TRUE(t.markFailed(daw->getServerPath()));
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        return t.rig.files().getEntry(daw->getServerPath()).getProperty("state").toString() == "failed";
    }, waitMs));

    // Rejected once, however often the session's timer and the tab look while the
    // stream still plays out.
    session.rejectFailedCaptures();
    session.rejectFailedCaptures();
    EXPECT_TRUE(daw->isFinished());
    EXPECT_EQ(juce::StringArray(daw->getServerPath()), session.takeDroppedCaptures());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! session.isCapturing(); }, waitMs));
    EXPECT_TRUE(session.getFinishedCaptures().empty());
    EXPECT_FALSE(session.isTransferBusy());
    EXPECT_EQ(1, t.logged(" capture rejected by server, stopping it: " + daw->getServerPath()));
    t.host.stop();
}

TEST(SessionCapture, ALostLinkFailsTheRunningCapturesAndLeavesNothingBusy)
{
    CaptureRig t;
    auto& session = t.session();
    session.startCapture({ { "DAW", 2, 48000 }, { "Keys", 2, 48000 } });
    const auto daw = session.findCaptureStream("DAW");
    ASSERT_TRUE(t.host.playUntil(24000, waitMs));
    ASSERT_GE(daw->getStartPosition(), 0);

    ASSERT_TRUE(t.rig.server.dropConnection());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! session.isCapturing(); }, waitMs));
    EXPECT_TRUE(daw->stream().hasFailed());
    EXPECT_TRUE(session.getFinishedCaptures().empty());
    EXPECT_FALSE(session.isTransferBusy());
    EXPECT_EQ(1, t.logged(" capture failed, connection lost: " + daw->getServerPath()));
    EXPECT_TRUE(t.loggedContaining("capture finished, source: DAW, file: " + daw->getServerPath() + ", failed, dropped frames: "));
    EXPECT_TRUE(t.broadcasts.finished.contains("capture finished:Keys"));
    t.host.stop();
}

TEST(SessionCapture, TheAudioThreadPushesWhileStreamsAreReplacedAndDropped)
{
    CaptureRig t;
    auto& session = t.session();
    t.host.play();
    // The block pushes into the DAW stream as the message thread swaps in new captures
    // and clears them; each old stream must outlive the push that still uses it (ASan
    // and TSan builds check that).
    for (int round = 0; round < 30; ++round)
    {
        session.startCapture({ { "DAW", 2, 48000 } });
        t.host.runBlocks(2);
        if (round % 3 == 0)
            session.clearCaptures();
    }
    session.clearCaptures();
    t.host.stop();
    EXPECT_FALSE(session.isCapturing());
    EXPECT_FALSE(session.isTransferBusy());
}
} // namespace
