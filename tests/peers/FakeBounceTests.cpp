// The fake server's bounce refuses what a real server must refuse and renders what the
// client's tests compare sample by sample: each lane's own gain, its rack's channel rule
// and gain, the tail, other rates and depths; a run lists its files busy with rising
// progress, hands over from one set file to the next in one listing, and a cancel keeps
// only finished files.
#include "FakeBounce.h"
#include "FakeFileStore.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace
{
using Msg = ClientAudio::msg_base;
using pwtest::FakeBounce;
using pwtest::FakeFileStore;

// Samples are interleaved frame by frame, the order in which value() reads them, and each follows
// a fixed formula of frame, channel and seed that stays between -10000 and 10000. Frame 0 of
// channel 0 with seed 1 is 7 - 10000 = -9993. Two such samples add up to at most 20000 either way,
// so summing two lanes cannot clip at 16 bits by accident.
FakeFileStore::Audio tone(int channels, int frames, int rate = 48000, int bits = 16, int seed = 1)
{
    FakeFileStore::Audio a;
    a.channels = channels;
    a.bits = bits;
    a.sampleRate = rate;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            a.words.push_back(((f * 37 + c * 1001 + seed * 7) % 20001) - 10000);
    return a;
}

// Passes its values on unchecked, so the refusal cases can ask for settings a server does not
// know.
Msg startBounce(int rate, int bits, int channels, int tail, int type)
{
    Msg m;
    m.set_id(Msg::START_BOUNCE);
    auto* b = m.mutable_start_bounce();
    b->set_sample_rate(rate);
    b->set_bits_per_sample(bits);
    b->set_num_channels(channels);
    b->set_tail_secs(tail);
    b->set_file_type(type);
    return m;
}

// Rate, depth and type are fixed to accepted values, so with the default channels and tail a
// refusal comes from the set itself or from a bounce already running.
Msg startSet(const juce::String& set, int channels = 2, int tail = 0)
{
    Msg m;
    m.set_id(Msg::START_FILE_SET_BOUNCE);
    auto* b = m.mutable_start_file_set_bounce();
    b->set_file_set_dir(set.toStdString());
    b->set_sample_rate(48000);
    b->set_bits_per_sample(24);
    b->set_num_channels(channels);
    b->set_tail_secs(tail);
    b->set_file_type(1);
    return m;
}

class BounceTest : public ::testing::Test
{
protected:
    BounceTest()
    {
        // At 50 times real time a second of audio renders in 20 ms, with progress every 10 ms, so
        // whole runs stay short. Tests that must catch a bounce in the middle lower the speed.
        bounce.setSettings({ 0.5f, 50.0, 10 });
        store.addFolder("File Sets");
        store.addFolder("File Sets/Set");
    }

    FakeBounce::Send sender()
    {
        // A refusal arrives here on the test's thread before handle() returns, while a running
        // bounce sends from its own thread, hence the lock.
        return [this](const Msg& m) {
            std::lock_guard<std::mutex> l(lock);
            sent.push_back(m);
            return true;
        };
    }

    // Returns a copy, so callers can loop over it while a bounce still appends to the list.
    std::vector<Msg> messages()
    {
        std::lock_guard<std::mutex> l(lock);
        return sent;
    }

    int count(int id)
    {
        // The lock is left to messages(), since a std::mutex must not be locked twice by one
        // thread. The count covers everything since the list was last cleared.
        int n = 0;
        for (const auto& m : messages())
            n += m.id() == id ? 1 : 0;
        return n;
    }

    juce::StringArray errors()
    {
        juce::StringArray out;
        for (const auto& m : messages())
            if (m.id() == Msg::ERROR_MESSAGE)
                out.add(m.error_message().error_message());
        return out;
    }

    void handle(const Msg& m, std::vector<juce::String> channels = {}, bool rack = true)
    {
        // Padded with empty names to the 16 server channels, an empty name meaning that nothing
        // plays there. The empty gain list passed below stands for a gain of 1 on each channel.
        channels.resize(16);
        bounce.handle(1, m, channels, {}, rack, sender());
    }

    // Declared before the bounce, which keeps a reference to it: members are built in this order
    // and destroyed in reverse, so the store outlives the bounce.
    FakeFileStore store;
    FakeBounce bounce { store };
    std::mutex lock;
    std::vector<Msg> sent;
};

double value(const FakeFileStore::Audio& a, int frame, int channel)
{
    const auto w = a.words[(size_t) (frame * a.channels + channel)];
    if (a.isFloat)
    {
        // A float result keeps the float's bits in its integer word, so they are copied rather
        // than converted. Integer results come back in steps of their own depth, not scaled to 1.
        float f;
        std::memcpy(&f, &w, sizeof(f));
        return f;
    }
    return (double) w;
}
} // namespace

