// The meters' ballistics and the loudness readout on an injected clock, and the automatic
// left/right balance against a scripted session: request numbers, stored and shown
// trims, the server's answers and time-outs, the client's rounds on the faders.
#include "LinkBalance.h"
#include "MeterBallistics.h"
#include "RackPositions.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Meters, FallHoldAndClip)
{
    // Peak mode: 0 dB falls to the floor in 2 s at 30 ms ticks; the other mode drops at once.
    MeterBallistics peak, rms;
    double t = 1000.0;
    peak.update(0.0f, 1.0f, false, true, t, 1000);
    rms.update(1.0f, 0.0f, false, false, t, 1000);
    EXPECT_FLOAT_EQ(peak.getFill(), 1.0f);
    EXPECT_FLOAT_EQ(rms.getFill(), 1.0f) << "0 dB RMS + 3 dB clamps at full scale";
    rms.update(0.0f, 0.0f, false, false, t + 30.0, 1030);
    EXPECT_FLOAT_EQ(rms.getFill(), 0.0f);
    int ticks = 0;
    while (peak.getFill() > 0.0f && ticks < 200)
    {
        t += 30.0;
        peak.update(0.0f, 0.0f, false, true, t, (juce::uint32) t);
        ++ticks;
    }
    EXPECT_NEAR(ticks * 30.0, 2000.0, 31.0);

    // A held peak stays 3000 ms unless a higher one comes, then takes the current input.
    MeterBallistics hold;
    hold.update(0.0f, 0.5f, false, true, 0.0, 100);
    const float held = hold.getHeldPeak();
    EXPECT_NEAR(held, -6.02f, 0.01f);
    hold.update(0.0f, 0.1f, false, true, 30.0, 3100);
    EXPECT_FLOAT_EQ(hold.getHeldPeak(), held);
    hold.update(0.0f, 0.1f, false, true, 60.0, 3101);
    EXPECT_NEAR(hold.getHeldPeak(), -20.0f, 0.01f);
    hold.update(0.0f, 0.0f, false, true, 90.0, 3200);
    EXPECT_NEAR(hold.getHeldPeak(), -20.0f, 0.01f);
    hold.update(0.0f, 0.0f, false, true, 120.0, 6200);
    EXPECT_FLOAT_EQ(hold.getHeldPeak(), -41.0f) << "nothing to hold: hidden";

    // The clip lamp stays 500 ms after the last clip.
    MeterBallistics clip;
    EXPECT_TRUE(clip.update(0.0f, 0.0f, true, false, 0.0, 1000));
    EXPECT_FALSE(clip.update(0.0f, 0.0f, false, false, 30.0, 1499));
    EXPECT_TRUE(clip.isClipLit());
    EXPECT_TRUE(clip.update(0.0f, 0.0f, false, false, 60.0, 1500));
    EXPECT_FALSE(clip.isClipLit());
}

TEST(Meters, LoudnessOfAConstantPowerTheGateAndTheRestart)
{
    // A mean square whose loudness is -23 LUFS, split over two channels.
    const float total = (float) std::pow(10.0, (-23.0 + 0.691) / 10.0);
    Loudness stereo, mono, quiet;
    double t = 0.0;
    bool shown = false;
    for (int i = 0; i < 1000; ++i, t += 30.0)
    {
        shown = stereo.update(true, true, total / 2, total / 2, true, t) || shown;
        mono.update(true, true, total / 2, total / 2, false, t);
        quiet.update(true, true, 1e-9f, 1e-9f, true, t); // below the -70 gate
    }
    EXPECT_TRUE(shown);
    ASSERT_TRUE(stereo.isValid());
    EXPECT_NEAR(stereo.getValue(), -23.0, 0.01);
    EXPECT_NEAR(mono.getValue(), -23.0 - 3.0103, 0.01) << "a mono strip takes the left power only";
    EXPECT_FALSE(quiet.isValid()) << "nothing above the gate: \"--\"";

    // Playback starting again restarts the readout; the first value within 250 ms.
    stereo.update(true, false, 0.0f, 0.0f, true, t);
    t += 30.0;
    EXPECT_TRUE(stereo.update(true, true, 0.0f, 0.0f, true, t));
    EXPECT_FALSE(stereo.isValid());
    const double start = t;
    while (! stereo.isValid() && t - start < 1000.0)
    {
        t += 30.0;
        stereo.update(true, true, total, 0.0f, true, t);
    }
    EXPECT_LE(t - start, 280.0);
    // Without extended meters the readout shows "--".
    EXPECT_TRUE(stereo.update(false, true, total, 0.0f, true, t + 30.0));
    EXPECT_FALSE(stereo.isValid());
}

