// The processor against a fake companion listener on a free loopback port:
// registration, re-registration, names from the reply, AUDIO batches and their
// timeline numbers, mono, reconnection.
#include "TapwellAudioProcessor.h"
#include "TapwellAudioProcessorEditor.h"

#include "FakeCompanion.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <numeric>

using SourceAudio::msg_base;

namespace
{
// Upper limit in milliseconds for a wait on the link or the listener, generous so that a slow
// machine does not fail a test.
constexpr int waitMs = 10000;

// Stands in for the host's transport. A test sets the time before each block; with hasTime off the
// position is empty, and otherwise only the sample time is filled in.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasTime)
            return {};
        PositionInfo info;
        info.setTimeInSamples(time);
        return info;
    }

    bool hasTime = true;
    juce::int64 time = 0;
};

// One AUDIO message in flat form. The position belongs to its first sample, and first is 0 when
// the message carries no samples.
struct AudioBatch
{
    int connection;
    int chan;
    juce::int64 position;
    int count;
    float first;
};

// GoogleTest builds a new fixture for each test, so the log, the connection numbers and the
// request counts start afresh every time.
class TapwellLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.start(0));
        // The port is known only after start(0) has picked a free one. It has to be in the
        // environment before a test body creates a processor.
        setenv("PATCHWELL_COMPANION_PORT", juce::String(listener.port()).toRawUTF8(), 1);
    }

    // Returns a prepared processor once its link is up and the listener has logged
    // connectionNumber registrations in total. That total equals the connection number only while
    // each earlier instance has registered once, so a second instance passes 2.
    std::unique_ptr<TapwellAudioProcessor> makeConnected(int connectionNumber, double rate = 48000.0,
                                                         int block = 64)
    {
        auto p = std::make_unique<TapwellAudioProcessor>();
        // Buses are off until they are enabled; without this call the processor would have no
        // channels to register.
        p->enableAllBuses();
        p->setRateAndBufferSizeDetails(rate, block);
        p->prepareToPlay(rate, block);
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a pointer.
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return p->isLinkUp(); }, waitMs));
        EXPECT_TRUE(listener.log().waitFor(msg_base::REG_REQ, connectionNumber, waitMs));
        return p;
    }

    // Runs one block of `n` samples whose values count up from `first`.
    void process(TapwellAudioProcessor& p, int n, float first, int channels = 2)
    {
        juce::AudioBuffer<float> buffer(channels, n);
        // Each sample value tells its own place: channel 1 is offset by 1000, so sample 3 of a
        // block starting at 8 is 11 on the left and 1011 on the right. Whole numbers of this size
        // are exact in a float, which allows the exact comparison below.
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample(ch, i, first + (float) i + 1000.0f * (float) ch);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(buffer.getSample(ch, i), first + (float) i + 1000.0f * (float) ch) << "audio passes unchanged";
    }

    std::vector<msg_base> requests() const
    {
        std::vector<msg_base> out;
        for (const auto& r : listener.log().withId(msg_base::REG_REQ))
            out.push_back(*r.message);
        return out;
    }

    // Lists the messages of one channel over all connections, one entry per message, so an empty
    // result means that nothing was sent on that channel.
    std::vector<AudioBatch> batches(int chan) const
    {
        std::vector<AudioBatch> out;
        for (const auto& r : listener.log().withId(msg_base::AUDIO))
        {
            const auto& a = r.message->audio();
            if (a.chan() == chan)
                out.push_back({ r.connection, a.chan(), (juce::int64) a.daw_sample_number(), a.samples_size(),
                                a.samples_size() > 0 ? a.samples(0) : 0.0f });
        }
        return out;
    }

    // The timeline position of every sample received on a channel, as value -> position.
    std::map<float, juce::int64> placed(int chan) const
    {
        // The sample value is the key, so a test must not reuse a value on a channel: a later
        // sample would overwrite the position of the earlier one.
        std::map<float, juce::int64> out;
        for (const auto& r : listener.log().withId(msg_base::AUDIO))
        {
            const auto& a = r.message->audio();
            // The message number counts for its first sample and the others follow by index: with
            // number 1000, the sample at index 7 lands on 1007.
            if (a.chan() == chan)
                for (int i = 0; i < a.samples_size(); ++i)
                    out[a.samples(i)] = (juce::int64) a.daw_sample_number() + i;
        }
        return out;
    }

    pwtest::FakeCompanionListener listener;
};
} // namespace

