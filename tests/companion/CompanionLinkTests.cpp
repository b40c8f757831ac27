// The companion link end to end. Tapwell, loaded from its built VST3 bundle, streams a
// track into a Patchwell processor in the same host process; the processor's session
// is granted by the fake audio server and forwards the companion's channels to server
// channels, in step with its own DAW input. Hostile local peers hammer the companion
// listener meanwhile.
//
// The Patchwell side is the processor itself, not its VST3: a host reaches a loaded
// VST3 only through its parameters, state and audio, while the server connect and the
// companion listener are opened from the editor, which needs a window. Both bundles
// loading side by side is checked on its own (BundlesTests.cpp).
#include "MainProcessor.h"
#include "TestEnv.h"
#include "UserSettings.h"

#include "Codec.h"
#include "FakeAudioServer.h"
#include "FakeCompanion.h"
#include "TapwellPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

//==============================================================================
// Test signals that say where on the timeline they were played. Each channel sits in
// its own band: base + t / 2^23 (negated for the right channels), which 24-bit FLAC
// carries exactly, so a sample received by the server tells its channel and its
// timeline position t.
constexpr double step = 1.0 / 8388608.0;
constexpr juce::int64 maxTimeline = 1 << 21;

struct Band
{
    double base;
    double sign;
};
constexpr Band dawBands[2] = { { 0.5, 1.0 }, { 0.5, -1.0 } };
constexpr Band tapBands[2] = { { 0.25, 1.0 }, { 0.25, -1.0 } };

float tagged(const Band& b, juce::int64 t)
{
    return (float) (b.sign * (b.base + (double) t * step));
}

// The timeline position a received sample carries in band b; -1 when it is silence;
// -2 when it belongs to no such band (a sample from somewhere else).
juce::int64 positionIn(const Band& b, float v)
{
    if (v == 0.0f)
        return -1;
    const double t = (b.sign * (double) v - b.base) / step;
    const double r = std::round(t);
    if (r < 0.0 || r >= (double) maxTimeline || std::abs(t - r) > 1.0e-3)
        return -2;
    return (juce::int64) r;
}

//==============================================================================
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setTimeInSamples(time.load());
        return info;
    }

    std::atomic<juce::int64> time { 0 };
};

// A DAW track: blocks through Tapwell, then the same timeline position through
// Patchwell, paced at the host rate on its own thread.
class Host
{
public:
    Host(juce::AudioPluginInstance& tapwell, MainProcessor& patchwell, double seconds)
        : tap(tapwell), main(patchwell), total((juce::int64) (seconds * rate))
    {
        tap.setPlayHead(&head);
        main.setPlayHead(&head);
    }

    ~Host()
    {
        stop();
        tap.setPlayHead(nullptr);
        main.setPlayHead(nullptr);
    }

    void start() { thread = std::thread([this] { run(); }); }

    void stop()
    {
        finish = true;
        if (thread.joinable())
            thread.join();
    }

    bool waitForPosition(juce::int64 samples, int timeoutMs)
    {
        return pwtest::runLoopUntil([this, samples] { return position.load() >= samples || done.load(); },
                                    timeoutMs);
    }

    bool waitUntilDone(int timeoutMs)
    {
        return pwtest::runLoopUntil([this] { return done.load(); }, timeoutMs);
    }

