// Uploads and the time-outs of every transfer: what the upload thread hands its
// outbox for local files of every kind (decoded back sample-exact), one upload at a
// time, the storage check and its texts, cancels, failures inside the packer, the
// batch counters, which must count every transfer once whatever happens to it, and
// what the user is told of each transfer that fails, is refused or times out.
#include "LogCapture.h"
#include "AudioFileReceive.h"
#include "AudioFileSend.h"
#include "CFSMgr.h"
#include "FileLinkStub.h"
#include "TestAudioFiles.h"
#include "TestEnv.h"
#include "Transfers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Each count is taken under the manager's lock, because upload threads run beside the test. A
// count may be out of date as soon as it is returned, so tests wait for a condition or compare
// once things have settled.
class CFSMgrTestAccess
{
public:
    static size_t numRunning(CFSMgr& m)
    {
        const juce::ScopedLock sl(m.getLock());
        return m.runningUploads.size();
    }
    static size_t numAwaited(CFSMgr& m)
    {
        const juce::ScopedLock sl(m.getLock());
        return m.awaitedUploads.size();
    }
};

namespace
{
using A = CFSMgrTestAccess;
using Msg = ClientAudio::msg_base;
using Cmd = ClientAudio::msg_audio_file_cmd;
using pwtest::StreamSpec;

std::shared_ptr<Msg> statusMessage(const juce::String& xml)
{
    auto m = std::make_shared<Msg>();
    m->set_id(Msg::AUDIO_FILE_STATUS);
    m->mutable_audio_file_status()->set_status(xml.toStdString());
    return m;
}

// The total is the frame count that a start announces. The end commands in these tests leave it at
// 0.
std::shared_ptr<Msg> fileCommand(int id, const juce::String& path, Cmd::cmd_e cmd, juce::int64 total = 0)
{
    return Transfers::command(id, path, cmd, total);
}

// A message that has nothing to do with files, used only to take up room in the outgoing queue.
// The tests count it by number, so each call must add exactly one message.
std::shared_ptr<Msg> filler()
{
    auto m = std::make_shared<Msg>();
    m->set_id(Msg::SET_CONTROL);
    return m;
}

// Transfer ids count from 0, so 0 is a real id and a negative one stands for "whichever".
bool isCommand(const Msg& m, Cmd::cmd_e cmd, int id = -1)
{
    return m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().cmd() == cmd
           && (id < 0 || m.audio_file_cmd().transfer_id() == id);
}

bool isData(const Msg& m, int id)
{
    return m.id() == Msg::AUDIO_FILE_DATA && m.audio_file_data().transfer_id() == id;
}

// The link outlives the manager, since it is declared first. The manager sits behind a pointer so
// that a test can destroy it early and then run what an upload thread had posted.
class UploadTest : public ::testing::Test
{
protected:
    // The directory carries the running test's name, so files of the same name in two tests do not
    // meet. GoogleTest already knows the current test while it constructs the fixture.
    static juce::File makeScratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return pwtest::scratchDir(juce::String("upload-") + info->name());
    }

    // A failed write is reported with EXPECT, because GoogleTest's ASSERT macros return without a
    // value and cannot be used in a function that returns one. The test goes on with the file as
    // it is.
    juce::File makeFile(const juce::String& name, const StreamSpec& spec, unsigned seed)
    {
        const auto f = scratch.getChildFile(name);
        EXPECT_TRUE(pwtest::writeAudioFile(f, spec, pwtest::makeSamples(spec, seed))) << name;
        return f;
    }

    void status(const juce::String& xml) { mgr->handleMessage(statusMessage(xml)); }

    // Runs posted completions until no upload runs.
    bool settle()
    {
        // Both conditions are needed. An upload stays in the list until its posted completion has
        // run, and running a completion can start the next upload. The result is false if this
        // state is not reached, so callers assert it.
        return link.runPostedUntil([&] { return A::numRunning(*mgr) == 0 && link.numPosted() == 0; });
    }

    CFSMgr::BatchCounts counts() { return mgr->getBatchCounts(); }

