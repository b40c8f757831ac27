// Faults of the audio server, injected through the fake audio server while a session
// streams in real time: killed mid-stream, reading stopped for 120 s, garbage, an
// oversize frame, a frame dripped one byte at a time, a refusal after the grant, a
// late status report. For each: the longest processBlock during the fault (printed),
// the output (the input delayed by the reported latency, or silence, sample by
// sample), the rack and the settings afterwards, and a new log-in that connects.
#include "MainProcessor.h"
#include "ServerToClient.h"
#include "TestEnv.h"
#include "UserSettings.h"
#include "WebShopConfig.h"

#include "FakeAudioServer.h"
#include "FakeWebShop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Msg = ClientAudio::msg_base;
constexpr int blockSize = 512;
constexpr double rate = 48000.0;
constexpr int longWaitMs = 30000;
// A block that waited on the network, a lock held across a write or a handshake would
// take seconds; scheduling on a loaded machine takes a few milliseconds.
constexpr double longestAllowedBlockMs = 250.0;

// A test signal FLAC at 24 bits carries exactly.
float inputSample(int channel, juce::int64 index)
{
    if (index < 0)
        return 0.0f;
    const double f = channel == 0 ? 441.0 : 733.0;
    const double v = 0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * f * (double) index / rate + channel);
    return (float) (std::round(v * 8388608.0) / 8388608.0);
}

// Feeds blocks at the host rate on its own thread, keeps the output and times each
// processBlock.
class Host
{
public:
    explicit Host(MainProcessor& p) : processor(p) {}
    ~Host() { stop(); }

    void start()
    {
        thread = std::thread([this] { run(); });
    }

    void stop()
    {
        finish = true;
        if (thread.joinable())
            thread.join();
    }

    // Restarts the longest-block measurement and marks where the output check begins.
    void mark()
    {
        longestUs = 0;
        markedAt = position.load();
    }

    double longestBlockMs() const { return (double) longestUs.load() / 1000.0; }
    juce::int64 markedPosition() const { return markedAt.load(); }