TEST_F(TapwellLink, RegistersWithNameChannelsAndRateAndAdoptsTheRepliedName)
{
    auto first = makeConnected(1);
    auto second = makeConnected(2);

    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    ASSERT_EQ(reqs[0].sub_msg_case(), msg_base::kRegisterReq);
    EXPECT_EQ(reqs[0].register_req().name(), "Source");
    EXPECT_EQ(reqs[0].register_req().num_channels(), 2);
    EXPECT_EQ(reqs[0].register_req().sample_rate(), 48000.0);

    // The listener answers the second "Source" with "Source (2)".
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return second->getSourceName() == "Source (2)"; }, waitMs));
    EXPECT_EQ(first->getSourceName(), "Source");
    // Gives an unwanted third request time to arrive before the count is checked.
    pwtest::runLoopFor(100);
    EXPECT_EQ(listener.log().count(msg_base::REG_REQ), 2) << "adopting the reply sends nothing";

    // Following the track: the next track name replaces the server's name.
    juce::AudioProcessor::TrackProperties t;
    t.name = "Bass";
    // The server's "(2)" suffix does not count as a name typed by the user, so the source still
    // follows the track.
    second->updateTrackProperties(t);
    ASSERT_TRUE(listener.log().waitFor(msg_base::REG_REQ, 3, waitMs));
    EXPECT_EQ(requests().back().register_req().name(), "Bass");
}

// Calls that should send nothing are checked through the next call that does send. The running
// total goes from 1 for the connection to 7 for "Drums 2", and the newest request must carry the
// expected name and channel count.
TEST_F(TapwellLink, RenameMonoAndTrackChangesReRegisterOnlyWhenSomethingChanges)
{
    // Only what is sent counts here; replies could rename the source in between.
    listener.setAnswerRegistration(false);
    auto p = makeConnected(1);
    int expected = 1;
    auto expectRequest = [&](const char* what, const std::string& name, int channels) {
        SCOPED_TRACE(what);
        ++expected;
        ASSERT_TRUE(listener.log().waitFor(msg_base::REG_REQ, expected, waitMs));
        const auto all = listener.log().withId(msg_base::REG_REQ);
        // Still connection 1: changes are announced on the open link and do not cause a new one.
        EXPECT_EQ(all.back().connection, 1);
        const auto& last = *all.back().message;
        EXPECT_EQ(last.register_req().name(), name);
        EXPECT_EQ(last.register_req().num_channels(), channels);
    };

    p->setSourceName("Kick");
    expectRequest("typed name", "Kick", 2);
    p->setSourceName("Kick");
    expectRequest("the same name again still registers", "Kick", 2);
    p->setMono(true);
    expectRequest("mono on", "Kick", 1);
    p->setMono(true);
    juce::AudioProcessor::TrackProperties t;
    t.name = "Drums";
    // The track name is remembered although the typed name stays in use; useTrackName() below
    // relies on that to bring up "Drums".
    p->updateTrackProperties(t); // user-set: name stays
    p->setMono(false);
    expectRequest("mono off, nothing sent in between", "Kick", 2);
    p->useTrackName();
    expectRequest("back to the track", "Drums", 2);

    p->useTrackName();             // already the track name
    p->updateTrackProperties(t);   // the same track name again
    p->setSourceName("  ");        // blank: back to the track, unchanged
    t.name = "";
    p->updateTrackProperties(t);   // no name
    t.name = "Drums 2";
    p->updateTrackProperties(t);
    expectRequest("only the new track name, nothing in between", "Drums 2", 2);
}