    std::atomic<juce::int64> position { 0 };
    std::atomic<bool> done { false }, finish { false };
    std::atomic<bool> tapPassedThrough { true };

private:
    void run()
    {
        const int tapChannels = juce::jmax(tap.getTotalNumInputChannels(), tap.getTotalNumOutputChannels());
        juce::AudioBuffer<float> tapBuffer(tapChannels, blockSize), dawBuffer(2, blockSize);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();

        for (juce::int64 pos = 0; pos + blockSize <= total && ! finish.load(); pos += blockSize)
        {
            head.time = pos;
            for (int ch = 0; ch < tapChannels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    tapBuffer.setSample(ch, i, tagged(tapBands[ch % 2], pos + i));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    dawBuffer.setSample(ch, i, tagged(dawBands[ch], pos + i));

            tap.processBlock(tapBuffer, midi);
            if (tapBuffer.getSample(0, blockSize - 1) != tagged(tapBands[0], pos + blockSize - 1))
                tapPassedThrough = false;
            main.processBlock(dawBuffer, midi);

            position = pos + blockSize;
            next += std::chrono::microseconds((juce::int64) (blockSize * 1.0e6 / rate));
            std::this_thread::sleep_until(next);
        }
        done = true;
    }

    juce::AudioPluginInstance& tap;
    MainProcessor& main;
    const juce::int64 total;
    TestPlayHead head;
    std::thread thread;
};

//==============================================================================
using pwtest::freeLocalPort;

void writeSettings()
{
    UserSettings settings;
    settings.setValue("delaySize", 2); // 340 ms
    settings.setValue("format", 2);    // FLAC, 24 bits, 48 kHz
    settings.setValue("rtdDelayMs", 40);
    settings.setValue("connDelayMs", 6);
}

RouteSlot companion(const juce::String& name, int chan)
{
    RouteSlot s;
    s.type = RouteSlot::twSource;
    s.twName = name;
    s.twChanIdx = chan;
    return s;
}

std::unique_ptr<juce::AudioPluginInstance> loadTapwell(juce::VST3PluginFormat& format)
{
    return pwtest::loadTapwell(format, rate, blockSize);
}

using pwtest::restoreTapwell;

// Everything the server received on one channel, decoded in order.
std::vector<float> decodedChannel(const pwtest::FakeAudioServer& server, int channel)
{
    FlacDecoder decoder(24);
    std::vector<float> all, unit;
    for (const auto& r : server.received(ClientAudio::msg_base::AUDIO))
    {
        const auto& a = r.message->audio();
        if (a.channel() != channel)
            continue;
        unit.clear();
        decoder.decode(a.data().data(), (int) a.data().size(), unit);
        all.insert(all.end(), unit.begin(), unit.end());
    }
    return all;
}

// What one received channel carried: for each stream index the timeline position
// (-1 silence), and the count of samples that belong to no band of that channel.
struct ChannelReading
{
    std::vector<juce::int64> positions;
    int foreign = 0;
    int firstForeign = -1;
    juce::int64 tagged = 0;
};

ChannelReading readChannel(const std::vector<float>& samples, const Band& band)
{
    ChannelReading r;
    r.positions.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        auto t = positionIn(band, samples[i]);
        if (t == -2)
        {
            if (r.foreign++ == 0)
                r.firstForeign = (int) i;
            t = -1;
        }
        r.positions[i] = t;
        r.tagged += t >= 0 ? 1 : 0;
    }
    return r;
}

// The stream indexes where the offset between timeline position and stream index
// changes: the server plays a channel index by index, so within one run of constant
// offset the channel is continuous, and two channels are in step where their offsets
// agree.
std::map<juce::int64, juce::int64> offsetsOf(const ChannelReading& r)
{
    std::map<juce::int64, juce::int64> offsets; // offset -> samples carrying it
    for (size_t i = 0; i < r.positions.size(); ++i)
        if (r.positions[i] >= 0)
            ++offsets[r.positions[i] - (juce::int64) i];
    return offsets;
}

juce::String describe(const std::map<juce::int64, juce::int64>& offsets)
{
    juce::String s;
    for (const auto& [offset, count] : offsets)
        s << offset << " x " << count << "; ";
    return s;
}

//==============================================================================
struct HostilePeers
{
    explicit HostilePeers(int listenPort) : port(listenPort) {}

    // One frame built by hand; with headerOnly, the payload never follows.
    static bool sendFrame(pwtest::FakeCompanionClient& c, const void* payload, juce::uint32 size,
                          juce::uint32 magic = pwtest::peerFrameMagic, bool headerOnly = false)
    {
        std::vector<juce::uint8> bytes(8 + (headerOnly ? 0 : size));
        for (int i = 0; i < 4; ++i)
        {
            bytes[(size_t) i] = (juce::uint8) (magic >> (8 * i));
            bytes[(size_t) (4 + i)] = (juce::uint8) (size >> (8 * i));
        }
        if (size > 0 && ! headerOnly)
            std::memcpy(bytes.data() + 8, payload, size);
        return c.sendRaw(bytes.data(), bytes.size());
    }