    // First sample at or after from whose output is neither the delayed input nor
    // silence; -1 when there is none. Where the server booked a queue correction (the
    // connect balance asks for them) the client drops or pads samples on its way to a
    // new delay: at most maxShifts times the output may leave the old delay for up to a
    // second (finite samples within full scale) and must then follow a delay less than
    // a second away. Read while the host runs: only what is written.
    juce::int64 firstBadSample(juce::int64 from, juce::int64 delay, int maxShifts) const
    {
        const std::lock_guard<std::mutex> g(outLock);
        const auto end = (juce::int64) out[0].size();
        // Where the output is cut to silence or comes back, the sound fades over a few ms:
        // there a sample may also be its input scaled down, or (a block that found the
        // audio lock taken) the sample before it falling towards silence.
        const juce::int64 fade = FadeRamp(rate).length();
        auto nearSilence = [&](juce::int64 i) {
            for (juce::int64 j = std::max<juce::int64>(0, i - fade); j < std::min(end, i + fade + 1); ++j)
                if (out[0][(size_t) j] == 0.0f && out[1][(size_t) j] == 0.0f)
                    return true;
            return false;
        };
        auto matches = [&](juce::int64 i, juce::int64 d) {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float o = out[(size_t) ch][(size_t) i];
                const float x = inputSample(ch, i - d);
                if (o == 0.0f || std::abs(o - x) <= 1.0e-6f)
                    continue;
                const float before = i > 0 ? out[(size_t) ch][(size_t) i - 1] : 0.0f;
                const bool scaled = o * x > 0.0f && std::abs(o) <= std::abs(x);
                const bool falling = o * before > 0.0f && std::abs(o) <= std::abs(before);
                if (!(scaled || falling) || !nearSilence(i))
                    return false;
            }
            return true;
        };
        // A delay that explains the 256 audible samples from i on, or -1.
        auto delayFrom = [&](juce::int64 i, juce::int64 near) -> juce::int64 {
            for (juce::int64 d = near - (juce::int64) rate; d <= near + (juce::int64) rate; ++d)
            {
                int checked = 0;
                bool all = true;
                for (juce::int64 j = i; j < end && checked < 256 && all; ++j)
                    if (out[0][(size_t) j] != 0.0f || out[1][(size_t) j] != 0.0f)
                    {
                        all = matches(j, d);
                        ++checked;
                    }
                if (all && checked == 256)
                    return d;
            }
            return -1;
        };
        int shifts = 0;
        for (juce::int64 i = std::max<juce::int64>(from, 0); i < end; ++i)
        {
            if (matches(i, delay))
                continue;
            if (++shifts > maxShifts)
                return i;
            juce::int64 settled = -1;
            for (juce::int64 at = i; at < std::min(end, i + (juce::int64) rate) && settled < 0; at += 512)
            {
                for (juce::int64 j = i; j < at; ++j)
                    for (int ch = 0; ch < 2; ++ch)
                        if (!std::isfinite(out[(size_t) ch][(size_t) j]) || std::abs(out[(size_t) ch][(size_t) j]) > 1.0f)
                            return j;
                if (const auto d = delayFrom(at, delay); d >= 0)
                {
                    delay = d;
                    settled = at;
                }
            }
            if (settled < 0)
                return i;
            i = settled - 1;
        }
        return -1;
    }

    std::atomic<juce::int64> position { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        for (juce::int64 pos = 0; !finish.load(); pos += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(ch, i, inputSample(ch, pos + i));

            const auto t0 = std::chrono::steady_clock::now();
            processor.processBlock(buffer, midi);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
            if (us > longestUs.load())
                longestUs = us;

            {
                const std::lock_guard<std::mutex> g(outLock);
                for (int ch = 0; ch < 2; ++ch)
                    out[(size_t) ch].insert(out[(size_t) ch].end(), buffer.getReadPointer(ch),
                                            buffer.getReadPointer(ch) + blockSize);
            }
            position = pos + blockSize;
            next += std::chrono::microseconds((juce::int64) (blockSize * 1.0e6 / rate));
            std::this_thread::sleep_until(next);
        }
    }

    MainProcessor& processor;
    std::thread thread;
    std::atomic<bool> finish { false };
    std::atomic<long long> longestUs { 0 };
    std::atomic<juce::int64> markedAt { 0 };
    mutable std::mutex outLock;
    std::array<std::vector<float>, 2> out;
};

// One processor logged in through the fake web shop to the fake audio server, which
// the session dials by its manual address.
class Rig
{
public:
    Rig()
    {
        EXPECT_TRUE(shop.start());
        server.setGrant(pwtest::FakeAudioServer::demoUnits(), pwtest::FakeAudioServer::demoChains(),
                        pwtest::FakeAudioServer::demoServerName());
        server.setQueuePeriodMs(0); // no queue corrections: the output keeps one delay
        EXPECT_TRUE(server.start());
        shop.addAccount("player@example.com", "secret pass", pwtest::FakeWebShop::accountReply());
        setenv(WebShopConfig::urlVariable, shop.baseUrl().toRawUTF8(), 1);
        setenv(WebShopConfig::userVariable, shop.serviceUser().toRawUTF8(), 1);
        setenv(WebShopConfig::passwordVariable, shop.servicePassword().toRawUTF8(), 1);

        {
            UserSettings settings;
            settings.setValue("delaySize", 2);
            settings.setValue("format", 2);
            settings.setValue("email", "player@example.com");
            settings.setValue("password", pwtest::FakeWebShop::loginForm("secret pass")); // the stored form
            settings.setValue("setServerAddr", "yes");
            settings.setValue("serverAddr", "127.0.0.1");
            settings.setValue("serverPort", server.port());
        }
        processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(rate, blockSize);
        host = std::make_unique<Host>(*processor);
    }

    ~Rig()
    {
        host->stop();
        processor.reset();
        server.stop();
        shop.stop();
        unsetenv(WebShopConfig::urlVariable);
        unsetenv(WebShopConfig::userVariable);
        unsetenv(WebShopConfig::passwordVariable);
    }

    Session& session() { return processor->getSession(); }

    bool logIn()
    {
        if (!pwtest::runLoopUntil([this] { return !session().isLogInRunning(); }, longWaitMs))
            return false;
        session().startLogIn();
        return pwtest::runLoopUntil([this] { return session().connectionState.load() == 2; }, longWaitMs);
    }

