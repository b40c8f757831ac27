// The fake server's channel state refuses what a real server would not play: a
// configuration of other than sixteen channels, a FILE channel without a playable file,
// a DAW channel on another stream channel, gains that are no factors, a backward loop.
#include "FakeLaneState.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace
{
using pwtest::FakeLaneState;
using Msg = ClientAudio::msg_base;
using Source = ClientAudio::msg_channel_source;

// Starts from a valid message of sixteen NONE channels and lets the caller change it, so that a
// case differs from a good configuration only in what its edit does.
Msg config(const std::function<void(ClientAudio::msg_channel_config&)>& edit)
{
    Msg m;
    m.set_id(Msg::CHANNEL_CONFIG);
    auto* c = m.mutable_channel_config();
    for (int i = 0; i < 16; ++i)
        c->add_channels()->set_type(Source::NONE);
    edit(*c);
    return m;
}

TEST(FakeLaneState, RefusesWhatNoServerPlays)
{
    // One message and whether the store of lanes must refuse it; the text names the case in a
    // failure report.
    struct Case
    {
        const char* what;
        Msg message;
        bool refused;
    };
    Msg gains, loop;
    gains.set_id(Msg::CHANNEL_GAINS);
    for (int i = 0; i < 16; ++i)
        gains.mutable_channel_gains()->add_gains(1.0f);
    loop.set_id(Msg::SET_LOOP);
    loop.mutable_set_loop()->set_loop_start_ms(-1.0);
    loop.mutable_set_loop()->set_loop_end_ms(-1.0);
    // The bad messages are copies of good ones with the fault put in, so a refusal can be put down
    // to that fault and not to a half-filled message.
    auto badGains = gains;
    badGains.mutable_channel_gains()->set_gains(3, -1.0f);
    auto nanGains = gains;
    nanGains.mutable_channel_gains()->set_gains(3, std::numeric_limits<float>::quiet_NaN());
    auto fewGains = gains;
    // Leaves fifteen gains, all of them valid, so only the count is wrong.
    fewGains.mutable_channel_gains()->mutable_gains()->RemoveLast();
    auto backLoop = loop;
    backLoop.mutable_set_loop()->set_loop_start_ms(2000.0);
    backLoop.mutable_set_loop()->set_loop_end_ms(1000.0);
    // Made from the backward loop by moving its end from 1000 to 3000, which turns it into the
    // forward range 2000 to 3000.
    auto goodLoop = backLoop;
    goodLoop.mutable_set_loop()->set_loop_end_ms(3000.0);

    const Case cases[] = {
        { "sixteen NONE channels", config([](auto&) {}), false },
        { "a stored file and a DAW channel on its own index", config([](auto& c) {
              c.mutable_channels(2)->set_type(Source::FILE);
              c.mutable_channels(2)->set_file_name("a.wav");
              c.mutable_channels(5)->set_type(Source::DAW);
              c.mutable_channels(5)->set_stream_channel(5);
          }), false },
        { "fifteen channels", config([](auto& c) { c.mutable_channels()->RemoveLast(); }), true },
        { "a file the server does not hold", config([](auto& c) {
              c.mutable_channels(2)->set_type(Source::FILE);
              c.mutable_channels(2)->set_file_name("b.wav");
          }), true },
        { "DAW on another stream channel", config([](auto& c) {
              c.mutable_channels(5)->set_type(Source::DAW);
              c.mutable_channels(5)->set_stream_channel(4);
          }), true },
        { "sixteen gains", gains, false },
        { "a negative gain", badGains, true },
        { "a gain that is no number", nanGains, true },
        { "fifteen gains", fewGains, true },
        { "no loop", loop, false },
        { "a loop", goodLoop, false },
        { "a loop backwards", backLoop, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh object for each case keeps problems from an earlier message out of the check.
        // Its file check knows only "a.wav", which is why "b.wav" is refused.
        FakeLaneState lanes([](const juce::String& path) { return path == "a.wav"; });
        // Refused messages must be claimed as well; false is kept for ids that are not about
        // channels, gains or loops.
        EXPECT_TRUE(lanes.handle(1, c.message));
        // A case fails both when a bad message passes and when a good one is refused.
        EXPECT_EQ(c.refused, ! lanes.problems().isEmpty()) << lanes.problems().joinIntoString("\n");
    }

    FakeLaneState lanes([](const juce::String&) { return true; });
    Msg other;
    other.set_id(Msg::PING_REQ);
    // An id of another kind must be turned down, so that a caller can offer the message elsewhere.
    EXPECT_FALSE(lanes.handle(1, other));
    // Channel 0 needs no stream channel set, as the field's default of 0 is already its own index.
    // The same edit on another channel would be refused.
    lanes.handle(1, config([](auto& c) { c.mutable_channels(0)->set_type(Source::DAW); }));
    EXPECT_TRUE(lanes.describe().startsWith("DAW:0 NONE NONE"));
}
} // namespace