    std::unique_ptr<pwtest::FakeCompanionClient> connect()
    {
        auto c = std::make_unique<pwtest::FakeCompanionClient>();
        EXPECT_TRUE(c->connect(port, "127.0.0.1", 5000));
        return c;
    }

    // Broken framing: each of these must end its own connection and nothing else.
    void breakFraming()
    {
        const std::vector<juce::uint8> junk(4096, 0xFF);
        struct Case
        {
            const char* what;
            std::function<bool(pwtest::FakeCompanionClient&)> send;
        };
        const Case cases[] = {
            { "garbage without framing", [&](auto& c) { return c.sendRaw(junk.data(), junk.size()); } },
            { "wrong magic", [&](auto& c) { return sendFrame(c, junk.data(), 64, 0x12345678u); } },
            { "oversize header",
              [&](auto& c) {
                  return sendFrame(c, nullptr, (juce::uint32) FramedConnection::maxPayloadBytes + 1,
                                   pwtest::peerFrameMagic, true);
              } },
        };
        for (const auto& k : cases)
        {
            SCOPED_TRACE(k.what);
            auto c = connect();
            ASSERT_TRUE(k.send(*c));
            EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! c->isConnected(); }, 20000));
        }
    }

    // A registered peer that takes the same name, then sends what no companion may:
    // channels outside its registration, wild positions, an oversized batch and
    // unparsable payloads. Its samples sit outside every band the server may carry.
    void misbehaveRegistered(const juce::String& tapName, juce::int64 now, juce::String& nameGiven)
    {
        auto c = connect();
        ASSERT_TRUE(c->sendRegister(tapName, 1, rate));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return c->waitForRegistration(1, 0); }, 20000));
        nameGiven = c->registeredName();

        std::vector<float> loud((size_t) blockSize, 0.9f);
        for (const int chan : { -1, 1, 2, 15, 16, 99, 1 << 30 })
            EXPECT_TRUE(c->sendAudio(chan, loud.data(), blockSize, now)) << chan;
        for (const juce::int64 at : { (juce::int64) -1, std::numeric_limits<juce::int64>::min(),
                                      std::numeric_limits<juce::int64>::max() - 10,
                                      (juce::int64) AudioSourceMgr::maxPosition })
            EXPECT_TRUE(c->sendAudio(0, loud.data(), blockSize, at)) << at;

        std::vector<float> huge((size_t) AudioSourceMgr::maxBatchSamples + 1, 0.9f);
        c->sendAudio(0, huge.data(), (int) huge.size(), now); // may be refused with the link

        const std::vector<juce::uint8> junk(256, 0xA5);
        if (c->isConnected())
            sendFrame(*c, junk.data(), (juce::uint32) junk.size());
        c->disconnect();
    }

    // Many peers register at once and flood audio and registrations.
    void flood(const juce::String& tapName, juce::int64 now)
    {
        std::vector<std::unique_ptr<pwtest::FakeCompanionClient>> peers;
        for (int i = 0; i < 4; ++i)
            peers.push_back(connect());

        std::vector<std::thread> writers;
        for (size_t i = 0; i < peers.size(); ++i)
            writers.emplace_back([&, i] {
                auto& c = *peers[i];
                std::vector<float> loud((size_t) blockSize, 0.9f);
                c.sendRegister("Flood " + juce::String((int) i), 2, rate);
                for (int n = 0; n < 2000 && c.isConnected(); ++n)
                {
                    c.sendAudio(n % 2, loud.data(), blockSize, now + (juce::int64) n * blockSize);
                    if (n % 100 == 0)
                        c.sendRegister(tapName, 2, rate);
                }
            });
        // The listener answers registrations on its own threads; keep the message loop
        // turning for everyone else meanwhile.
        std::atomic<int> finished { 0 };
        std::thread joiner([&] {
            for (auto& w : writers)
                w.join();
            finished = 1;
        });
        pwtest::runLoopUntil([&] { return finished.load() == 1; }, 120000);
        joiner.join();
        for (auto& p : peers)
            p->disconnect();
    }

    const int port;
};
} // namespace