namespace
{
// The session and the faders as the balance of position 2 sees them.
struct Script : LinkBalance::Host
{
    Script()
    {
        for (int i = 0; i < 4; ++i)
            rack.appendChild(rackpos::makePosition(i == 3 ? 200 : i + 1, i == 3 ? 200 : i + 1, false), nullptr);
    }

    LinkBalance::Reading reading(int position) override
    {
        if (position == 2)
            return here;
        LinkBalance::Reading r;
        r.levelLeft = r.levelRight = preLevel;
        return r;
    }
    bool isAudioActive() override { return active; }
    double delayMs() override { return 400.0; }
    void sendBalanceCommand(int position, int pre, bool start, int request) override
    {
        commands.push_back({ position, pre, start ? 1 : 0, request });
    }
    void sendAudioLink(int position) override { links.push_back(position); }
    bool canBalance() override { return shown; }
    double getGain(bool right) override { return right ? gainRight : gainLeft; }
    bool setGains(double l, double r) override
    {
        auto snap = [](double v) { return std::round(juce::jlimit(-20.0, 20.0, v) * 10.0) / 10.0; };
        const double nl = snap(l), nr = snap(r);
        const bool changed = nl != gainLeft || nr != gainRight;
        gainLeft = nl;
        gainRight = nr;
        rack.getChild(2).setProperty("gain_left", gainLeft, nullptr);
        rack.getChild(2).setProperty("gain_right", gainRight, nullptr);
        if (balance != nullptr)
            balance->settingsMayHaveChanged(now);
        return changed;
    }
    void log(const juce::String& text) override { lines.add(text); }

    // Runs ticks of 30 ms until pred holds or ms pass; the unit lowers the right channel
    // by imbalanceDb, the faders act on what comes out.
    bool run(LinkBalance& b, double ms, const std::function<bool()>& pred = {})
    {
        const double end = now + ms;
        while (now < end)
        {
            now += 30.0;
            if (imbalanceDb != 0.0)
            {
                here.levelLeft = (float) (preLevel * std::pow(10.0, gainLeft / 20.0));
                here.levelRight = (float) (preLevel * std::pow(10.0, (gainRight - imbalanceDb) / 20.0));
            }
            b.tick(here, now);
            if (pred && pred())
                return true;
        }
        return false;
    }

    struct Command
    {
        int position, pre, start, request;
    };
    juce::ValueTree rack { "rack" };
    LinkBalance* balance = nullptr;
    LinkBalance::Reading here;
    float preLevel = 0.5f;
    double imbalanceDb = 0.0, gainLeft = 0.0, gainRight = 0.0, now = 10000.0;
    bool active = true, shown = true;
    std::vector<Command> commands;
    std::vector<int> links;
    juce::StringArray lines;
};

LinkBalance::Reading serverState(int state, int id, float left = 0.0f, float right = 0.0f)
{
    LinkBalance::Reading r;
    r.serverBalance = true;
    r.balanceState = state;
    r.balanceId = id;
    r.balanceLeft = left;
    r.balanceRight = right;
    return r;
}
} // namespace

