// Live capture streams: what a producer pushes comes out of the stream's messages
// (decoded) frame for frame, with the leading silence, the dropped lead-in and, for a
// FIFO that overflowed, silence in place of the lost frames; the start and end
// messages; and how a stream that is stopped, destroyed while draining, refused or never
// started ends.
#include "LogCapture.h"
#include "AudioStreamSend.h"
#include "FileLinkStub.h"
#include "TestAudioFiles.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using Msg = ClientAudio::msg_base;
using Cmd = ClientAudio::msg_audio_file_cmd;

constexpr int rate = 8000; // a FIFO of 16000 frames
constexpr int channels = 2;

// A value no frame of silence has, different for each frame and channel.
float valueAt(juce::int64 frame, int channel)
{
    return 0.001f + (float) (frame % 997) / 1000.0f + (float) channel * 0.25f;
}

// Pushes frames [from, from + count) of the test signal in blocks of blockSize.
void push(AudioStreamSend& stream, juce::int64 from, int count, int blockSize = 512)
{
    juce::AudioBuffer<float> block(channels, blockSize);
    for (int done = 0; done < count;)
    {
        const int n = juce::jmin(blockSize, count - done);
        block.setSize(channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample(c, i, valueAt(from + done + i, c));
        stream.pushAudio(block);
        done += n;
    }
}

// Frame f of the decoded file as one value per channel; 0 for silence.
struct Decoded
{
    std::vector<float> samples; // interleaved
    juce::int64 frames() const { return (juce::int64) samples.size() / channels; }
    float at(juce::int64 f, int c) const { return samples[(size_t) (f * channels + c)]; }
};

class CaptureTest : public ::testing::Test
{
protected:
    std::unique_ptr<AudioStreamSend> makeStream(const juce::String& path = "CAP/DAW.wav")
    {
        // The completion comes on a later turn of the message loop, perhaps after this
        // test: it holds the list, not the test.
        auto ids = finished;
        return std::make_unique<AudioStreamSend>(
            rate, channels, link, [ids](int id) { ids->push_back(id); }, path);
    }

    std::vector<Msg> messagesOf(int id) const
    {
        std::vector<Msg> out;
        for (const auto& m : link.written())
            if ((m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().transfer_id() == id)
                || (m.id() == Msg::AUDIO_FILE_DATA && m.audio_file_data().transfer_id() == id))
                out.push_back(m);
        return out;
    }

    bool waitForCommand(int id, Cmd::cmd_e cmd)
    {
        return pwtest::runLoopUntil(
            [&] {
                for (const auto& m : messagesOf(id))
                    if (m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().cmd() == cmd)
                        return true;
                return false;
            },
            20000);
    }

    Decoded decode(int id) const
    {
        std::string stream;
        for (const auto& m : messagesOf(id))
            if (m.id() == Msg::AUDIO_FILE_DATA)
                stream += m.audio_file_data().data();
        int ch = 0, bits = 0, r = 0;
        bool isFloat = false;
        const auto words = pwtest::decodeStream(stream, ch, bits, isFloat, r);
        EXPECT_TRUE(words.empty() || (ch == channels && bits == 32 && isFloat && r == rate));
        Decoded d;
        d.samples.resize(words.size());
        std::memcpy(d.samples.data(), words.data(), words.size() * sizeof(float));
        return d;
    }

    // Frames [from, from + count) of the file equal the signal from signalStart on.
    static void expectSignal(const Decoded& d, juce::int64 from, juce::int64 count, juce::int64 signalStart)
    {
        for (juce::int64 f = 0; f < count; ++f)
            for (int c = 0; c < channels; ++c)
                if (d.at(from + f, c) != valueAt(signalStart + f, c))
                {
                    ADD_FAILURE() << "frame " << (from + f) << " channel " << c;
                    return;
                }
    }

    static void expectSilence(const Decoded& d, juce::int64 from, juce::int64 count)
    {
        for (juce::int64 f = from; f < from + count; ++f)
            for (int c = 0; c < channels; ++c)
                if (d.at(f, c) != 0.0f)
                {
                    ADD_FAILURE() << "frame " << f << " is not silent";
                    return;
                }
    }

    pwtest::LogCapture log;
    pwtest::FileLinkStub link;
    std::shared_ptr<std::vector<int>> finished = std::make_shared<std::vector<int>>();
    std::vector<int>& finishedIds = *finished;
};

// ----------------------------------------------------------------------------
TEST_F(CaptureTest, WhatIsPushedComesOutWithItsLeadInAndItsGaps)
{
    struct Case
    {
        const char* what;
        int pushedBeforeStart; // frames pushed while the stream waits
        int leadingSilence;
        int dropFrames;
        int pushedAfterStart;
        // Expected file: silence, then the kept lead, then silence for lost frames,
        // then what was pushed later.
        juce::int64 keptBefore, lostBefore;
    };
    const int capacity = 2 * rate - 1;
    const Case cases[] = {
        { "plain", 3000, 0, 0, 5000, 3000, 0 },
        { "leading silence", 3000, 10000, 0, 2000, 3000, 0 },
        { "dropped lead-in over several reads", 12000, 0, 5000, 2000, 12000, 0 },
        { "full while waiting: the lost frames become silence", 3 * rate, 0, 0, 4000, capacity, 3 * rate - capacity },
        { "finish with most of the buffer still full", (3 * rate) / 2, 0, 0, 0, (3 * rate) / 2, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto stream = makeStream();
        const int id = stream->transferId;
        EXPECT_GE(id, 0);
        push(*stream, 0, c.pushedBeforeStart);
        stream->leadingSilence = c.leadingSilence;
        stream->dropFrames = c.dropFrames;
        stream->startPosition = 48000;
        ASSERT_TRUE(waitForCommand(id, Cmd::START_TRANSFER));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return stream->isDrained(); }));
        // Pushed after the start: the stream reads as it goes, so nothing is lost.
        for (int done = 0; done < c.pushedAfterStart; done += 500)
        {
            push(*stream, c.pushedBeforeStart + done, 500);
            juce::Thread::sleep(5);
        }
        stream->finishRequested = true;
        ASSERT_TRUE(waitForCommand(id, Cmd::END_TRANSFER));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! finishedIds.empty(); }));
        EXPECT_EQ(id, finishedIds.back());
        EXPECT_TRUE(stream->hasEnded());

        const auto msgs = messagesOf(id);
        const auto& start = msgs.front().audio_file_cmd();
        EXPECT_EQ(Cmd::START_TRANSFER, start.cmd());
        EXPECT_EQ("CAP/DAW.wav", start.file_name());
        EXPECT_EQ(0, start.total_frames());
        EXPECT_EQ(48000, start.time_reference());
        std::string endBytes;
        ASSERT_TRUE(msgs.back().audio_file_cmd().SerializeToString(&endBytes));
        Cmd endOnly;
        endOnly.set_transfer_id(id);
        endOnly.set_file_name("CAP/DAW.wav");
        endOnly.set_cmd(Cmd::END_TRANSFER);
        EXPECT_EQ(endOnly.SerializeAsString(), endBytes) << "the end carries fields 1 to 3 only";

        const auto d = decode(id);
        const juce::int64 kept = c.keptBefore - c.dropFrames;
        const juce::int64 expectedFrames = c.leadingSilence + kept + c.lostBefore + c.pushedAfterStart;
        ASSERT_EQ(expectedFrames, d.frames());
        EXPECT_EQ(c.lostBefore, stream->getDroppedFrames());
        expectSilence(d, 0, c.leadingSilence);
        expectSignal(d, c.leadingSilence, kept, c.dropFrames);
        expectSilence(d, c.leadingSilence + kept, c.lostBefore);
        expectSignal(d, c.leadingSilence + kept + c.lostBefore, c.pushedAfterStart, c.pushedBeforeStart);
        finishedIds.clear();
    }
}

