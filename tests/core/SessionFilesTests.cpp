// Server files end to end: a session granted by the fake audio server uploads local
// files of every kind, streams captures, cancels, and downloads what the server
// stored; the store's copies and the files that come back are compared sample for
// sample with the originals.
#include "AudioFileSend.h"
#include "AudioStreamSend.h"
#include "ConnectedSession.h"
#include "LogCapture.h"
#include "Sender.h"
#include "TestAudioFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using Msg = ClientAudio::msg_base;
using Cmd = ClientAudio::msg_audio_file_cmd;
using pwtest::ConnectedSession;
using pwtest::StreamSpec;
constexpr int waitMs = ConnectedSession::waitMs;

// Used as the condition of a waiting loop, so it is asked again and again until true. All three
// parts must hold at the same moment: an empty upload queue alone says nothing of a download still
// pending or of a transfer the session is busy with.
bool idle(ConnectedSession& rig)
{
    return ! rig.files().hasQueuedUploads() && ! rig.files().hasPendingDownloads() && ! rig.session().isTransferBusy();
}

// The server lists the entry (a folder with a trailing "/") and the client's tree has it.
bool listed(ConnectedSession& rig, const juce::String& path)
{
    // One snapshot of the listing serves both forms of the name: a folder asked for as "Takes" is
    // found as "Takes/", a file as its plain path. The client's entry is looked up without the
    // slash in either case.
    const auto onServer = rig.server.files().listing();
    return (onServer.contains(path) || onServer.contains(path + "/")) && rig.files().getEntry(path).isValid();
}

TEST(SessionFiles, UploadsOfEveryKindComeBackBitExact)
{
    ConnectedSession rig;
    ASSERT_TRUE(rig.connect());
    auto& files = rig.files();
    const auto scratch = pwtest::scratchDir("round-trips");
    const auto source = scratch.getChildFile("source");
    const auto back = scratch.getChildFile("back");
    ASSERT_TRUE(source.createDirectory() && back.createDirectory());
    // The downloads at the end of the test are looked for in this folder, so the setting is made
    // before any is queued.
    rig.session().getUserSettings().setValue("recorderWavDir", back.getFullPathName());

    files.createFolder("", "Takes");
    // The uploads below go into this folder, so both sides must know it first.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return listed(rig, "Takes"); }, waitMs));

    struct Case
    {
        const char* name;
        StreamSpec spec;
    };
    // The fields of a spec are channels, bits, float or not, sample rate and frames: stereo24.wav
    // has 2 channels of 24-bit integers at 48000 Hz, 25001 frames long.
    const Case cases[] = {
        { "mono16.wav", { 1, 16, false, 44100, 30000 } },
        { "stereo24.wav", { 2, 24, false, 48000, 25001 } },
        { "float.wav", { 2, 32, true, 96000, 20000 } },
        { "quad16.wav", { 4, 16, false, 48000, 12000 } },
        { "stereo24.aif", { 2, 24, false, 44100, 15000 } },
        { "empty.wav", { 2, 16, false, 48000, 0 } },
    };
    std::vector<std::vector<int32_t>> samples;
    unsigned seed = 40;
    for (const auto& c : cases)
    {
        // Seeds run from 40 for the first file to 45 for the sixth, and samples[i] belongs to
        // cases[i]; the comparison with the server's copies relies on that shared index.
        samples.push_back(pwtest::makeSamples(c.spec, seed++));
        ASSERT_TRUE(pwtest::writeAudioFile(source.getChildFile(c.name), c.spec, samples.back()));
        files.queueUpload(source.getChildFile(c.name).getFullPathName(), juce::String("Takes/") + c.name);
    }
    const auto unreadable = source.getChildFile("broken.wav");
    ASSERT_TRUE(unreadable.replaceWithText("not audio"));
    files.queueUpload(unreadable.getFullPathName(), "Takes/broken.wav");

    // The unreadable file was queued too, so the wait ends only if a failed upload also leaves the
    // queue.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return idle(rig); }, waitMs)) << "every upload counted";

    // The server stored each file exactly as it was, and sent its peaks.
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto path = juce::String("Takes/") + c.name;
        const auto stored = rig.server.files().file(path);
        // The empty file must be stored as well, with 0 frames. This has to be an ASSERT because
        // the lines after it dereference the optional.
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->frames(), c.spec.frames);
        if (c.spec.frames > 0)
        {
            EXPECT_EQ(stored->channels, c.spec.channels);
            EXPECT_EQ(stored->bits, c.spec.bits);
            EXPECT_EQ(stored->isFloat, c.spec.isFloat);
            EXPECT_EQ(stored->sampleRate, c.spec.sampleRate);
            EXPECT_TRUE(stored->words == samples[i]);
            // Peaks are waited for on their own, as idle() does not look at them. There is one set
            // per channel, so quad16.wav waits for 4.
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return files.getPeaks(path).size() == (size_t) c.spec.channels; },
                                             waitMs));
        }
        EXPECT_FALSE(files.getEntry(path).hasProperty("state"));
    }

    // The unreadable file never started, so the server heard nothing of it (a cancel
    // naming its path could hit a file the server holds there) and never listed it.
    EXPECT_FALSE(rig.server.files().listing().contains("Takes/broken.wav"));
    for (const auto& r : rig.server.received(Msg::AUDIO_FILE_CMD))
        EXPECT_NE("Takes/broken.wav", r.message->audio_file_cmd().file_name())
            << "command " << (int) r.message->audio_file_cmd().cmd();
    EXPECT_TRUE(rig.server.files().problems().isEmpty()) << rig.server.files().problems().joinIntoString("\n");

    // And downloads bring back what was uploaded.
    for (const auto& c : cases)
        files.queueDownload(juce::String("Takes/") + c.name);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return idle(rig); }, waitMs));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto original = pwtest::readAudioFile(source.getChildFile(c.name));
        const auto copy = back.getChildFile(c.name);
        if (c.spec.frames == 0)
        {
            EXPECT_FALSE(copy.exists()) << "a file without audio writes nothing";
            continue;
        }
        const auto downloaded = pwtest::readAudioFile(copy);
        // Checked apart from the comparison below, which two files that both failed to open might
        // also pass.
        EXPECT_TRUE(downloaded.opened);
        EXPECT_EQ(original.formatName, downloaded.formatName);
        EXPECT_TRUE(downloaded == original);
    }
    // The pattern matches names that begin with a dot, in this folder only; a finished copy such
    // as mono16.wav does not match.
    EXPECT_TRUE(back.findChildFiles(juce::File::findFiles, false, ".*").isEmpty()) << "no partial files left";
}