TEST(LinkBalance, ServerRoundStoresAndShowsTheTrim)
{
    Script s;
    LinkBalance b(s, s.rack, 2, false);
    s.rack.getChild(2).setProperty("balance_id", 7, nullptr);
    s.here = serverState(LinkBalance::idle, 0);

    b.click(s.now);
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands[0].request, 8) << "one more than the stored id";
    EXPECT_EQ(s.commands[0].pre, 1);
    EXPECT_EQ(s.commands[0].start, 1);
    EXPECT_STREQ(b.buttonText(), "Cancel");
    EXPECT_EQ(b.statusLine(s.now).text, "Balancing...");

    s.here = serverState(LinkBalance::measuring, 8);
    s.run(b, 300);
    EXPECT_TRUE(b.isServerBalancing());
    s.here = serverState(LinkBalance::done, 8, 0.2f, -0.2f);
    s.run(b, 30);
    EXPECT_FALSE(b.isServerBalancing());
    const auto p = s.rack.getChild(2);
    EXPECT_EQ((int) p.getProperty("balance_id"), 8);
    EXPECT_EQ((int) p.getProperty("balance_pre"), 1);
    EXPECT_TRUE(isBalanceTrimCurrent(s.rack, 2));
    const auto line = b.statusLine(s.now);
    EXPECT_EQ(line.text, "L +0.2   R -0.2");
    EXPECT_TRUE(line.trimShown);
    EXPECT_EQ(line.leftText, "L +0.2");
    EXPECT_EQ(line.rightText, "R -0.2");

    // The next request counts on from the strip's own number.
    s.rack.getChild(2).setProperty("balance_id", 7, nullptr);
    b.click(s.now);
    EXPECT_EQ(s.commands.back().request, 9);
    b.click(s.now); // cancel
    EXPECT_EQ(s.commands.back().start, 0);
    EXPECT_EQ(s.commands.back().request, 9);

    // A unit of the span changed: the trim no longer counts and is not shown.
    s.rack.getChild(1).setProperty("left", 9, nullptr);
    EXPECT_EQ(b.getStoredTrim("balance_left"), 0.0f);
    EXPECT_EQ(b.statusLine(s.now + 4000).text, "");

    EXPECT_EQ(LinkBalance::formatTrim(0.25f), "+0.3");
    EXPECT_EQ(LinkBalance::formatTrim(-1.26f), "-1.3");
    EXPECT_EQ(LinkBalance::formatTrim(0.0f), "0.0");
    EXPECT_EQ(LinkBalance::formatTrim(-0.04f), "0.0");
}

TEST(LinkBalance, ServerAnswersAndTimeOuts)
{
    struct Case
    {
        int state;            // -1: no answer at all
        bool stopPlayback;
        const char* notice;   // shown for 3 s afterwards
        bool cancelSent;
    };
    const Case cases[] = {
        { LinkBalance::noAudio, false, "Not enough audio", false },
        { LinkBalance::unsupported, false, "Not available here", false },
        { LinkBalance::cancelled, false, "", false },
        { LinkBalance::idle, false, "", false },
        { -1, false, "No response", true },
        { -1, true, "Playback stopped", true },
    };
    for (const auto& c : cases)
    {
        Script s;
        LinkBalance b(s, s.rack, 2, false);
        s.here = serverState(LinkBalance::idle, 0);
        b.click(s.now);
        const double started = s.now;
        if (c.stopPlayback)
            s.active = false;
        else if (c.state >= 0)
            s.here = serverState(c.state, 1);
        else
            s.here = serverState(LinkBalance::measuring, 1);

        s.run(b, 35000, [&] { return ! b.isServerBalancing(); });
        EXPECT_FALSE(b.isServerBalancing()) << c.notice;
        if (c.state < 0 && ! c.stopPlayback)
            EXPECT_GT(s.now - started, 400.0 + 30000.0) << "waits delayMs + 30 s";
        EXPECT_EQ(s.commands.size(), c.cancelSent ? 2u : 1u) << c.notice;
        EXPECT_EQ(b.statusLine(s.now).text, c.notice);
        EXPECT_EQ(b.statusLine(s.now + 3001).text, "");
    }
}