    pwtest::LogCapture log;
    juce::File scratch = makeScratch();
    pwtest::FileLinkStub link;
    std::unique_ptr<CFSMgr> mgr = std::make_unique<CFSMgr>(link, link);
};

// ----------------------------------------------------------------------------
TEST_F(UploadTest, FilesOfEveryKindGoOutAsOneLosslessStream)
{
    struct Case
    {
        const char* name;
        StreamSpec spec;
    };
    // Each spec gives channels, bits, whether the samples are float, the rate and the number of
    // frames. The set covers mono to four channels, whole-number and float samples, two file
    // formats and a file without any frames.
    const Case cases[] = {
        { "mono16.wav", { 1, 16, false, 44100, 10000 } },
        { "stereo24.wav", { 2, 24, false, 48000, 9001 } },
        { "float.wav", { 2, 32, true, 96000, 7000 } },
        { "quad16.wav", { 4, 16, false, 48000, 6000 } },
        { "stereo24.aif", { 2, 24, false, 44100, 5000 } },
        { "empty.wav", { 2, 16, false, 48000, 0 } },
    };

    int id = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto samples = pwtest::makeSamples(c.spec, (unsigned) id + 3);
        const auto file = scratch.getChildFile(c.name);
        ASSERT_TRUE(pwtest::writeAudioFile(file, c.spec, samples));

        mgr->queueUpload(file.getFullPathName(), juce::String("In/") + c.name);
        ASSERT_TRUE(settle());

        // Start, one message per packed block, end; transfer ids count from 0.
        std::vector<Msg> mine;
        // The link keeps what earlier cases wrote, so the messages are picked by transfer id. One
        // file is queued and settled per round, which keeps the id in step with the loop.
        for (const auto& m : link.written())
            if ((m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().transfer_id() == id) || isData(m, id))
                mine.push_back(m);
        ASSERT_GE(mine.size(), 2u);
        const auto& start = mine.front().audio_file_cmd();
        EXPECT_TRUE(isCommand(mine.front(), Cmd::START_TRANSFER));
        EXPECT_EQ("In/" + std::string(c.name), start.file_name());
        EXPECT_EQ(c.spec.frames, start.total_frames());
        EXPECT_EQ(0, start.time_reference());
        EXPECT_TRUE(isCommand(mine.back(), Cmd::END_TRANSFER));
        EXPECT_EQ(start.file_name(), mine.back().audio_file_cmd().file_name());
        EXPECT_EQ(c.spec.frames, mine.back().audio_file_cmd().total_frames());

        std::string stream;
        for (size_t i = 1; i + 1 < mine.size(); ++i)
        {
            ASSERT_TRUE(isData(mine[i], id));
            const auto& block = mine[i].audio_file_data().data();
            ASSERT_GE(block.size(), 32u);
            EXPECT_EQ(0, std::memcmp(block.data(), "wvpk", 4));
            // A WavPack block has a 32-byte header that opens with "wvpk" and a little-endian
            // size. That size leaves out the first 8 bytes, so a block of 1000 bytes states 992.
            // Equality shows that a message holds neither part of a block nor two of them.
            EXPECT_EQ(block.size(), juce::ByteOrder::littleEndianInt(block.data() + 4) + 8u) << "one whole block";
            stream += block;
        }
        if (c.spec.frames == 0)
        {
            EXPECT_EQ(2u, mine.size()) << "no samples, no data";
        }
        else
        {
            int channels = 0, bits = 0, rate = 0;
            bool isFloat = false;
            // The joined blocks must decode as one stream. This catches a block that was lost,
            // doubled or sent out of order, which the checks on single blocks cannot see.
            const auto decoded = pwtest::decodeStream(stream, channels, bits, isFloat, rate);
            EXPECT_EQ(c.spec.channels, channels);
            EXPECT_EQ(c.spec.bits, bits);
            EXPECT_EQ(c.spec.isFloat, isFloat);
            EXPECT_EQ(c.spec.sampleRate, rate);
            EXPECT_TRUE(decoded == samples) << "every sample arrives as it was";
        }
        ++id;
    }
    // All six uploads have been sent, but no status has listed them. Sending alone does not end an
    // upload for the batch.
    EXPECT_EQ(6, counts().uploadsTotal) << "nothing confirmed yet";
}