TEST_F(CaptureTest, AFullFifoWhileSendingKeepsTheTimeline)
{
    // Frames pushed faster than the stream reads: whatever overflows is padded, so the
    // file is exactly as long as what was pushed, and every frame that was kept sits
    // at its own place.
    auto stream = makeStream();
    stream->startPosition = 0;
    ASSERT_TRUE(waitForCommand(stream->transferId, Cmd::START_TRANSFER));
    const int total = 10 * rate;
    juce::AudioBuffer<float> block(channels, 4000);
    for (int at = 0; at < total; at += 4000)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 4000; ++i)
                block.setSample(c, i, valueAt(at + i, c));
        stream->pushAudio(block);
    }
    stream->finishRequested = true;
    ASSERT_TRUE(waitForCommand(stream->transferId, Cmd::END_TRANSFER));

    const auto d = decode(stream->transferId);
    ASSERT_EQ(total, d.frames());
    juce::int64 silent = 0;
    for (juce::int64 f = 0; f < total; ++f)
    {
        if (d.at(f, 0) == 0.0f && d.at(f, 1) == 0.0f)
            ++silent;
        else
            ASSERT_EQ(valueAt(f, 1), d.at(f, 1)) << "frame " << f;
    }
    EXPECT_GT(stream->getDroppedFrames(), 0) << "the FIFO overflowed";
    EXPECT_EQ(stream->getDroppedFrames(), silent);
}