TEST(FakeBounceRender, ChannelsFoldThroughTheGain)
{
    const auto left = tone(1, 100, 48000, 16, 1), right = tone(1, 60, 48000, 16, 2), both = tone(2, 100);
    using In = FakeBounce::Input;
    struct Case
    {
        const char* name;
        // Each input names a source, its channel, the server channel it feeds and, if not 1, its
        // gain. The server channel, not the source's, decides which result channel it lands in.
        std::vector<In> inputs;
        int rate, bits, channels, tail;
        juce::int64 frames;
        // A NaN from this function leaves that sample unchecked.
        std::function<double(int f, int c)> expected;
    };
    // A 16-bit value v is v / 32768 of full scale and 24 bits have 8388608 steps to a side, so
    // gain 0.5 gives v * 256 * 0.5 = v * 128, and a lane at half level v * 64. In the tail case
    // 100 frames at 48000 Hz become 91.875 at 44100 Hz, rounded to 92, followed by 2 * 44100
    // silent ones; the 92 are interpolated and not compared.
    const Case cases[] = {
        // 16-bit sources into 24 bits at gain 0.5: each value times 128, exactly.
        { "two lanes, stereo", { { &left, 0, 0 }, { &right, 0, 1 } }, 48000, 24, 2, 0, 100,
          [&](int f, int c) { return c == 0 ? value(left, f, 0) * 128 : f < 60 ? value(right, f, 0) * 128 : 0.0; } },
        { "two lanes, mono sums", { { &left, 0, 0 }, { &right, 0, 1 } }, 48000, 24, 1, 0, 100,
          [&](int f, int) { return (value(left, f, 0) + (f < 60 ? value(right, f, 0) : 0.0)) * 128; } },
        // Each lane through its own gain first: a muted one, one at half its level.
        { "a muted lane and one at half", { { &left, 0, 0, 0.0f }, { &right, 0, 1, 0.5f } }, 48000, 24, 2, 0, 100,
          [&](int f, int c) { return c == 0 ? 0.0 : f < 60 ? value(right, f, 0) * 64 : 0.0; } },
        { "a tail of silence", { { &both, 0, 0 }, { &both, 1, 1 } }, 44100, 16, 2, 2, 92 + 2 * 44100,
          [](int f, int) { return f >= 92 ? 0.0 : std::nan(""); } },
        { "floats", { { &both, 0, 0 }, { &both, 1, 1 } }, 48000, 32, 2, 0, 100,
          [&](int f, int c) { return value(both, f, c) / 32768.0 * 0.5; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto out = FakeBounce::render(c.inputs, c.rate, c.bits, c.channels, c.tail, 0.5f);
        EXPECT_EQ(c.channels, out.channels);
        EXPECT_EQ(c.rate, out.sampleRate);
        EXPECT_EQ(c.bits == 32, out.isFloat);
        // Asserted before the loops because the expected values index the sources by frame and
        // would read past their end if the result were longer.
        ASSERT_EQ(c.frames, out.frames());
        for (int f = 0; f < (int) out.frames(); ++f)
            for (int ch = 0; ch < out.channels; ++ch)
            {
                // The comparison can be exact because the gains and scales in these cases are
                // powers of two, which bring in no rounding.
                const double want = c.expected(f, ch);
                if (! std::isnan(want))
                    ASSERT_EQ(want, value(out, f, ch)) << f << "/" << ch;
            }
    }

    // Clipped at the depth's ends.
    FakeFileStore::Audio loud = tone(1, 4);
    loud.words = { 32767, -32768, 32767, -32768 };
    // Server channels 0 and 2 both fold into the single result channel, so at gain 1 the sums are
    // 65534 and -65536, just past what 16 bits hold.
    const auto out = FakeBounce::render({ { &loud, 0, 0 }, { &loud, 0, 2 } }, 48000, 16, 1, 0, 1.0f);
    EXPECT_EQ(std::vector<int32_t>({ 32767, -32768, 32767, -32768 }), out.words);
}

TEST_F(BounceTest, RequestsARealServerRefuses)
{
    ASSERT_TRUE(store.addFile("a.wav", tone(2, 4800)));
    // Gives the set a file, so the start of it further down is refused for the running bounce and
    // not for an empty set.
    ASSERT_TRUE(store.addFile("File Sets/Set/long.wav", tone(1, 10)));
    ASSERT_TRUE(store.addFolder("File Sets/Empty"));
    // 80 minutes at 100 Hz.
    ASSERT_TRUE(store.addFile("long.wav", tone(1, 480000, 100)));
    ASSERT_TRUE(store.addFolder("File Sets/Long"));
    ASSERT_TRUE(store.addFile("File Sets/Long/first.wav", tone(1, 480000, 100)));
    // This one would fit, which shows that a first file over the limit refuses the whole set
    // instead of being skipped.
    ASSERT_TRUE(store.addFile("File Sets/Long/second.wav", tone(1, 10)));
    struct Case
    {
        const char* name;
        Msg message;
        std::vector<juce::String> channels;
        bool rack;
        const char* error;
    };
    // Each case spoils one thing in a request that would otherwise be accepted, so the expected
    // error can have only one cause.
    const Case cases[] = {
        { "rate", startBounce(32000, 24, 2, 0, 1), { "a.wav" }, true, "unknown settings" },
        { "depth", startBounce(48000, 20, 2, 0, 1), { "a.wav" }, true, "unknown settings" },
        { "channels", startBounce(48000, 24, 3, 0, 1), { "a.wav" }, true, "unknown settings" },
        { "tail", startBounce(48000, 24, 2, 3, 1), { "a.wav" }, true, "unknown settings" },
        { "type", startBounce(48000, 24, 2, 0, 3), { "a.wav" }, true, "unknown settings" },
        { "empty rack", startBounce(48000, 24, 2, 0, 1), { "a.wav" }, false, "the rack holds no unit" },
        { "nothing loaded", startBounce(48000, 24, 2, 0, 1), {}, true, "no file is loaded" },
        { "missing file", startBounce(48000, 24, 2, 0, 1), { "gone.wav" }, true, "the file gone.wav cannot be played" },
        { "missing set", startSet("Nope"), {}, true, "no file set Nope" },
        { "path as a set", startSet("../Set"), {}, true, "no file set ../Set" },
        { "empty set", startSet("Empty"), {}, true, "the set holds no file" },
        { "over 75 minutes", startBounce(48000, 24, 2, 0, 1), { "a.wav", "long.wav" }, true, "longer than 75 minutes" },
        { "first set file over 75 minutes", startSet("Long"), {}, true, "the first file is longer than 75 minutes" },
    };
    int completions = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto before = errors().size();
        handle(c.message, c.channels, c.rack);
        ASSERT_EQ(before + 1, errors().size());
        EXPECT_TRUE(errors()[before].startsWith(juce::String("Bounce refused: ") + c.error)) << errors()[before];
        // The list is not cleared between cases, so the expected total grows by one with each
        // refusal.
        EXPECT_EQ(++completions, count(Msg::COMPLETE_BOUNCE)) << "a refused start is still ended";
        EXPECT_FALSE(bounce.isRunning(1));
    }
    EXPECT_FALSE(store.listing().joinIntoString(",").contains("Bounces")) << "nothing was made";

    // One bounce at a time: a second start is refused and does not end the first.
    bounce.setSettings({ 0.5f, 0.01, 10 });
    // The file lasts 0.1 s, which takes 10 s at speed 0.01, so the bounce is still running when
    // the second start arrives.
    handle(startBounce(48000, 24, 2, 0, 1), { "a.wav" });
    ASSERT_TRUE(bounce.isRunning(1));
    handle(startSet("Set"));
    EXPECT_TRUE(errors().contains("Bounce refused: a bounce is already running"));
    EXPECT_EQ(completions, count(Msg::COMPLETE_BOUNCE));
    bounce.connectionClosed(1);
    // Checked without waiting: the run must be gone by the time connectionClosed() returns.
    EXPECT_FALSE(bounce.isRunning(1));
    EXPECT_EQ(completions, count(Msg::COMPLETE_BOUNCE)) << "a closed connection gets nothing";
    EXPECT_FALSE(store.listing().contains("Bounces/a bounce.wav")) << "its unfinished file went";
}

TEST_F(BounceTest, AFileSetRunsFileByFileAndACancelKeepsTheFinishedOnes)
{
    // 1 s each at 50 times real time: 20 ms of rendering per file.
    for (auto name : { "one.wav", "two.wav", "three.wav" })
        ASSERT_TRUE(store.addFile(juce::String("File Sets/Set/") + name, tone(1, 48000)));
    handle(startSet("Set", 2, 2));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return count(Msg::COMPLETE_BOUNCE) == 1; }, 20000));
    EXPECT_TRUE(errors().isEmpty()) << errors().joinIntoString("; ");
    for (auto name : { "one.wav", "two.wav", "three.wav" })
    {
        const auto result = store.file(juce::String("Bounces/Set/") + name);
        ASSERT_TRUE(result.has_value()) << name;
        EXPECT_EQ(2, result->channels) << "a mono file feeds both sides";
        // 48000 frames of audio and 96000 of silence make 144000.
        EXPECT_EQ(3 * 48000, result->frames()) << "1 s and 2 s of tail";
    }

    // Every listing shows exactly one file busy until the last one is done.
    int listings = 0;
    for (const auto& m : messages())
    {
        // Progress reports and peaks arrive between the listings and are passed over.
        if (m.id() != Msg::AUDIO_FILE_STATUS)
            continue;
        const auto xml = juce::String(m.audio_file_status().status());
        int busy = 0;
        for (int at = xml.indexOf("\"bouncing\""); at >= 0; at = xml.indexOf(at + 1, "\"bouncing\""))
            ++busy;
        ++listings;
        // Listings 1 to 3 each show the next file busy, the second and third also showing the one
        // before it done; listing 4 shows the last file done and none busy.
        EXPECT_EQ(listings <= 3 ? 1 : 0, busy) << xml;
    }
    EXPECT_EQ(4, listings);
    EXPECT_GE(count(Msg::AUDIO_FILE_PEAKS), 3);

    // A second run, cancelled while its first file renders: it is dropped, the finished
    // ones stay, and the start is ended.
    {
        std::lock_guard<std::mutex> l(lock);
        // Without this the COMPLETE_BOUNCE of the first run would satisfy the wait for the second.
        // The lock is released before the next start, whose messages need it.
        sent.clear();
    }
    bounce.setSettings({ 0.5f, 0.02, 10 }); // 50 s per file
    handle(startSet("Set"));
    // A progress report proves that the first file is listed and rendering, so the cancel really
    // interrupts it.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return count(Msg::AUDIO_FILE_PROPERTY) > 0; }, 20000));
    EXPECT_TRUE(store.listing().contains("Bounces/Set/one 2.wav")) << "a free name beside the first result";
    Msg cancel;
    cancel.set_id(Msg::CANCEL_BOUNCE);
    handle(cancel);
    // The wait is shorter than the 50 s the first file needs, so a completion here can only come
    // from the cancel.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return count(Msg::COMPLETE_BOUNCE) == 1; }, 20000));
    EXPECT_FALSE(store.listing().contains("Bounces/Set/one 2.wav"));
    EXPECT_TRUE(store.file("Bounces/Set/three.wav").has_value());
    // With nothing left to stop, the second cancel is only noted as a problem.
    handle(cancel);
    EXPECT_TRUE(bounce.problems().contains("cancel without a running bounce (connection 1)"));
}