TEST_F(UploadTest, OneUploadRunsAtATimeAndEachCountsOnceWhenTheServerListsIt)
{
    const StreamSpec spec { 1, 16, false, 48000, 3000 };
    // Only b.wav exists on the server beforehand. It is therefore an overwrite and needs a changed
    // creation time to count, while a.wav and c.wav need only appear.
    status("<root><dir name=\"In\"><file name=\"b.wav\" created_at=\"100\"/></dir></root>");
    for (auto name : { "a.wav", "b.wav", "c.wav" })
        mgr->queueUpload(makeFile(name, spec, 1).getFullPathName(), juce::String("In/") + name);

    // The existing entry shows the wait; a path already waiting changes nothing.
    EXPECT_EQ(juce::String("pending"), mgr->getEntry("In/b.wav")["state"].toString());
    // The path is still waiting, so the repeated request must add neither a second record nor
    // another count: the total stays at 3.
    mgr->queueUpload(scratch.getChildFile("b.wav").getFullPathName(), "In/b.wav");
    EXPECT_EQ(3, counts().uploadsTotal);
    EXPECT_LE(A::numRunning(*mgr), 1u);

    ASSERT_TRUE(settle());
    int starts = 0;
    for (const auto& m : link.written())
        if (isCommand(m, Cmd::START_TRANSFER))
        {
            // Each start follows the end of the one before.
            EXPECT_EQ(starts, m.audio_file_cmd().transfer_id());
            ++starts;
        }
    EXPECT_EQ(3, starts);
    EXPECT_EQ(3, counts().uploadsTotal);

    // The server lists a and c as new files, then b with a new creation time.
    status("<root><dir name=\"In\"><file name=\"a.wav\"/><file name=\"b.wav\" created_at=\"100\"/>"
           "<file name=\"c.wav\"/></dir></root>");
    // a.wav and c.wav are new entries and count. b.wav still shows the time 100 it had when it was
    // queued, so this is the old file and its upload stays open.
    EXPECT_EQ(2, counts().uploadsDone);
    EXPECT_TRUE(mgr->hasQueuedUploads());
    status("<root><dir name=\"In\"><file name=\"a.wav\"/><file name=\"b.wav\" created_at=\"101\"/>"
           "<file name=\"c.wav\"/></dir></root>");
    // With the time changed to 101 the third upload is confirmed. Three of three are done, and the
    // batch falls back to 0 instead of staying at 3.
    EXPECT_EQ(0, counts().uploadsTotal);
    EXPECT_FALSE(mgr->hasQueuedUploads());
    EXPECT_FALSE(mgr->hasTransfersNonBlocking());
}