TEST_F(CaptureTest, StreamsThatDoNotFinishByThemselves)
{
    // Destroyed while sending: the server is told to drop the file; no end, no
    // completion.
    {
        auto stream = makeStream("stopped.wav");
        const int id = stream->transferId;
        stream->startPosition = 0;
        push(*stream, 0, 3000);
        ASSERT_TRUE(waitForCommand(id, Cmd::START_TRANSFER));
        stream.reset();
        bool ended = false, cancelled = false;
        for (const auto& m : messagesOf(id))
        {
            ended |= m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().cmd() == Cmd::END_TRANSFER;
            cancelled |= m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().cmd() == Cmd::CANCEL_TRANSFER;
        }
        EXPECT_FALSE(ended);
        EXPECT_TRUE(cancelled);
    }

    // Destroyed while it drains after its finish request (Cancel pressed as the streams
    // complete, or the session closing): the take is written out whole and ends with
    // END, never CANCEL. A long gap to pad keeps it draining when it is destroyed.
    {
        auto stream = makeStream("draining.wav");
        const int id = stream->transferId;
        push(*stream, 0, 12000);
        const int gap = 30 * rate;
        stream->addDroppedFrames(gap);
        stream->startPosition = 0;
        ASSERT_TRUE(waitForCommand(id, Cmd::START_TRANSFER));
        stream->finishRequested = true;
        stream.reset();
        int ends = 0, cancels = 0;
        for (const auto& m : messagesOf(id))
        {
            ends += m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().cmd() == Cmd::END_TRANSFER ? 1 : 0;
            cancels += m.id() == Msg::AUDIO_FILE_CMD && m.audio_file_cmd().cmd() == Cmd::CANCEL_TRANSFER ? 1 : 0;
        }
        EXPECT_EQ(1, ends);
        EXPECT_EQ(0, cancels);
        const auto d = decode(id);
        ASSERT_EQ(12000 + gap, d.frames());
        expectSignal(d, 0, 12000, 0);
        expectSilence(d, 12000, gap);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! finishedIds.empty(); }));
        finishedIds.clear();
    }

    // A link that refuses a message fails the stream: cancel, and the owner is told.
    {
        link.refuseAfterMore(1); // the start only
        auto stream = makeStream("refused.wav");
        const int id = stream->transferId;
        stream->startPosition = 0;
        push(*stream, 0, 12000);
        stream->finishRequested = true;
        ASSERT_TRUE(waitForCommand(id, Cmd::CANCEL_TRANSFER));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! finishedIds.empty(); }));
        EXPECT_TRUE(stream->hasFailed());
        link.refuseAfterMore(-1);
        finishedIds.clear();
    }

    // Finished before any start position came: nothing is sent, the owner is told.
    {
        auto stream = makeStream("never.wav");
        push(*stream, 0, 1000);
        stream->finishRequested = true;
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! finishedIds.empty(); }));
        EXPECT_TRUE(messagesOf(stream->transferId).empty());
    }

    // Destroyed while it still waits for the start: nothing at all.
    {
        auto stream = makeStream("waiting.wav");
        const int id = stream->transferId;
        push(*stream, 0, 1000);
        stream.reset();
        EXPECT_TRUE(messagesOf(id).empty());
    }
}
} // namespace