//==============================================================================
TEST(CompanionLink, TapwellStreamsThroughPatchwellToTheServerInStepWithTheDaw)
{
    const int companionPort = freeLocalPort();
    ASSERT_GT(companionPort, 0);
    setenv("PATCHWELL_COMPANION_PORT", juce::String(companionPort).toRawUTF8(), 1);
    writeSettings();

    pwtest::FakeAudioServer server;
    server.setGrant(pwtest::FakeAudioServer::demoUnits(), pwtest::FakeAudioServer::demoChains(),
                    pwtest::FakeAudioServer::demoServerName());
    ASSERT_TRUE(server.start());

    {
        MainProcessor patchwell;
        auto& session = patchwell.getSession();
        auto* sources = session.getAudioSourceMgr();
        ASSERT_NE(sources, nullptr);
        ASSERT_TRUE(sources->startListening());
        ASSERT_EQ(sources->getListeningPort(), companionPort);

        // The loaded Tapwell finds the listener through the same port setting. As a
        // host does before its message loop turns again: buses on, then prepared.
        juce::VST3PluginFormat format;
        auto tap = loadTapwell(format);
        ASSERT_NE(tap, nullptr);
        tap->enableAllBuses();
        tap->prepareToPlay(rate, blockSize);

        // Scanning the bundle made a short-lived instance of its own; the one that
        // stays registers two channels at the host rate.
        SourceInfo tapSource;
        ASSERT_TRUE(pwtest::runLoopUntil(
            [&] {
                const auto all = sources->getSources();
                if (all.size() != 1 || all[0].numChannels != 2 || all[0].sampleRate != rate)
                    return false;
                tapSource = all[0];
                return true;
            },
            20000));
        const auto tapName = tapSource.name;

        // DAW inputs 0 and 1 go to server channels 0 and 1 (the default), the
        // companion's two channels to 2 and 3. Routed before the stream reset, so the
        // session delays its own input to meet the companion audio.
        sources->setRoute(2, companion(tapName, 0));
        sources->setRoute(3, companion(tapName, 1));

        patchwell.prepareToPlay(rate, blockSize);
        ASSERT_EQ(session.getAlignmentDelay(), 2 * blockSize);
        ASSERT_EQ(session.getInputDelay(), 2 * blockSize);

        ASSERT_TRUE(session.connectToSocket("127.0.0.1", server.port(), 5000));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return session.connectionState.load() == 2; }, 20000));

        const double seconds = 9.0;
        Host host(*tap, patchwell, seconds);
        host.start();

        // Hostile peers while the track plays.
        ASSERT_TRUE(host.waitForPosition((juce::int64) (2.0 * rate), 30000));
        HostilePeers hostile(companionPort);
        hostile.breakFraming();
        juce::String hostileName;
        hostile.misbehaveRegistered(tapName, host.position.load(), hostileName);
        EXPECT_NE(hostileName, tapName);
        hostile.flood(tapName, host.position.load());

        // Only the real companion is left, on the connection it always had, and the
        // routing still names it.
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return sources->getSources().size() == 1; }, 20000));
        const auto left = sources->getSources();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].id, tapSource.id);
        EXPECT_EQ(left[0].name, tapName);
        EXPECT_EQ(sources->getRoute(2), companion(tapName, 0));
        EXPECT_EQ(sources->getRoute(3), companion(tapName, 1));

        ASSERT_TRUE(host.waitUntilDone(120000));
        EXPECT_TRUE(host.tapPassedThrough.load());
        EXPECT_EQ(session.connectionState.load(), 2);
        EXPECT_EQ(session.getStreamState(), (int) Session::streamStreaming);

        // Let the send side drain, then read what the server got.
        size_t lastCount = 0;
        int stableRounds = 0;
        pwtest::runLoopUntil(
            [&] {
                const auto n = server.received(ClientAudio::msg_base::AUDIO).size();
                stableRounds = n == lastCount ? stableRounds + 1 : 0;
                lastCount = n;
                return stableRounds >= 10;
            },
            30000);

        // On loopback the companion arrives within twice the block delay and the common
        // shift stays 0; a machine slow enough to make it shift moves the companion
        // channels by exactly that much.
        const auto shift = sources->getCommonShift();

        ChannelReading daw[2], tw[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            daw[ch] = readChannel(decodedChannel(server, ch), dawBands[ch]);
            tw[ch] = readChannel(decodedChannel(server, 2 + ch), tapBands[ch]);
        }

        // Nothing foreign on any channel: no hostile sample, no channel crossed over.
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ(daw[ch].foreign, 0) << "DAW channel " << ch << " from index " << daw[ch].firstForeign;
            EXPECT_EQ(tw[ch].foreign, 0) << "companion channel " << ch << " from index " << tw[ch].firstForeign;
        }

        // Each channel is one continuous run of the timeline (silence aside), and all
        // four run at the same offset: the companion's sample for timeline position t
        // reaches the server at the same stream index as the DAW's own sample for t.
        // Tolerance: none, 0 samples; values exact to the 24-bit step.
        const auto reference = offsetsOf(daw[0]);
        ASSERT_EQ(reference.size(), 1u) << describe(reference);
        const auto offset = reference.begin()->first;
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE(ch);
            const auto d = offsetsOf(daw[ch]);
            const auto t = offsetsOf(tw[ch]);
            ASSERT_EQ(d.size(), 1u) << describe(d);
            ASSERT_EQ(t.size(), 1u) << describe(t);
            EXPECT_EQ(d.begin()->first, offset);
            EXPECT_EQ(t.begin()->first, offset + shift);
        }

        // The companion kept streaming through the hostile traffic: from its first
        // sample to the end of what the server holds, almost nothing is silence. The
        // track played 9 s; the stream starts after the 340 ms of priming.
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE(ch);
            const auto& p = tw[ch].positions;
            size_t first = 0;
            while (first < p.size() && p[first] < 0)
                ++first;
            ASSERT_LT(first, p.size());
            const auto span = (juce::int64) (p.size() - first);
            EXPECT_GT(span, (juce::int64) (6.0 * rate));
            EXPECT_GE(tw[ch].tagged, span - (juce::int64) (0.05 * (double) span))
                << "silent samples inside the companion's stream";
            EXPECT_GT(daw[ch].tagged, (juce::int64) (6.0 * rate));
        }

        host.stop();
        tap->releaseResources();
    }
    unsetenv("PATCHWELL_COMPANION_PORT");
}