TEST(SessionFiles, ACancelledUploadLeavesNothingOfItOnTheServer)
{
    ConnectedSession rig;
    ASSERT_TRUE(rig.connect());
    auto& files = rig.files();
    const auto scratch = pwtest::scratchDir("cancel");
    // Larger than what the socket buffers hold, so the queue backs up while the
    // server does not read.
    const StreamSpec spec { 2, 24, false, 48000, 48000 * 60 };
    const auto big = scratch.getChildFile("big.wav");
    // One minute at 48000 Hz is 2,880,000 frames of 6 bytes, about 17.3 MB of samples.
    ASSERT_TRUE(pwtest::writeAudioFile(big, spec, pwtest::makeSamples(spec, 9)));

    auto sender = rig.session().getSender();
    // The stall comes before the upload is queued; otherwise the server could read the data as
    // fast as it is sent and the queue might never build up.
    rig.server.setStallReading(true);
    files.queueUpload(big.getFullPathName(), "big.wav");
    // Makes sure the cancel meets a queue that has grown past the upload's back-off limit.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return sender->queuedCount() > AudioFileSend::backOffAbove; }, waitMs));

    files.cancelUpload("big.wav");
    // Counted straight after the call, with the server still not reading: the cancel itself has to
    // remove the queued data.
    EXPECT_EQ(0, sender->countFileDataMessages()) << "no data of the cancelled upload stays queued";
    rig.server.setStallReading(false);

    // The cancel must have reached the server before its messages are examined, or the loop below
    // would find no point to check from and pass without testing anything.
    ASSERT_TRUE(rig.server.waitFor(
        [](const std::vector<pwtest::ReceivedMessage>& all) {
            for (const auto& r : all)
                if (r.id() == Msg::AUDIO_FILE_CMD && r.message->audio_file_cmd().cmd() == Cmd::CANCEL_TRANSFER)
                    return true;
            return false;
        },
        waitMs));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return idle(rig) && ! rig.files().getEntry("big.wav").isValid(); }, waitMs));

    // After the cancel the server saw nothing more of that transfer, and stored nothing.
    bool afterCancel = false;
    for (const auto& r : rig.server.received())
    {
        const bool cancel = r.id() == Msg::AUDIO_FILE_CMD && r.message->audio_file_cmd().cmd() == Cmd::CANCEL_TRANSFER;
        if (afterCancel)
        {
            EXPECT_FALSE(r.id() == Msg::AUDIO_FILE_DATA && r.message->audio_file_data().transfer_id() == 0);
            EXPECT_FALSE(r.id() == Msg::AUDIO_FILE_CMD && r.message->audio_file_cmd().transfer_id() == 0);
        }
        // Set after the checks, so the cancel command, which belongs to the same transfer, is not
        // held against itself. Transfer id 0 stands for the one upload this session makes.
        afterCancel |= cancel;
    }
    EXPECT_FALSE(rig.server.files().listing().contains("big.wav"));
    EXPECT_TRUE(rig.server.files().problems().isEmpty()) << rig.server.files().problems().joinIntoString("\n");
}