TEST_F(UploadTest, EveryWayAnUploadEndsCountsItOnce)
{
    // Each sequence leaves the batch at 0 (and the busy state clear) once its uploads
    // have ended, however they ended.
    const StreamSpec spec { 2, 16, false, 48000, 2000 };
    const auto good = makeFile("good.wav", spec, 2).getFullPathName();
    const auto text = scratch.getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("not audio"));

    // problem: the start of what the user is told of it ("": nothing).
    struct Case
    {
        const char* what;
        std::function<void()> run;
        juce::String problem;
    };
    // Each sequence may leave its last upload open for the loop to settle, but it must put back
    // whatever it changed on the link, since all cases share one link and one manager.
    const std::vector<Case> cases {
        { "queued again while its first upload waits for the server",
          [&] {
              mgr->queueUpload(good, "again.wav");
              ASSERT_TRUE(settle());
              mgr->queueUpload(good, "again.wav");
              ASSERT_TRUE(settle());
              // The first counted at once: the batch holds only the second.
              EXPECT_EQ(1, counts().uploadsTotal);
              EXPECT_EQ(0, counts().uploadsDone);
              status("<root><file name=\"again.wav\"/></root>");
          },
          "" },
        { "a file that is not audio", [&] { mgr->queueUpload(text.getFullPathName(), "notes.wav"); },
          "Upload of \"notes.wav\" failed: cannot read the file as audio" },
        { "a file that vanished before its turn",
          [&] { mgr->queueUpload(scratch.getChildFile("gone.wav").getFullPathName(), "gone.wav"); },
          "Upload of \"gone.wav\" failed: cannot read the file as audio" },
        { "the send queue refusing inside the packer",
          [&] {
              link.refuseAfterMore(2); // the start and one block
              mgr->queueUpload(good, "refused.wav");
              ASSERT_TRUE(settle());
              // Lets the link accept messages again. Otherwise the cases that follow would fail
              // for this reason and not for their own.
              link.refuseAfterMore(-1);
              EXPECT_TRUE(log.text().contains("refused.wav"));
          },
          "Upload of \"refused.wav\" failed: " },
        { "the server never listing it",
          [&] {
              mgr->queueUpload(good, "lost.wav");
              ASSERT_TRUE(settle());
              // Passes a time in the future instead of waiting. At half the limit the record must
              // stay; the later call, 1 ms past the full limit, ends it.
              mgr->checkTimeouts(CFSMgr::monotonicMs() + CFSMgr::uploadConfirmTimeoutMs / 2);
              EXPECT_EQ(1, counts().uploadsTotal) << "not before its time";
              mgr->checkTimeouts(CFSMgr::monotonicMs() + CFSMgr::uploadConfirmTimeoutMs + 1);
              EXPECT_TRUE(log.contains(" upload not confirmed by server (timed out): lost.wav"));
          },
          "Upload of \"lost.wav\" timed out: the server did not confirm it" },
        { "the server listing it and then dropping it",
          [&] {
              mgr->queueUpload(good, "dropped.wav");
              ASSERT_TRUE(settle());
              // The upload has to be listed once before its absence means anything. A sent upload
              // that the server has not listed yet just goes on waiting.
              status("<root><file name=\"dropped.wav\" state=\"uploading\"/></root>");
              status("<root/>");
          },
          "Upload of \"dropped.wav\" was refused by the server" },
        { "the server marking it failed",
          [&] {
              mgr->queueUpload(good, "bad.wav");
              ASSERT_TRUE(settle());
              status("<root><file name=\"bad.wav\" state=\"uploading\"/></root>");
              status("<root><file name=\"bad.wav\" state=\"failed\"/></root>");
          },
          "Upload of \"bad.wav\" failed on the server" },
        { "cancelled while it waits",
          [&] {
              // With automatic writing off, the queue keeps all 101 fillers, and the first upload
              // stays running for as long as the case needs it.
              link.setAutoWrite(false);
              for (int i = 0; i < 101; ++i)
                  link.send(filler()); // the first upload waits in its back-off
              mgr->queueUpload(good, "first.wav");
              mgr->queueUpload(good, "second.wav");
              // The waiting upload is cancelled before the running one. In the other order, ending
              // the first would let the second start, and the case would no longer cover a cancel
              // in the queue.
              mgr->cancelUpload("second.wav");
              mgr->cancelUpload("first.wav");
              link.setAutoWrite(true);
              ASSERT_TRUE(settle());
          },
          "" },
    };

    // The serial of the last problem already read. Each round asks only for later ones, so a
    // problem from an earlier case is not counted again.
    juce::int64 seen = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Begins each case with an empty server tree, so files listed by the case before cannot
        // pass for existing entries.
        status("<root/>");
        c.run();
        ASSERT_TRUE(settle());
        const auto problems = mgr->getTransferProblems(seen);
        if (c.problem.isEmpty())
        {
            // The text after << is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(problems.empty()) << problems.front().text;
        }
        else
        {
            ASSERT_EQ(1u, problems.size());
            EXPECT_TRUE(problems.front().text.startsWith(c.problem)) << problems.front().text;
            EXPECT_TRUE(problems.front().upload);
            seen = problems.back().serial;
        }
        EXPECT_EQ(0, counts().uploadsTotal);
        EXPECT_EQ(0, counts().uploadsDone);
        EXPECT_EQ(0u, A::numAwaited(*mgr));
        EXPECT_FALSE(mgr->hasQueuedUploads());
    }
}