//==============================================================================
// A Tapwell may reach the listener before its host has switched its buses on or
// prepared it (it connects from its constructor), or the host may change the track's
// layout or rate while it is linked. The listener places only the channels a
// companion registered, so each prepare must leave the listener knowing the channels
// and rate the companion now sends.
TEST(CompanionLink, RegistrationFollowsTheLayoutAndRateOfEachPrepare)
{
    const int companionPort = freeLocalPort();
    ASSERT_GT(companionPort, 0);
    setenv("PATCHWELL_COMPANION_PORT", juce::String(companionPort).toRawUTF8(), 1);

    AudioSourceMgr sources;
    ASSERT_TRUE(sources.startListening());
    ASSERT_EQ(sources.getListeningPort(), companionPort);

    juce::VST3PluginFormat format;
    auto tap = loadTapwell(format);
    ASSERT_NE(tap, nullptr);

    // Linked and registered while the buses are still off (scanning the bundle made
    // a short-lived instance of its own, which leaves again).
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return sources.getSources().size() == 1; }, 20000));
    const auto tapName = sources.getSources()[0].name;
    sources.setRoute(0, companion(tapName, 0));
    sources.setRoute(1, companion(tapName, 1));
    auto registered = [&](int channels, double sampleRate) {
        const auto all = sources.getSources();
        return all.size() == 1 && all[0].name == tapName && all[0].numChannels == channels
               && all[0].sampleRate == sampleRate;
    };

    struct Case
    {
        const char* what;
        juce::AudioChannelSet input;
        double sampleRate;
        int channels;
    };
    const Case cases[] = {
        { "buses switched on after the link came up", juce::AudioChannelSet::stereo(), 48000.0, 2 },
        { "the host changes the rate", juce::AudioChannelSet::stereo(), 44100.0, 2 },
        { "the track turns mono", juce::AudioChannelSet::mono(), 44100.0, 1 },
    };

    juce::int64 pos = 0;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        tap->releaseResources();
        auto layout = tap->getBusesLayout();
        layout.inputBuses.getReference(0) = k.input;
        layout.outputBuses.getReference(0) = k.input;
        ASSERT_TRUE(tap->setBusesLayout(layout));
        tap->prepareToPlay(k.sampleRate, blockSize);
        ASSERT_EQ(tap->getTotalNumInputChannels(), k.channels);

        EXPECT_TRUE(pwtest::runLoopUntil([&] { return registered(k.channels, k.sampleRate); }, 10000));

        // Every channel it sends lands in its slot's ring.
        TestPlayHead head;
        tap->setPlayHead(&head);
        juce::AudioBuffer<float> buffer(juce::jmax(tap->getTotalNumInputChannels(), tap->getTotalNumOutputChannels()),
                                        blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < 8; ++b, pos += blockSize)
        {
            head.time = pos;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample(ch, i, tagged(tapBands[ch % 2], pos + i));
            tap->processBlock(buffer, midi);
        }
        for (int ch = 0; ch < k.channels; ++ch)
            EXPECT_TRUE(pwtest::runLoopUntil([&] { return sources.getRing(ch).newestEnd() == pos; }, 10000))
                << "channel " << ch << " ends at " << (juce::int64) sources.getRing(ch).newestEnd();
        tap->setPlayHead(nullptr);
    }

    tap.reset();
    sources.shutdown();
    unsetenv("PATCHWELL_COMPANION_PORT");
}