TEST(SessionFiles, CaptureStreamsArriveAtTheirPositionAndAnAbortLeavesNoFile)
{
    ConnectedSession rig;
    ASSERT_TRUE(rig.connect());
    auto& files = rig.files();
    files.createFolder("", "CAP-1");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return listed(rig, "CAP-1"); }, waitMs));

    const int rate = 48000, frames = 2 * rate;
    std::vector<int> finished;
    auto stream = std::make_unique<AudioStreamSend>(
        rate, 2, rig.session().getFileOutbox(), [&](int id) { finished.push_back(id); }, "CAP-1/DAW.wav");
    stream->startPosition = 96000;
    juce::AudioBuffer<float> block(2, 512);
    std::vector<int32_t> expected;
    // Whole blocks are pushed: 96000 / 512 is 187.5, so the loop runs 188 times and sends 96256
    // frames, or 192512 expected words.
    for (int at = 0; at < frames; at += 512)
    {
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c)
            {
                // The second channel runs at twice the first one's frequency, so swapped channels
                // would not compare equal.
                const float v = std::sin((float) (at + i) * 0.01f * (float) (c + 1)) * 0.5f;
                block.setSample(c, i, v);
                int32_t w;
                // Keeps the float's bit pattern, so the comparison is exact. The channel loop is
                // the inner one, which makes the expected words interleaved.
                std::memcpy(&w, &v, sizeof(w));
                expected.push_back(w);
            }
        stream->pushAudio(block);
        // Two seconds of audio are pushed much faster than real time; a short sleep at every 16th
        // block gives the stream time to drain, as a dropped frame fails the test.
        if ((at / 512) % 16 == 0)
            juce::Thread::sleep(2);
    }
    // Set after the last block. The stream object has to live on until its callback reports the
    // end, since destroying it earlier would abort the capture.
    stream->finishRequested = true;
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! finished.empty(); }, waitMs));
    // The client's callback and the server's stored file are separate events; without this second
    // wait the optional read below could be empty.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.server.files().file("CAP-1/DAW.wav").has_value(); }, waitMs));
    const auto stored = rig.server.files().file("CAP-1/DAW.wav");
    EXPECT_EQ(stream->getDroppedFrames(), 0);
    EXPECT_TRUE(stored->isFloat);
    EXPECT_EQ(32, stored->bits);
    EXPECT_TRUE(stored->words == expected);
    EXPECT_EQ(juce::String("96000"), rig.server.files().property("CAP-1/DAW.wav", "start_sample"));

    // A capture destroyed while it streams is cancelled: the server keeps no file.
    auto aborted = std::make_unique<AudioStreamSend>(rate, 2, rig.session().getFileOutbox(), nullptr, "CAP-1/TW.wav");
    aborted->startPosition = 0;
    aborted->pushAudio(block);
    // The file must be seen on the server first, or its absence after the abort would prove
    // nothing.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.server.files().listing().contains("CAP-1/TW.wav"); }, waitMs));
    // Destroyed without finishRequested being set, which is what makes this an abort.
    aborted.reset();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! rig.server.files().listing().contains("CAP-1/TW.wav"); }, waitMs));
    EXPECT_TRUE(rig.server.files().problems().isEmpty()) << rig.server.files().problems().joinIntoString("\n");
}
} // namespace