    bool streaming(int forMs)
    {
        // Streaming without a break for forMs.
        auto since = juce::Time::getMillisecondCounter();
        return pwtest::runLoopUntil(
            [&] {
                if (session().getStreamState() != Session::streamStreaming || session().connectionState.load() != 2)
                    since = juce::Time::getMillisecondCounter();
                return juce::Time::getMillisecondCounter() - since >= (juce::uint32) forMs;
            },
            longWaitMs);
    }

    // A rack of the demo units, as the equipment tab would leave it.
    void setRack()
    {
        auto r = rack();
        r.removeAllChildren(nullptr);
        const auto units = pwtest::FakeAudioServer::demoUnits();
        for (const auto& pair : { std::make_pair(0, 1), std::make_pair(1, 1) })
        {
            juce::ValueTree position("position");
            position.setProperty("left", units[(size_t) pair.first].equip_id(), nullptr);
            position.setProperty("right", units[(size_t) pair.second].equip_id(), nullptr);
            position.setProperty("gain_left", 0.8, nullptr);
            r.appendChild(position, nullptr);
        }
    }

    juce::ValueTree rack() { return processor->getValueTreeState().state.getOrCreateChildWithName("rack", nullptr); }

    pwtest::FakeWebShop shop;
    pwtest::FakeAudioServer server;
    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<Host> host;
};

Msg errorMessage(const std::string& text)
{
    Msg m;
    m.set_id(Msg::ERROR_MESSAGE);
    m.mutable_error_message()->set_error_message(text);
    return m;
}

bool noticeArrives(Session& session, const juce::String& text, int timeoutMs)
{
    return pwtest::runLoopUntil(
        [&] {
            for (auto t = session.popNotice(); t.isNotEmpty(); t = session.popNotice())
                if (t == text)
                    return true;
            return false;
        },
        timeoutMs);
}

struct FaultCase
{
    const char* name;
    // Injects the fault and returns once it has run its course (the link may be gone).
    std::function<void(Rig&)> inject;
    // Undoes it on the server side, so that a new log-in can be granted.
    std::function<void(Rig&)> heal;
    // True when the link must survive the fault, false when it must be dropped; unset
    // (neither) when either is sound.
    enum { survives, dropped, either } link;
};

void hold(int ms)
{
    pwtest::runLoopFor(ms);
}

const std::vector<FaultCase>& faultTable()
{
    static const std::vector<FaultCase> table = {
        { "killed mid-stream",
          [](Rig& r) { r.server.stop(); hold(3000); },
          [](Rig& r) { EXPECT_TRUE(r.server.start(r.session().getUserSettings().getIntValue("serverPort"))); },
          FaultCase::dropped },
        { "stops reading for 120 s",
          [](Rig& r) { r.server.setStallReading(true); hold(120000); },
          [](Rig& r) { r.server.setStallReading(false); },
          FaultCase::either },
        { "sends garbage",
          [](Rig& r) { EXPECT_TRUE(r.server.sendGarbage(4096, 24)); hold(3000); },
          [](Rig&) {},
          FaultCase::dropped },
        { "sends an oversize frame",
          [](Rig& r) { EXPECT_TRUE(r.server.sendOversizeHeader()); hold(3000); },
          [](Rig&) {},
          FaultCase::dropped },
        { "drips one byte at a time",
          [](Rig& r) {
              // Nothing else may go out meanwhile, or the dripped frame would be cut.
              r.server.setEchoAudio(false);
              r.server.setStatusPeriodMs(0);
              hold(200);
              std::string payload;
              errorMessage("dripped notice " + std::string(200, '.')).SerializeToString(&payload);
              const auto frame = pwtest::makeFrame(payload.data(), payload.size());
              for (auto byte : frame)
              {
                  ASSERT_TRUE(r.server.sendRaw(&byte, 1));
                  hold(15);
              }
              EXPECT_TRUE(noticeArrives(r.session(), "dripped notice " + juce::String::repeatedString(".", 200), longWaitMs));
          },
          [](Rig& r) {
              r.server.setEchoAudio(true);
              r.server.setStatusPeriodMs(1000);
          },
          FaultCase::survives },
        { "refuses after the grant",
          [](Rig& r) {
              r.server.setRefusal("blocked");
              EXPECT_TRUE(r.server.send(pwtest::FakeAudioServer::makeRefusal("blocked")));
              EXPECT_TRUE(pwtest::runLoopUntil([&] { return r.session().getStatusText() == "Account blocked"; }, longWaitMs));
              hold(2000);
          },
          [](Rig& r) { r.server.setRefusal({}); },
          FaultCase::dropped },
        { "answers status late",
          [](Rig& r) {
              r.server.setStatusPeriodMs(0);
              hold(6000);
              pwtest::FakeAudioServer::StatusReport late;
              late.credits = 77.0f;
              r.server.setStatusReport(late);
              EXPECT_TRUE(r.server.sendStatusNow());
              EXPECT_TRUE(pwtest::runLoopUntil([&] { return r.session().getCredits() == 77.0f; }, longWaitMs));
          },
          [](Rig& r) { r.server.setStatusPeriodMs(1000); },
          FaultCase::survives },
    };
    return table;
}