// Sample values serve as labels: each block uses its own range, and placed() then shows at which
// host position each value arrived.
TEST_F(TapwellLink, AudioCarriesTheHostPositionAfterPrepareJumpsAndDrops)
{
    auto p = makeConnected(1, 48000.0, 8); // rings of 160 samples
    TestPlayHead head;
    p->setPlayHead(&head);

    head.time = 1000;
    process(*p, 8, 0.0f);
    ASSERT_TRUE(listener.waitForSamples(1, 1, 8, waitMs));
    head.time = 1008;
    process(*p, 8, 8.0f);
    head.time = 50; // loop back
    process(*p, 8, 16.0f);
    head.time = 90000; // seek
    process(*p, 8, 24.0f);
    // The sample counts are cumulative: four blocks of 8 make 32 on each channel. Both channels
    // are awaited because they arrive in separate messages.
    ASSERT_TRUE(listener.waitForSamples(1, 0, 32, waitMs));
    ASSERT_TRUE(listener.waitForSamples(1, 1, 32, waitMs));

    // A block larger than the ring is dropped; the next one still sits where the host puts it.
    head.time = 90008;
    process(*p, 400, 32.0f);
    // The host moves on by the full length of the dropped block, 90008 + 400 = 90408, and the next
    // block must be numbered from there.
    head.time = 90408;
    process(*p, 8, 500.0f);
    // 40 is the earlier 32 plus the last 8; the 400 samples of the oversized block do not count.
    ASSERT_TRUE(listener.waitForSamples(1, 0, 40, waitMs));
    ASSERT_TRUE(listener.waitForSamples(1, 1, 40, waitMs));

    for (int chan = 0; chan < 2; ++chan)
    {
        SCOPED_TRACE(chan);
        const auto at = placed(chan);
        const float offset = 1000.0f * (float) chan;
        EXPECT_EQ(at.size(), 40u);
        // Spot checks at the edges of the blocks: values 8 to 15 continue at 1008 to 1015, and 16
        // jumps back to 50 with the loop.
        EXPECT_EQ(at.at(offset + 0.0f), 1000);
        EXPECT_EQ(at.at(offset + 15.0f), 1015);
        EXPECT_EQ(at.at(offset + 16.0f), 50);
        EXPECT_EQ(at.at(offset + 24.0f), 90000);
        EXPECT_EQ(at.at(offset + 31.0f), 90007);
        EXPECT_EQ(at.count(offset + 32.0f), 0u) << "the dropped block is not sent";
        EXPECT_EQ(at.at(offset + 500.0f), 90408);
        EXPECT_EQ(at.at(offset + 507.0f), 90415);
    }

    // After a new prepare without a play head the numbering starts from 0 and counts
    // on, dropped blocks included.
    p->setPlayHead(nullptr);
    p->prepareToPlay(48000.0, 8);
    // The three blocks take positions 0 to 7, 8 to 407 and 408 to 415. The middle one is too large
    // for the ring and is not sent, yet it moves the count on, so value 4000 is expected at 408.
    process(*p, 8, 2000.0f);
    process(*p, 400, 3000.0f);
    process(*p, 8, 4000.0f);
    // 4007 is the last sample of the last block, so its arrival shows that the final block is
    // complete on this channel.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return placed(0).count(4007.0f) == 1; }, waitMs));
    const auto at = placed(0);
    EXPECT_EQ(at.at(2000.0f), 0);
    EXPECT_EQ(at.at(2007.0f), 7);
    EXPECT_EQ(at.at(4000.0f), 408);
}

TEST_F(TapwellLink, MonoSendsOnlyTheFirstChannel)
{
    auto p = makeConnected(1);
    p->setMono(true);
    // The mono registration must have arrived before audio is processed, so that both blocks fall
    // under the new channel count.
    ASSERT_TRUE(listener.log().waitFor(msg_base::REG_REQ, 2, waitMs));
    EXPECT_EQ(requests().back().register_req().num_channels(), 1);

    process(*p, 64, 0.0f);
    process(*p, 64, 64.0f);
    ASSERT_TRUE(listener.waitForSamples(1, 0, 128, waitMs));
    // Absence cannot be awaited, so this pause gives samples of the second channel time to turn
    // up.
    pwtest::runLoopFor(200);
    EXPECT_TRUE(batches(1).empty());
    const auto chan0 = listener.samples(1, 0);
    // The right channel starts at 1000, so an average of both channels would begin at 500 and not
    // at 0.
    EXPECT_EQ(chan0.front(), 0.0f) << "the left channel, not a mix";
    EXPECT_EQ(chan0.back(), 127.0f);
}