TEST_F(UploadTest, AnUploadWhoseStartNeverWentOutSendsNothingForItsPath)
{
    // The server learns of an upload from its start. One that fails before it (the file
    // gone or unreadable at its turn, or its start refused) must not cancel the path: in
    // an overwrite the path names the user's existing server file.
    const auto text = scratch.getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("not audio"));
    const auto good = makeFile("good.wav", { 1, 16, false, 8000, 100 }, 3).getFullPathName();
    struct Case
    {
        const char* what;
        juce::String localFile;
        int refuseAfter; // sends the link takes before it refuses; -1: all
    };
    const Case cases[] = {
        { "the local file vanished before its turn", scratch.getChildFile("gone.wav").getFullPathName(), -1 },
        { "the local file is not audio", text.getFullPathName(), -1 },
        { "the start refused by the link", good, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        log.clear();
        // Lists the user's existing file anew for each case. All three uploads are therefore
        // overwrites, where a cancel for the path would name a file the user wants to keep.
        status("<root><file name=\"mine.wav\" size=\"1000\" created_at=\"5\"/></root>");
        // With 0 the link refuses the very next message, which is the start itself; with -1 it
        // accepts everything.
        link.refuseAfterMore(c.refuseAfter);
        mgr->queueUpload(c.localFile, "mine.wav");
        ASSERT_TRUE(settle());
        link.refuseAfterMore(-1);
        for (const auto& m : link.written())
            EXPECT_FALSE(m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().file_name() == "mine.wav")
                << "command " << (int) m.audio_file_cmd().cmd();
        // Written messages alone would not prove the point, as a cancel could still be waiting in
        // the queue.
        EXPECT_TRUE(link.waitingMessages().empty());
        EXPECT_TRUE(log.contains(" upload failed: mine.wav"));
        const auto entry = mgr->getEntry("mine.wav");
        ASSERT_TRUE(entry.isValid());
        // Queuing marks an existing entry as pending. The failure must take that mark away again,
        // or the file would look busy with no transfer behind it.
        EXPECT_FALSE(entry.hasProperty("state"));
        EXPECT_EQ(0, counts().uploadsTotal);
    }
}

TEST_F(UploadTest, CancellingARunningUploadLeavesNoDataOfItQueued)
{
    // A file of some sixteen blocks: several come before the queue fills.
    const StreamSpec longSpec { 2, 16, false, 48000, 100000 };
    const auto big = makeFile("big.wav", longSpec, 5).getFullPathName();
    const auto small = makeFile("small.wav", { 1, 16, false, 8000, 100 }, 6).getFullPathName();
    status("<root><file name=\"big.wav\" created_at=\"1\"/></root>");

    link.setAutoWrite(false);
    // The 95 fillers leave room for the start and a few data blocks. The start makes 96, and the
    // fifth block brings the queue to 101, past the count the test waits for, while most of the
    // file is still unsent.
    for (int i = 0; i < 95; ++i)
        link.send(filler());
    mgr->queueUpload(big, "big.wav");
    mgr->queueUpload(small, "small.wav");
    ASSERT_TRUE(link.runPostedUntil([&] { return link.queuedCount() > 100; }));
    juce::Thread::sleep(50); // the thread now waits in its back-off
    int dataQueued = 0;
    for (const auto& m : link.waitingMessages())
        dataQueued += isData(m, 0) ? 1 : 0;
    // Guards the test itself: without queued data, the check that the cancel removes it would pass
    // for nothing.
    ASSERT_GT(dataQueued, 0);

    mgr->cancelUpload("big.wav");
    const auto waiting = link.waitingMessages();
    ASSERT_FALSE(waiting.empty());
    EXPECT_TRUE(isCommand(waiting.front(), Cmd::CANCEL_TRANSFER, 0)) << "the cancel goes ahead of the queue";
    EXPECT_EQ("big.wav", waiting.front().audio_file_cmd().file_name());
    for (const auto& m : waiting)
        EXPECT_FALSE(isData(m, 0));
    EXPECT_EQ(juce::String("uploading"), mgr->getEntry("big.wav")["state"].toString())
        << "until the server's next tree";

    // The next upload starts at once (and waits in its turn for the queue).
    EXPECT_EQ(1u, A::numRunning(*mgr));
    link.setAutoWrite(true);
    ASSERT_TRUE(settle());
    bool nextStarted = false;
    for (const auto& m : link.written())
        nextStarted |= isCommand(m, Cmd::START_TRANSFER, 1) && m.audio_file_cmd().file_name() == "small.wav";
    EXPECT_TRUE(nextStarted);
    // The cancelled upload counts as done at once. small.wav has been sent but not listed by the
    // server, so the batch stays open at 1 of 2.
    EXPECT_EQ(2, counts().uploadsTotal);
    EXPECT_EQ(1, counts().uploadsDone);
}