void runFault(const FaultCase& fault)
{
    SCOPED_TRACE(fault.name);
    Rig rig;
    rig.host->start();
    ASSERT_TRUE(rig.logIn());
    rig.setRack();
    ASSERT_TRUE(rig.streaming(1500));

    const auto rackBefore = rig.rack().toXmlString();
    const auto& settings = rig.session().getUserSettings();
    const juce::StringArray keys { "delaySize", "format", "email", "password", "serverAddr", "serverPort", "setServerAddr" };
    juce::StringArray settingsBefore;
    for (const auto& k : keys)
        settingsBefore.add(settings.getValue(k));
    const auto delay = (juce::int64) rig.session().getLatency();
    rig.server.clearReceived();

    rig.host->mark();
    const auto from = rig.host->markedPosition();
    fault.inject(rig);
    const double longest = rig.host->longestBlockMs();
    const bool linkUp = rig.session().connectionState.load() == 2;
    if (fault.link == FaultCase::survives)
        EXPECT_TRUE(linkUp) << "the link should survive";
    if (fault.link == FaultCase::dropped)
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.session().connectionState.load() == 0; }, longWaitMs))
            << "the link should be dropped";
    fault.heal(rig);

    // The output through the fault: the delayed input where audio came back or the
    // link was down, silence where none had arrived.
    const auto corrections = rig.server.count(Msg::MODIFY_QUEUE_SIZE);
    const auto bad = rig.host->firstBadSample(from, delay, corrections);
    EXPECT_EQ(bad, -1) << "output neither the input delayed by " << delay << " nor silence at sample " << bad;
    EXPECT_LT(longest, longestAllowedBlockMs);

    EXPECT_EQ(rig.rack().toXmlString(), rackBefore);
    UserSettings reread;
    for (int i = 0; i < keys.size(); ++i)
    {
        EXPECT_EQ(settings.getValue(keys[i]), settingsBefore[i]) << keys[i];
        EXPECT_EQ(reread.getValue(keys[i]), settingsBefore[i]) << keys[i] << " in user.xml";
    }

    const bool recovered = rig.logIn() && rig.streaming(1000);
    EXPECT_TRUE(recovered);
    std::cout << "fault \"" << fault.name << "\": longest processBlock " << juce::String(longest, 2) << " ms, link "
              << (linkUp ? "kept" : "dropped") << ", recovered " << (recovered ? "yes" : "no") << std::endl;
}
} // namespace

//==============================================================================
// One test per case, so a run can pick the long stall apart (--gtest_filter).
class FaultInjection : public ::testing::TestWithParam<int>
{
};

TEST_P(FaultInjection, AudioThreadNeverWaitsAndTheSessionRecovers)
{
    runFault(faultTable()[(size_t) GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Table, FaultInjection, ::testing::Range(0, (int) faultTable().size()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             juce::String name(faultTable()[(size_t) info.param].name);
                             return name.retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                                 .replace(" ", "_")
                                 .toStdString();
                         });