TEST(LinkBalance, TheServerIsKeptOnTheStoredTrim)
{
    Script s;
    LinkBalance b(s, s.rack, 2, false);
    auto p = s.rack.getChild(2);
    p.setProperty("balance_pre", 1, nullptr);
    p.setProperty("balance_equip", makeBalanceSignature(s.rack, 1, 2), nullptr);
    p.setProperty("balance_left", 0.3, nullptr);
    p.setProperty("balance_id", 4, nullptr);
    b.clearTrim();
    EXPECT_EQ(b.getStoredTrim("balance_left"), 0.0f);

    // The server still applies 0.3: the link is sent again every 2000 ms until it agrees.
    s.here = serverState(LinkBalance::done, 4, 0.3f, 0.0f);
    s.run(b, 4500);
    EXPECT_EQ(s.links.size(), 3u);
    s.here = serverState(LinkBalance::done, 4, 0.005f, 0.0f);
    s.run(b, 4500);
    EXPECT_EQ(s.links.size(), 3u);

    // A result for the strip's last request that arrives after it stopped waiting is kept.
    s.here = serverState(LinkBalance::idle, 0);
    b.click(s.now);
    b.click(s.now); // cancelled at once
    s.here = serverState(LinkBalance::done, 5, -1.0f, 1.0f);
    s.run(b, 30);
    EXPECT_EQ((int) p.getProperty("balance_id"), 5);
    EXPECT_FLOAT_EQ(b.getStoredTrim("balance_right"), 1.0f);
}

TEST(LinkBalance, ClientRoundsMoveTheFaders)
{
    Script s;
    LinkBalance b(s, s.rack, 2, false);
    s.balance = &b;
    s.imbalanceDb = 1.0;
    s.run(b, 30); // audio starts: the window settles first

    EXPECT_FALSE(s.run(b, 400 + 1600 - 60, [&] { return b.getNumSamples() > 0; })) << "settling";
    ASSERT_TRUE(s.run(b, 2000, [&] { return b.getNumSamples() >= 33; }));
    b.click(s.now);
    EXPECT_TRUE(b.isClientBalancing());
    EXPECT_DOUBLE_EQ(s.gainLeft, -0.5);
    EXPECT_DOUBLE_EQ(s.gainRight, 0.5);
    EXPECT_EQ(b.getNumSamples(), 0u) << "the gain change restarts the window";

    const double corrected = s.now;
    ASSERT_TRUE(s.run(b, 10000, [&] { return ! b.isClientBalancing(); }));
    EXPECT_GE(s.now - corrected, 400.0 + 1600.0 + 32 * 30.0) << "settle, then 33 fresh samples";
    EXPECT_TRUE(s.lines.joinIntoString("\n").contains("balancing, done (balanced) after 1 correction(s)"));

    // Nothing to measure: "not enough audio" after delayMs + 10 s.
    Script quiet;
    LinkBalance q(quiet, quiet.rack, 2, false);
    quiet.preLevel = 0.0f;
    q.click(quiet.now);
    ASSERT_TRUE(quiet.run(q, 11000, [&] { return ! q.isClientBalancing(); }));
    EXPECT_TRUE(quiet.lines.joinIntoString("\n").contains("(not enough audio)"));

    // Faders that cannot move any more end the balance.
    Script stuck;
    LinkBalance f(stuck, stuck.rack, 2, false);
    stuck.balance = &f;
    stuck.imbalanceDb = 46.0; // beyond what the faders can take back
    stuck.gainLeft = -20.0;
    stuck.gainRight = 20.0;
    stuck.run(f, 3500);
    f.click(stuck.now);
    EXPECT_FALSE(f.isClientBalancing());
    EXPECT_TRUE(stuck.lines.joinIntoString("\n").contains("(faders at limit)"));
}

TEST(LinkBalance, NothingPlaysOrTheLinkIsAnalog)
{
    Script s;
    LinkBalance b(s, s.rack, 2, false);
    s.active = false;
    b.click(s.now);
    EXPECT_TRUE(s.commands.empty());
    EXPECT_EQ(b.statusLine(s.now).text, "Play audio first");
    EXPECT_EQ(b.statusLine(s.now + 3001).text, "");

    s.active = true;
    s.here = serverState(LinkBalance::idle, 0);
    b.click(s.now);
    s.rack.getChild(1).setProperty("analog", true, nullptr); // the link into the unit
    EXPECT_FALSE(b.isDigitalLink());
    s.run(b, 30);
    EXPECT_FALSE(b.isServerBalancing());
    EXPECT_EQ(s.commands.back().start, 0) << "cancelled: unavailable";

    s.shown = false;
    EXPECT_EQ(b.statusLine(s.now).text, "") << "an input strip shows no status";
}