//==============================================================================
// A host restores a project: Patchwell's routing names the companion as it was saved,
// and Tapwell's state brings the same name back, but Tapwell may already be linked
// under its default name by then. The listener must learn the restored name and mono
// option, or the saved routes find nothing and the companion's audio goes nowhere.
TEST(CompanionLink, RestoredNameAndMonoReachTheListenerWhileLinked)
{
    const int companionPort = freeLocalPort();
    ASSERT_GT(companionPort, 0);
    setenv("PATCHWELL_COMPANION_PORT", juce::String(companionPort).toRawUTF8(), 1);

    struct Case
    {
        const char* what;
        const char* name;
        bool mono;
        int channels;
    };
    const Case cases[] = {
        { "a saved name", "Room Mic", false, 2 },
        { "a saved name and mono", "Room Mic", true, 1 },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        AudioSourceMgr sources;
        ASSERT_TRUE(sources.startListening());
        sources.setRoute(0, companion(k.name, 0));

        juce::VST3PluginFormat format;
        auto tap = loadTapwell(format);
        ASSERT_NE(tap, nullptr);
        tap->enableAllBuses();
        tap->prepareToPlay(rate, blockSize);
        ASSERT_TRUE(pwtest::runLoopUntil(
            [&] {
                const auto all = sources.getSources();
                return all.size() == 1 && all[0].numChannels == 2 && all[0].name != k.name;
            },
            20000));

        restoreTapwell(*tap, k.name, k.mono);
        EXPECT_TRUE(pwtest::runLoopUntil(
            [&] {
                const auto all = sources.getSources();
                return all.size() == 1 && all[0].name == k.name && all[0].numChannels == k.channels;
            },
            10000));

        // The saved route now carries the companion's audio.
        TestPlayHead head;
        tap->setPlayHead(&head);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < 8; ++b)
        {
            head.time = (juce::int64) b * blockSize;
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(0, i, tagged(tapBands[0], (juce::int64) b * blockSize + i));
            tap->processBlock(buffer, midi);
        }
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return sources.getRing(0).newestEnd() == 8 * blockSize; }, 10000));
        tap->setPlayHead(nullptr);

        // And Tapwell keeps the restored name for the next save.
        juce::MemoryBlock saved;
        tap->getStateInformation(saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        ASSERT_NE(xml, nullptr);
        juce::MemoryBlock inner;
        ASSERT_TRUE(inner.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText()));
        EXPECT_TRUE(inner.toString().contains("name=\"" + juce::String(k.name) + "\"")) << inner.toString();

        tap.reset();
        sources.shutdown();
    }
    unsetenv("PATCHWELL_COMPANION_PORT");
}