TEST_F(UploadTest, CancellingWhatTheServerUploadsOrNothing)
{
    // None of these files is being uploaded from here. Only the one the server shows as uploading
    // gives it something to cancel; the idle and the absent path must send nothing.
    status("<root><file name=\"theirs.wav\" state=\"uploading\"/><file name=\"idle.wav\"/></root>");
    mgr->cancelUpload("theirs.wav");
    mgr->cancelUpload("idle.wav");
    mgr->cancelUpload("absent.wav");
    const auto sent = link.written();
    ASSERT_EQ(1u, sent.size());
    // There is no local transfer for this file, so the command carries id 0, and the path tells
    // the server which upload is meant.
    EXPECT_TRUE(isCommand(sent[0], Cmd::CANCEL_TRANSFER, 0));
    EXPECT_EQ("theirs.wav", sent[0].audio_file_cmd().file_name());
}

TEST_F(UploadTest, LateCompletionsNeverTouchWhatCameAfter)
{
    const auto file = makeFile("a.wav", { 1, 16, false, 48000, 1000 }, 7).getFullPathName();

    // An upload stopped by a lost link posts its completion; the next connection's
    // upload takes the same transfer id and must survive that completion.
    link.setAutoWrite(false);
    for (int i = 0; i < 101; ++i)
        link.send(filler());
    mgr->queueUpload(file, "a.wav");
    // More than 101 messages means that the upload's start has joined the fillers. The thread is
    // then known to be at work when the link is cleared.
    ASSERT_TRUE(link.runPostedUntil([&] { return link.queuedCount() > 101; }));
    mgr->clear();
    ASSERT_EQ(1, link.numPosted()) << "the stopped thread's completion";

    // Empties the queue so that it can be filled to the same level again. With the old messages
    // left in place, the wait for more than 101 would end before the next upload had started.
    link.writeAll();
    for (int i = 0; i < 101; ++i)
        link.send(filler());
    mgr->queueUpload(file, "b.wav");
    // Waiting also runs the posted completion of the upload that was stopped. By then the new
    // upload may already hold the same id, so the id alone cannot tell them apart.
    ASSERT_TRUE(link.runPostedUntil([&] { return link.queuedCount() > 101; }));
    EXPECT_EQ(1u, A::numRunning(*mgr)) << "the earlier completion found nothing of its own";
    link.setAutoWrite(true);
    ASSERT_TRUE(settle());

    // A completion that arrives after the manager is gone does nothing.
    link.setAutoWrite(false);
    for (int i = 0; i < 101; ++i)
        link.send(filler());
    mgr->queueUpload(file, "c.wav");
    // Destroys the manager while an upload runs. The completion it leaves is still in the link's
    // list and runs below, when there is no manager to report to.
    mgr.reset();
    EXPECT_EQ(1, link.numPosted());
    link.runPosted();
}