TEST_F(TapwellLink, RepliesOutsideBoundsOrDamagedAreIgnored)
{
    auto p = makeConnected(1);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return listener.log().count(msg_base::REG_REQ) == 1; }, waitMs));
    // A typed name gives a known starting point that differs from both test replies, so a change
    // can be told from a reply that was ignored.
    p->setSourceName("Mine");
    ASSERT_TRUE(listener.log().waitFor(msg_base::REG_REQ, 2, waitMs));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p->getSourceName() == "Mine"; }, waitMs));

    auto reply = [](const std::string& name) {
        msg_base m;
        m.set_id(msg_base::REG_RSP);
        m.mutable_register_rsp()->set_name(name);
        m.mutable_register_rsp()->set_source_id(1);
        return m;
    };

    // The limit is tested from both sides: one byte too many here, and exactly the limit in the
    // last reply, which must be accepted.
    ASSERT_TRUE(listener.send(1, reply(std::string(TapwellAudioProcessor::maxReplyNameBytes + 1, 'x'))));
    ASSERT_TRUE(listener.send(1, reply("")));
    // A whole frame whose payload is not a message.
    const unsigned char garbageFrame[] = { 0x2c, 0x9e, 0xb4, 0xf2, 3, 0, 0, 0, 0x0a, 0xff, 0xff };
    ASSERT_TRUE(listener.sendRaw(1, garbageFrame, sizeof(garbageFrame)));
    // The valid reply goes last. Everything travels in order over one connection, so when this
    // name shows, the three before it have already been read.
    ASSERT_TRUE(listener.send(1, reply(std::string(TapwellAudioProcessor::maxReplyNameBytes, 'y'))));

    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p->getSourceName().startsWith("y"); }, waitMs))
        << p->getSourceName();
    // The name is plain ASCII, one byte per character, so its length in characters can be compared
    // with a limit in bytes.
    EXPECT_EQ(p->getSourceName().length(), (int) TapwellAudioProcessor::maxReplyNameBytes);
    EXPECT_TRUE(p->isLinkUp());
    EXPECT_EQ(listener.connectionsAccepted(), 1) << "the link stayed up throughout";
}

TEST_F(TapwellLink, ReconnectsAndRegistersAgainAfterTheLinkDrops)
{
    auto p = makeConnected(1);
    p->setSourceName("Keys");
    ASSERT_TRUE(listener.log().waitFor(msg_base::REG_REQ, 2, waitMs));

    // Only the connection is closed; the listener keeps accepting, so the processor can come back
    // as connection 2 and register unprompted with the name it holds.
    ASSERT_TRUE(listener.dropConnection(1));
    ASSERT_TRUE(listener.waitForConnections(2, waitMs));
    ASSERT_TRUE(listener.log().waitFor(msg_base::REG_REQ, 3, waitMs));
    const auto all = listener.log().withId(msg_base::REG_REQ);
    EXPECT_EQ(all.back().connection, 2);
    EXPECT_EQ(all.back().message->register_req().name(), "Keys");
    // Registration is logged on the listener's side, so the processor's own view of the link is
    // awaited as well before audio is sent through it.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return p->isLinkUp(); }, waitMs));

    process(*p, 64, 0.0f);
    EXPECT_TRUE(listener.waitForSamples(2, 0, 64, waitMs));
}

TEST_F(TapwellLink, NothingIsQueuedWhileNoServerListens)
{
    // The environment still names the port that SetUp chose, but nothing accepts there any more.
    listener.stop();
    auto p = std::make_unique<TapwellAudioProcessor>();
    p->enableAllBuses();
    p->prepareToPlay(48000.0, 64);
    // process() also checks the buffer, so this shows that audio passes unchanged without a link.
    process(*p, 64, 0.0f);
    pwtest::runLoopFor(300);
    EXPECT_FALSE(p->isLinkUp());

    // Deleting the instance while it keeps retrying returns promptly.
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    p.reset();
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - t0, 2500.0);
}

TEST_F(TapwellLink, EditorShowsTheLinkAndTheNameTheServerGave)
{
    // This instance takes the name "Source" and has to stay alive, so that the listener answers
    // the second one with "Source (2)".
    auto other = makeConnected(1);
    auto p = makeConnected(2);
    // Declared after the processor it refers to, so it is destroyed first.
    TapwellAudioProcessorEditor editor(*p);

    // The name may already be there when the editor opens; the status follows at the
    // editor's first poll.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return editor.getNameLabel().getText() == "Source (2)"
                                                  && editor.getStatusLabel().getText().isNotEmpty(); },
                                     waitMs));
    EXPECT_EQ(editor.getStatusLabel().getText(), "Connected");
    EXPECT_EQ(editor.getStatusLabel().findColour(juce::Label::textColourId), juce::Colour(0xff008000));

    ASSERT_TRUE(listener.dropConnection(2));
    // Without stopping the listener the processor would connect again, and "Not connected" might
    // show only briefly or not at all.
    listener.stop();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return editor.getStatusLabel().getText() == "Not connected"; }, waitMs));
    EXPECT_EQ(editor.getStatusLabel().findColour(juce::Label::textColourId), juce::Colour(0xff808080));
}