TEST_F(UploadTest, StorageLimitSkipsWhatDoesNotFitAndSaysWhy)
{
    juce::StringArray notices;
    mgr->onStorageFull = [&](const juce::String& t) { notices.add(t); };

    // 24000 frames of 16-bit stereo need 96000 bytes; 50000 fit.
    const auto small = makeFile("small.wav", { 2, 16, false, 48000, 1000 }, 1).getFullPathName();
    const auto large = makeFile("large.wav", { 2, 16, false, 48000, 24000 }, 2).getFullPathName();
    // 50000 of 100000 bytes are used and the limit is enforced. The small file needs 1000 frames
    // of 4 bytes, so 4000 bytes, and fits; the large one does not.
    mgr->setStorageInfo({ true, 50000, 100000, -1, true });
    status("<root><file name=\"large.wav\" created_at=\"5\"/></root>");

    mgr->queueUpload(small, "one.wav");
    mgr->queueUpload(large, "large.wav");
    mgr->queueUpload(small, "three.wav");
    ASSERT_TRUE(settle());

    EXPECT_TRUE(log.contains(" upload skipped, storage limit: large.wav"));
    ASSERT_EQ(1, notices.size());
    // Sizes are written in steps of 1000, not 1024: 96000 bytes read as 96 KB, and the 50000 left
    // of the limit as 50 KB.
    EXPECT_EQ(juce::String("Could not upload \"large.wav\". It needs about 96 KB, but you only have 50 KB of free "
                           "space. Delete some files to make room."),
              notices[0]);
    EXPECT_FALSE(mgr->getEntry("large.wav").hasProperty("state"));
    // Data messages pass through this check as well. Their unset command reads as an empty
    // protobuf default, so the comparison holds for them without a test of the kind.
    for (const auto& m : link.written())
        EXPECT_NE("large.wav", m.audio_file_cmd().file_name());

    status("<root><file name=\"large.wav\" created_at=\"5\"/><file name=\"one.wav\"/><file name=\"three.wav\"/></root>");
    // Only two uploads were listed. The skipped one had ended when it was refused, so it does not
    // hold the batch open.
    EXPECT_EQ(0, counts().uploadsTotal);
}

TEST(UploadLimitText, RefusalTexts)
{
    struct Case
    {
        juce::int64 needed, used, limit;
        const char* text;
    };
    // The wording depends on the space left. 95 of 100 MB used leaves 5.0 MB to name; 120 of 100
    // MB leaves none, so the text says full; a need of 0 drops the sentence about size. In the
    // last case, limit minus used would overflow, and the free space stops at the largest 64-bit
    // value.
    const Case cases[] = {
        { 10000000, 95000000, 100000000,
          "P. It needs about 10.0 MB, but you only have 5.0 MB of free space. Delete some files to make room." },
        { 10000000, 120000000, 100000000,
          "P. It needs about 10.0 MB, but your storage is full (120.0 MB of 100.0 MB used). Delete some files to make "
          "room." },
        { 0, 120000000, 100000000, "P. Your storage is full (120.0 MB of 100.0 MB used). Delete some files to make room." },
        { 5, std::numeric_limits<juce::int64>::min(), 100, "P. It needs about 0.005 KB, but you only have "
          "9223372036.85 GB of free space. Delete some files to make room." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(juce::String(c.text), CFSMgr::storageLimitMessage("P", c.needed, c.used, c.limit));

    // The check itself, with figures that would overflow a plain sum.
    pwtest::FileLinkStub link;
    CFSMgr mgr { link, link };
    // The usage is 10 bytes below the largest 64-bit value. Adding 100 to it would overflow and
    // could seem to fit, so the check must work without that sum.
    mgr.setStorageInfo({ true, std::numeric_limits<juce::int64>::max() - 10, std::numeric_limits<juce::int64>::max(), -1, true });
    EXPECT_TRUE(mgr.checkStorageLimit(100, "P").isNotEmpty());
    EXPECT_TRUE(mgr.checkStorageLimit(10, "P").isEmpty()) << "exactly at the limit fits";
    // The limit flag is off here. 1000 bytes then pass against a limit of 100, because the figures
    // are not enforced.
    mgr.setStorageInfo({ true, 0, 100, -1, false });
    EXPECT_TRUE(mgr.checkStorageLimit(1000, "P").isEmpty()) << "not enforced";
}

// ----------------------------------------------------------------------------
TEST_F(UploadTest, DownloadsWithoutAnAnswerTimeOutAndUnknownEndsCountNothing)
{
    const auto downloads = scratch.getChildFile("Downloads");
    ASSERT_TRUE(downloads.createDirectory());
    // Points the download folder at the scratch directory, so the partial file and the earlier
    // copy can be checked on disk.
    link.setSetting("recorderWavDir", downloads.getFullPathName());
    status("<root><file name=\"a.wav\"/><file name=\"b.wav\"/></root>");

    mgr->queueDownload("a.wav");
    mgr->queueDownload("b.wav");
    EXPECT_EQ(2, counts().downloadsTotal);

    // An end for a transfer that never started ends nothing.
    mgr->handleMessage(fileCommand(77, "a.wav", Cmd::END_TRANSFER));
    EXPECT_EQ(0, counts().downloadsDone);
    EXPECT_EQ(juce::String("downloading"), mgr->getEntry("a.wav")["state"].toString());

    // No answer to the request: it times out, and the next request goes out.
    mgr->checkTimeouts(CFSMgr::monotonicMs() + CFSMgr::downloadSilenceTimeoutMs + 1);
    EXPECT_TRUE(log.contains(" audio file receive, timed out: a.wav"));
    {
        const auto problems = mgr->getTransferProblems(0);
        ASSERT_EQ(1u, problems.size());
        EXPECT_FALSE(problems.front().upload);
        EXPECT_EQ(juce::String("Download of \"a.wav\" timed out: the server stopped sending it"), problems.front().text);
    }
    EXPECT_FALSE(mgr->getEntry("a.wav").hasProperty("state"));
    // A download that timed out counts as done, so the batch stands at 1 of 2 while b.wav is still
    // to come.
    EXPECT_EQ(1, counts().downloadsDone);
    EXPECT_EQ(juce::String("downloading"), mgr->getEntry("b.wav")["state"].toString());

    // A transfer that stops half-way times out too; its partial file goes and the
    // copy already there stays.
    const auto old = downloads.getChildFile("b.wav");
    ASSERT_TRUE(old.replaceWithText("earlier copy"));
    const StreamSpec spec { 1, 16, false, 48000, 4000, 1000 };
    const auto bytes = pwtest::encode(spec, pwtest::makeSamples(spec, 3));
    // The id 5 comes with the server's start. The file name is what links this transfer to the
    // request made earlier.
    mgr->handleMessage(fileCommand(5, "b.wav", Cmd::START_TRANSFER, 4000));
    auto data = std::make_shared<Msg>();
    data->set_id(Msg::AUDIO_FILE_DATA);
    data->mutable_audio_file_data()->set_transfer_id(5);
    // Half of the encoded bytes are enough to open the partial file but cannot complete it, so the
    // transfer stays open until the time-out.
    data->mutable_audio_file_data()->set_data(bytes.substr(0, bytes.size() / 2));
    mgr->handleMessage(data);
    EXPECT_TRUE(AudioFileReceive::partialFileFor(old).existsAsFile());
    mgr->checkTimeouts(CFSMgr::monotonicMs() + CFSMgr::downloadSilenceTimeoutMs + 1);
    EXPECT_FALSE(AudioFileReceive::partialFileFor(old).exists());
    // Data goes to the partial file next to the target and not into the target. That is why
    // dropping the transfer leaves the user's earlier copy as it was.
    EXPECT_EQ(juce::String("earlier copy"), old.loadFileAsString());
    // Both downloads have ended, each by a time-out, so the counters are back at 0.
    EXPECT_EQ(0, counts().downloadsTotal);
    EXPECT_FALSE(mgr->hasPendingDownloads());

    // Its late end finds nothing to end.
    mgr->handleMessage(fileCommand(5, "b.wav", Cmd::END_TRANSFER));
    // The transfer is already gone, and its late end must not be counted a second time: the done
    // count stays at 0 for the next batch.
    EXPECT_EQ(0, counts().downloadsDone);
}
} // namespace
