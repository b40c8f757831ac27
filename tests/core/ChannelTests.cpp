// The stream channels: the send channel's rings, conversion and encoding, the routing
// of its AUDIO messages over a real link, the receive channel's decoding, in-band
// records and drop debt, the dry delay line, and the audio thread's allocation-free
// paths. The producer/consumer test is also the one to run under ThreadSanitizer.
#include "LogCapture.h"
#include "AudioSourceMgr.h"
#include "ClientToServer.h"
#include "FakeAudioServer.h"
#include "FramedConnection.h"
#include "Sender.h"
#include "ServerToClient.h"
#include "ThreadWakes.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <thread>
#include <vector>

// Counts heap allocations made by this thread while counting is on.
#include "AllocationCounter.h"
using pwtest::allocationCount;
using pwtest::countingAllocations;
using pwtest::largestAllocation;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Samples on the 24-bit grid, so a lossless 24-bit stream gives them back exactly.
std::vector<float> grid24Noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-(1 << 22), (1 << 22));
    std::vector<float> v((size_t) n);
    for (auto& s : v)
        s = (float) dist(rng) / (float) (1 << 23);
    return v;
}

std::vector<float> sine(int n, double freq, double rate, double amplitude = 0.5)
{
    std::vector<float> v((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amplitude * std::sin(2.0 * pi * freq * i / rate));
    return v;
}

std::vector<float> decodeAll(BaseDecoder& decoder, const PacketList& packets)
{
    std::vector<float> all;
    for (const auto& p : packets)
    {
        std::vector<float> out;
        decoder.decode(p->data(), (int) p->size(), out);
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// Pushes the signal through a send channel in host blocks and collects every packet.
PacketList sendThrough(ClientToServerChan& chan, const std::vector<float>& signal, int block = 512)
{
    PacketList packets;
    for (size_t pos = 0; pos < signal.size(); pos += (size_t) block)
    {
        const int n = (int) std::min((size_t) block, signal.size() - pos);
        EXPECT_EQ(n, chan.pushSamples(signal.data() + pos, n));
        chan.retrieve(packets);
    }
    while (chan.waitingSamples() > ClientToServerChan::takeThreshold)
        chan.retrieve(packets);
    return packets;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(2);
    }
    return true;
}

using QuietLog = pwtest::LogCapture;

// ----------------------------------------------------------------------------
// Send channel

TEST(SendChannel, FlacAtTheStreamRateDecodesBitExact)
{
    QuietLog log;
    const auto input = grid24Noise(48000, 7);
    for (int block : { 64, 512, 1000 })
    {
        ClientToServerChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
        const auto packets = sendThrough(chan, input, block);
        ASSERT_FALSE(packets.empty());

        Codec codec(48000.0, Codec::flac, 24, 0);
        const auto output = decodeAll(*codec.decoder, packets);
        // Whatever is still inside the encoder (a partial frame) or the ring is missing.
        ASSERT_GT(output.size(), input.size() - 2000) << "block " << block;
        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ(input[i], output[i]) << "sample " << i << ", block " << block;
    }
}

TEST(SendChannel, ResampledFromHostRateMatchesTheIdealSignalAtTheTransmitRate)
{
    QuietLog log;
    ClientToServerChan chan(44100.0, 48000.0, Codec::flac, 24, 0);
    const auto input = sine(44100, 1000.0, 44100.0);
    const auto packets = sendThrough(chan, input);

    Codec codec(48000.0, Codec::flac, 24, 0);
    const auto output = decodeAll(*codec.decoder, packets);
    ASSERT_GT(output.size(), 46000u);

    // The primed converter puts output sample 0 at input time 0: compare with the same
    // sine sampled at 48000 Hz, past the filter's start-up.
    const auto ideal = sine((int) output.size(), 1000.0, 48000.0);
    double worst = 0.0;
    for (size_t i = 200; i < output.size(); ++i)
        worst = std::max(worst, (double) std::abs(output[i] - ideal[i]));
    EXPECT_LT(worst, 1.0e-3);
}

TEST(SendChannel, OpusStreamCarriesTheSignal)
{
    QuietLog log;
    ClientToServerChan chan(48000.0, 48000.0, Codec::opus, 16, 256000);
    const auto input = sine(48000, 440.0, 48000.0);
    const auto packets = sendThrough(chan, input);
    ASSERT_FALSE(packets.empty());

    Codec codec(48000.0, Codec::opus, 16, 256000);
    const auto output = decodeAll(*codec.decoder, packets);
    ASSERT_GT(output.size(), 40000u);

    // Lossy, but aligned with the input and close to it.
    double err = 0.0, energy = 0.0;
    for (size_t i = 2000; i < output.size(); ++i)
    {
        err += std::pow(output[i] - input[i], 2.0);
        energy += std::pow(input[i], 2.0);
    }
    EXPECT_LT(err / energy, 0.01);
}

TEST(SendChannel, TakesOnlyAboveTheThresholdAndAtMostOneScratchPerPass)
{
    QuietLog log;
    struct Case
    {
        int waiting;
        std::vector<int> takes;   // samples taken by successive passes
    };
    const Case cases[] = {
        { 512, { 0 } },
        { 513, { 513, 0 } },
        { 20000, { 16384, 3616, 0 } },
        { 16384 + 400, { 16384, 0 } },   // a remainder of 400 waits for more
    };

    for (const auto& c : cases)
    {
        ClientToServerChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
        const auto input = grid24Noise(c.waiting, 3);
        ASSERT_EQ(c.waiting, chan.pushSamples(input.data(), c.waiting));
        for (size_t pass = 0; pass < c.takes.size(); ++pass)
        {
            PacketList packets;
            EXPECT_EQ(c.takes[pass], chan.retrieve(packets)) << c.waiting << " waiting, pass " << pass;
        }
    }
    // The first pass of every channel comes long after the previous one (there was none).
    EXPECT_GE(log.countStartingWith(" C->S, retrieve delayed, period: "), (int) std::size(cases));
}

TEST(SendChannel, RingHoldsTenSecondsAndRefusesBeyond)
{
    QuietLog log;
    ClientToServerChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
    std::vector<float> block(100000, 0.0f);
    int total = 0;
    for (int i = 0; i < 5; ++i)
        total += chan.pushSamples(block.data(), (int) block.size());
    EXPECT_EQ(ClientToServerChan::ringSamples, total);
    EXPECT_EQ(0, chan.pushSamples(block.data(), 1));
}

TEST(SendChannel, ResampleRequestAndLowHostRatesFitTheScratch)
{
    EXPECT_EQ(17835, ClientToServerChan::outputSamplesFor(44100.0, 48000.0, 16384));

    // 8000 Hz into 48000 Hz needs six times the input: a whole take still converts.
    QuietLog log;
    ClientToServerChan chan(8000.0, 48000.0, Codec::opus, 16, 128000);
    const auto input = sine(16384, 300.0, 8000.0);
    ASSERT_EQ(16384, chan.pushSamples(input.data(), 16384));
    PacketList packets;
    EXPECT_EQ(16384, chan.retrieve(packets));
    // About 98304 samples at 48000 Hz: 102 whole 960-sample packets.
    EXPECT_GE(packets.size(), 100u);
}

TEST(QueueLevels, AverageTruncatesEveryStepAndTheRingWraps)
{
    struct Case
    {
        std::vector<double> writes;
        double average, last;
        int index;
    };
    const Case cases[] = {
        { {}, 0.0, 0.0, 0 },
        { std::vector<double>(40, 10.7), 10.0, 10.7, 0 },    // each step drops the .7
        { std::vector<double>(40, 0.9), 0.0, 0.9, 0 },       // never reaches 1
        { { 79.0 }, 1.0, 79.0, 1 },                          // 79 / 40, remainder dropped
        { { -30.5, -50.0 }, -2.0, -50.0, 2 },                // toward zero: -30, -80, then -80 / 40
    };
    for (const auto& c : cases)
    {
        QueueHistory h;
        for (double v : c.writes)
            h.write(v);
        EXPECT_EQ(c.average, h.average());
        EXPECT_EQ(c.last, h.getLast());
        EXPECT_EQ(c.index, h.getIndex());
    }

    // The 41st value replaces the first.
    QueueHistory h;
    h.write(4000.0);
    for (int i = 0; i < 40; ++i)
        h.write(0.0);
    EXPECT_EQ(0.0, h.average());
    EXPECT_EQ(1, h.getIndex());
}

// ----------------------------------------------------------------------------
// The CTS object: push, routing and the thread

TEST(ClientToServerPush, EmptyBlocksAreSkippedAndFullRingsRefuse)
{
    QuietLog log;
    ClientToServer cts;
    cts.configure({}, nullptr, 2, 48000.0, 48000.0, Codec::flac, 24, 0);

    juce::AudioBuffer<float> empty(2, 0);
    EXPECT_TRUE(cts.push(empty));

    juce::AudioBuffer<float> big(2, 100000);
    big.clear();
    int accepted = 0;
    while (cts.push(big) && accepted < 10)
        ++accepted;
    EXPECT_EQ(5, accepted);   // the fifth block only partly fits (still true), the sixth not at all
    EXPECT_FALSE(cts.push(big));

    // A block with more channels than the session configured pushes what it has.
    juce::AudioBuffer<float> wide(4, 16);
    cts.configure({}, nullptr, 2, 48000.0, 48000.0, Codec::flac, 24, 0);
    EXPECT_TRUE(cts.push(wide));
}

TEST(ChannelConfiguration, CodecErrorsPropagateAndLeaveNoChannels)
{
    QuietLog log;
    ClientToServer cts;
    cts.configure({}, nullptr, 2, 48000.0, 48000.0, Codec::flac, 24, 0);
    EXPECT_THROW(cts.configure({}, nullptr, 2, 48000.0, 48000.0, 7, 24, 0), std::runtime_error);
    EXPECT_EQ(0, cts.getNumChannels());
    juce::AudioBuffer<float> block(2, 64);
    block.clear();
    EXPECT_TRUE(cts.push(block));   // nothing to push into, nothing refused

    ServerToClient stc;
    stc.configure(2, 48000.0, 48000.0, Codec::flac, 24, 0);
    EXPECT_THROW(stc.configure(2, 48000.0, 48000.0, Codec::flac, 20, 0), std::runtime_error);
    EXPECT_EQ(0, stc.getNumChannels());
    EXPECT_EQ(nullptr, stc.getChannel(0));
}

// The client end of the server link.
class TestLink : public FramedConnection
{
public:
    TestLink() : FramedConnection(false) {}
    ~TestLink() override { disconnect(); }

protected:
    void connectionMade() override {}
    void connectionLost() override {}
    void messageReceived(const juce::MemoryBlock&) override {}
};

class LinkedChannels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.setEchoAudio(false);
        ASSERT_TRUE(server.start(0));
        ASSERT_TRUE(link.connectToSocket("127.0.0.1", server.port(), 5000));
        ASSERT_TRUE(server.waitForConnections(1, 10000));
        sender = std::make_shared<Sender>(link);
        sender->setConnected(true);
        ASSERT_TRUE(sender->startThread());
    }

    void TearDown() override
    {
        if (sender != nullptr)
        {
            sender->setConnected(false);
            sender->stop();
        }
    }

    // Every AUDIO message received so far, by server channel.
    std::map<int, std::vector<std::string>> audioByChannel()
    {
        std::map<int, std::vector<std::string>> out;
        for (auto& r : server.received(ClientAudio::msg_base::AUDIO))
            out[r.message->audio().channel()].push_back(r.message->audio().data());
        return out;
    }

    QuietLog log;
    pwtest::FakeAudioServer server;
    TestLink link;
    std::shared_ptr<Sender> sender;
};

TEST_F(LinkedChannels, RoutingPicksTheServerChannelAndPayloadsDecode)
{
    AudioSourceMgr routing;
    routing.setDefaultRouting(0);
    RouteSlot slot;
    slot.type = RouteSlot::dawInput;
    slot.dawIdx = 0;
    routing.setRoute(3, slot);   // DAW 0 -> server 3; DAW 1 is routed nowhere

    ClientToServer cts;
    cts.configure(sender, &routing, 2, 48000.0, 48000.0, Codec::flac, 24, 0);

    const auto left = grid24Noise(9600, 11);
    const auto right = grid24Noise(9600, 12);
    for (int pos = 0; pos < 9600; pos += 480)
    {
        const float* chans[] = { left.data() + pos, right.data() + pos };
        ASSERT_TRUE(cts.push(chans, 2, 480));
        cts.process();
    }

    ASSERT_TRUE(server.waitFor([](const std::vector<pwtest::ReceivedMessage>& all) {
        int n = 0;
        for (auto& r : all)
            n += r.id() == ClientAudio::msg_base::AUDIO ? 1 : 0;
        return n >= 16;
    }, 20000));
    juce::Thread::sleep(100);

    const auto byChannel = audioByChannel();
    ASSERT_EQ(1u, byChannel.size());
    ASSERT_EQ(1u, byChannel.count(3));

    for (auto& r : server.received(ClientAudio::msg_base::AUDIO))
    {
        const auto& audio = r.message->audio();
        EXPECT_FALSE(audio.flag_1());
        EXPECT_EQ(0, audio.values_4_size());
    }

    Codec codec(48000.0, Codec::flac, 24, 0);
    std::vector<float> decoded;
    for (auto& bytes : byChannel.at(3))
    {
        std::vector<float> out;
        codec.decoder->decode(bytes.data(), (int) bytes.size(), out);
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    ASSERT_GT(decoded.size(), 8000u);
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(left[i], decoded[i]) << i;
}

TEST_F(LinkedChannels, TheThreadSendsEveryChannelToItsOwnNumberWithoutRouting)
{
    ClientToServer cts;
    cts.configure(sender, nullptr, 2, 44100.0, 48000.0, Codec::opus, 16, 256000);
    ASSERT_TRUE(cts.startThread());

    juce::AudioBuffer<float> block(2, 441);
    for (int b = 0; b < 100; ++b)   // one second
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 441; ++i)
                block.setSample(c, i, (float) (0.3 * std::sin(2.0 * pi * (c + 1) * 220.0 * (b * 441 + i) / 44100.0)));
        ASSERT_TRUE(cts.push(block));
    }

    // One second at 48000 Hz is 50 packets per channel, less what waits below the threshold.
    ASSERT_TRUE(waitUntil([&] {
        const auto m = audioByChannel();
        return m.size() == 2 && m.begin()->second.size() >= 45 && m.rbegin()->second.size() >= 45;
    }));
    EXPECT_EQ(2u, audioByChannel().size());
    EXPECT_EQ(2, log.countStartingWith(" C->S, client: 44100, transmit: 48000"));
}

// Host blocks of 64 samples: "CTS" runs once a pass takes something (more than 512
// samples wait), not for every block, and every frame the takes complete reaches the
// server unchanged.
TEST_F(LinkedChannels, SmallBlocksWakeTheThreadPerBatchNotPerBlock)
{
    ClientToServer cts;
    cts.configure(sender, nullptr, 1, 48000.0, 48000.0, Codec::flac, 24, 0);
    ASSERT_TRUE(cts.startThread());
    juce::Thread::sleep(50); // let the thread go to sleep
    const long before = pwtest::voluntarySwitchesOf("CTS");
    ASSERT_GE(before, 0);

    const int n = 64, blocks = 300;
    const auto input = grid24Noise(n * blocks, 5);
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < blocks; ++b)
    {
        const float* chans[] = { input.data() + b * n };
        ASSERT_TRUE(cts.push(chans, 1, n));
        // A host's pace (64 samples at 48 kHz), so that a wake per block would show.
        next += std::chrono::microseconds(1333);
        std::this_thread::sleep_until(next);
    }

    // Every take starts above 512 waiting samples; what is left below that stays.
    const int taken = n * blocks - 512;
    const int frames = (taken - 1) / 540;
    ASSERT_TRUE(waitUntil([&] { return server.count(ClientAudio::msg_base::AUDIO) >= frames; }));
    const long wakes = pwtest::voluntarySwitchesOf("CTS") - before;
    // About one wake per batch (the thread wakes itself when a batch is due); a wake per
    // block would be 300.
    EXPECT_LE(wakes, blocks / 4) << "one per batch would be " << n * blocks / 513;

    Codec codec(48000.0, Codec::flac, 24, 0);
    std::vector<float> decoded;
    const auto byChannel = audioByChannel();
    for (auto& bytes : byChannel.at(0))
    {
        std::vector<float> out;
        codec.decoder->decode(bytes.data(), (int) bytes.size(), out);
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    ASSERT_GE(decoded.size(), (size_t) frames * 540);
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_EQ(input[i], decoded[i]) << i;
}

TEST_F(LinkedChannels, WithoutSenderTheRingsDrainButNothingIsSent)
{
    ClientToServer cts;
    cts.configure({}, nullptr, 1, 48000.0, 48000.0, Codec::flac, 24, 0);
    ASSERT_TRUE(cts.startThread());
    juce::AudioBuffer<float> block(1, 480000);
    block.clear();
    ASSERT_TRUE(cts.push(block));
    // The thread keeps taking from the full ring, so it accepts samples again.
    ASSERT_TRUE(waitUntil([&] { return cts.push(block); }));
    juce::Thread::sleep(100);
    EXPECT_EQ(0, server.count(ClientAudio::msg_base::AUDIO));
}

// ----------------------------------------------------------------------------
// Receive channel

struct MeterLog : MeterSink
{
    struct Entry
    {
        int id, index;
        float value;
        int samplesBefore;   // output samples read before the reading was applied
    };
    void setMeter(int id, int index, float value) noexcept override { entries.push_back({ id, index, value, readSoFar }); }
    std::vector<Entry> entries;
    int readSoFar = 0;
};

std::vector<float> readSome(ServerToClientChan& chan, int n, AudioLinkTable& links, MeterLog& meters,
                            bool* underflow = nullptr)
{
    std::vector<float> out((size_t) n, 99.0f);
    const bool u = chan.read(out.data(), n, links, &meters);
    meters.readSoFar += n;
    if (underflow != nullptr)
        *underflow = u;
    return out;
}

TEST(ReceiveChannel, AudioPayloadsDecodeIntoTheRing)
{
    QuietLog log;
    const auto input = grid24Noise(4800, 21);
    Codec sendCodec(48000.0, Codec::flac, 24, 0);
    PacketList packets;
    sendCodec.encoder->encode(input.data(), (int) input.size(), packets);
    ASSERT_FALSE(packets.empty());

    ServerToClient stc;
    stc.configure(2, 48000.0, 48000.0, Codec::flac, 24, 0);
    for (auto& p : packets)
        ASSERT_TRUE(stc.receive(1, p->data(), (int) p->size()));
    EXPECT_FALSE(stc.receive(2, packets[0]->data(), (int) packets[0]->size()));   // no such channel

    std::vector<double> fills;
    AudioLinkTable links;
    MeterLog meters;
    const int available = 540 * (int) packets.size();
    auto out = readSome(*stc.getChannel(1), available - 4, links, meters);
    for (int i = 0; i < available - 4; ++i)
        ASSERT_EQ(input[(size_t) i], out[(size_t) i]) << i;

    stc.collectFill(fills);
    ASSERT_EQ(2u, fills.size());
    EXPECT_FLOAT_EQ((float) ((available) * 1000.0 / 48000.0), (float) fills[1]);
    EXPECT_EQ(0.0, fills[0]);

    // Garbage decodes to nothing and leaves the ring as it was.
    const char junk[] = "not a frame at all";
    stc.receive(1, junk, (int) sizeof(junk));
    bool underflow = false;
    readSome(*stc.getChannel(1), 1, links, meters, &underflow);
    EXPECT_TRUE(underflow);   // only the 4 kept entries remain
}

TEST(ReceiveChannel, ResampledPacketsStayWithinTheRequestedLength)
{
    QuietLog log;
    ServerToClientChan chan(44100.0, 48000.0, Codec::opus, 16, 256000);
    Codec sendCodec(48000.0, Codec::opus, 16, 256000);
    const auto input = sine(960 * 20, 440.0, 48000.0);
    PacketList packets;
    sendCodec.encoder->encode(input.data(), (int) input.size(), packets);
    ASSERT_EQ(20u, packets.size());

    const int limit = (int) std::ceil(44100.0 / 48000.0 * 960.0) + 2;
    ASSERT_EQ(884, limit);

    AudioLinkTable links;
    MeterLog meters;
    std::vector<float> out(4000);
    int total = 0;
    for (auto& p : packets)
    {
        chan.receive(p->data(), (int) p->size());
        // The fill that a read notes is what waits before it; the read leaves 4 entries.
        chan.read(out.data(), (int) out.size(), links, &meters);
        const int added = (int) std::lround(chan.getFillMs() * 44100.0 / 1000.0) - 4;
        EXPECT_LE(added, limit);
        total += added;
        chan.addDropDebt(-chan.getDropDebt());   // the silence read here is not owed
    }
    // 20 packets of 960 at 48000 Hz are 17640 samples at 44100 Hz, less the pre-skip.
    EXPECT_GT(total, 17640 - 400);
    EXPECT_LE(total, 17640 + 4);
}

TEST(ReceiveChannel, InBandMeterReadingsApplyWhenTheirAudioIsReached)
{
    QuietLog log;
    ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
    std::vector<float> first(100, 0.25f), second(100, -0.5f);

    chan.write(first.data(), 100);
    EXPECT_TRUE(chan.queueMeter(7, 2, 0.75));
    EXPECT_TRUE(chan.queueMeter(200, 0, 1.0));    // "no unit": taken and ignored
    EXPECT_FALSE(chan.queueMeter(-3, 0, 1.0));    // would read back as a sample
    EXPECT_FALSE(chan.queueMeter(10000, 0, 1.0)); // would read back as a link record
    chan.write(second.data(), 100);

    AudioLinkTable links;
    MeterLog meters;
    auto out = readSome(chan, 100, links, meters);
    EXPECT_EQ(std::vector<float>(100, 0.25f), out);
    EXPECT_TRUE(meters.entries.empty());

    out = readSome(chan, 50, links, meters);
    EXPECT_EQ(std::vector<float>(50, -0.5f), out);
    ASSERT_EQ(1u, meters.entries.size());
    EXPECT_EQ(7, meters.entries[0].id);
    EXPECT_EQ(2, meters.entries[0].index);
    EXPECT_FLOAT_EQ(0.75f, meters.entries[0].value);
    EXPECT_EQ(100, meters.entries[0].samplesBefore);
}

TEST(ReceiveChannel, LinkRecordsKeepFourRecordPeakAndClipHistories)
{
    QuietLog log;
    ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
    AudioLinkTable links;
    MeterLog meters;
    std::vector<float> gap(10, 0.0f);

    struct Step
    {
        float peak;
        bool clip;
        float expectPeak;
        bool expectClip;
    };
    const Step steps[] = {
        { 0.5f, true, 0.5f, true },
        { 0.1f, false, 0.5f, true },
        { 0.2f, false, 0.5f, true },
        { 0.3f, false, 0.5f, true },
        { 0.4f, false, 0.4f, false },   // 0.5 and its clip have left the four-record history
    };

    EXPECT_FALSE(links.has(3));
    EXPECT_EQ(0.0f, links.get(3).level_left);
    int n = 0;
    for (const auto& s : steps)
    {
        ClientAudio::msg_audio_link_ind ind;
        ind.set_position(3);
        ind.set_level_left(0.1f * (float) ++n);
        ind.set_peak_left(s.peak);
        ind.set_clip_left(s.clip);
        ind.set_balance_state(ClientAudio::msg_audio_link_ind::BALANCE_DONE);
        ind.set_balance_id(40 + n);
        ASSERT_TRUE(chan.queueLinkState(ServerToClientChan::makeLinkRecord(ind)));
        chan.write(gap.data(), 10);
        readSome(chan, 10, links, meters);   // the record and what came before it

        const auto state = links.get(3);
        EXPECT_FLOAT_EQ(s.expectPeak, state.peakLeft) << "record " << n;
        EXPECT_EQ(s.expectClip, state.clipLeft) << "record " << n;
        EXPECT_FLOAT_EQ(0.1f * (float) n, state.level_left);
        EXPECT_EQ(40 + n, state.balance_id);
        EXPECT_EQ((int) ClientAudio::msg_audio_link_ind::BALANCE_DONE, state.balance_state);
    }
    EXPECT_TRUE(links.has(3));
    EXPECT_FALSE(links.has(2));

    // A negative position would misread as a meter record: refused.
    auto bad = ServerToClientChan::makeLinkRecord(ClientAudio::msg_audio_link_ind());
    bad[0] = ServerToClientChan::linkBase - 1.0;
    EXPECT_FALSE(chan.queueLinkState(bad));
}

TEST(ReceiveChannel, RecordsGoInWholeOrNotAtAll)
{
    QuietLog log;
    ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
    std::vector<float> fill(ServerToClientChan::ringEntries - 10, 0.125f);
    chan.write(fill.data(), (int) fill.size());

    EXPECT_FALSE(chan.queueLinkState(ServerToClientChan::makeLinkRecord(ClientAudio::msg_audio_link_ind())));
    EXPECT_TRUE(chan.queueMeter(5, 0, 0.5));     // 3 of the 10 free
    EXPECT_TRUE(chan.queueMeter(5, 1, 0.5));     // 6
    EXPECT_TRUE(chan.queueMeter(5, 2, 0.5));     // 9
    EXPECT_FALSE(chan.queueMeter(5, 3, 0.5));    // 1 free: refused whole
    std::vector<float> tail(5, -0.25f);
    chan.write(tail.data(), 5);                  // one of these fits

    AudioLinkTable links;
    MeterLog meters;
    auto out = readSome(chan, (int) fill.size(), links, meters);
    EXPECT_EQ(fill, out);
    // Everything after the audio is still aligned: three readings, then the sample.
    std::vector<float> last(1);
    chan.write(tail.data(), 4);   // lets the reader past the kept entries
    chan.read(last.data(), 1, links, &meters);
    ASSERT_EQ(3u, meters.entries.size());
    EXPECT_EQ(2, meters.entries[2].index);
    EXPECT_EQ(-0.25f, last[0]);
}

TEST(ReceiveChannel, DropDebtKeepsTheDelayConstant)
{
    QuietLog log;
    ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
    AudioLinkTable links;
    MeterLog meters;

    // Four entries are kept back: a block from a 4-sample ring is all silence.
    std::vector<float> four(4, 0.5f);
    chan.write(four.data(), 4);
    bool underflow = false;
    auto out = readSome(chan, 256, links, meters, &underflow);
    EXPECT_TRUE(underflow);
    EXPECT_EQ(std::vector<float>(256, 0.0f), out);
    EXPECT_EQ(256, chan.getDropDebt());

    // Debt 300 against a 960-sample packet: the first 300 were due while the ring ran
    // dry and go, the last 660 stay where they belong; the debt is paid. The first of
    // them blend from the discarded side (a crossfade), the rest are exact.
    chan.addDropDebt(300 - 256);
    std::vector<float> packet(960);
    for (int i = 0; i < 960; ++i)
        packet[(size_t) i] = (float) i / 1000.0f;
    chan.write(packet.data(), 960);
    EXPECT_EQ(0, chan.getDropDebt());

    const int fade = FadeRamp(48000.0).length();
    ASSERT_EQ(240, fade);
    out = readSome(chan, 660, links, meters, &underflow);
    EXPECT_FALSE(underflow);
    EXPECT_NEAR(664.0 * 1000.0 / 48000.0, chan.getFillMs(), 1e-3);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(0.5f, out[(size_t) i]);
    for (int i = 0; i < 656; ++i)
    {
        const float kept = packet[(size_t) (300 + i)], gone = packet[(size_t) i];
        if (i < fade)
            ASSERT_TRUE(out[(size_t) i + 4] >= gone && out[(size_t) i + 4] <= kept) << i;
        else
            ASSERT_EQ(kept, out[(size_t) i + 4]) << i;
    }

    // The balance: zero padding for a positive correction, debt for a negative one.
    // The entries before the zeros fall towards silence, what follows them rises.
    chan.padZeros(100);
    chan.addDropDebt(50);
    chan.write(packet.data(), 60);   // 10 stay
    EXPECT_EQ(0, chan.getDropDebt());
    out = readSome(chan, 100, links, meters, &underflow);
    EXPECT_FALSE(underflow);
    EXPECT_NEAR(114.0 * 1000.0 / 48000.0, chan.getFillMs(), 1e-3);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GT(out[(size_t) i], 0.0f);
        EXPECT_LT(out[(size_t) i], packet[(size_t) (956 + i)] * 0.01f);
    }
    for (int i = 4; i < 100; ++i)
        EXPECT_EQ(0.0f, out[(size_t) i]);
}

//==============================================================================
// A sine streamed through a receive channel as the session streams it (a packet in,
// a block out), through the balance's discard and zero padding, a reset and the join of
// the locally written input with the returned stream. Every output sample is checked
// against where it belongs: exactly its input sample, or inside a fade a value between
// the two sides that meet there (0 for silence). Fades to and from silence make no step
// larger than the clean sine's own largest one; a crossfade between two phases of the
// sine runs along the chord between them and may pass it by a hair (2.5 % at most for
// 441 Hz over 5 ms), where the splice it replaces stepped by up to the sine's whole
// swing.
namespace
{
constexpr double joinFreq = 441.0;

float joinSine(juce::int64 index, double gain = 1.0)
{
    return (float) (0.5 * gain * std::sin(2.0 * pi * joinFreq * (double) index / 48000.0));
}

// The largest step the clean sine makes.
float cleanSineStep()
{
    float step = 0.0f;
    for (int i = 1; i < 48000; ++i)
        step = std::max(step, std::abs(joinSine(i) - joinSine(i - 1)));
    return step;
}

// The largest step between neighbouring samples of an output, and the sample it steps to
// (-1 for an output shorter than two samples).
std::pair<float, juce::int64> largestStepIn(const std::vector<float>& out)
{
    float step = 0.0f;
    juce::int64 at = -1;
    for (size_t i = 1; i < out.size(); ++i)
        if (std::abs(out[i] - out[i - 1]) > step)
        {
            step = std::abs(out[i] - out[i - 1]);
            at = (juce::int64) i;
        }
    return { step, at };
}

// A channel as its stream starts: the input's first `local` samples written by the host,
// block by block, and the join's input kept up to `keptEnd` (the session keeps it block
// by block, a queue ahead of the reader).
void startWithLocalInput(ServerToClientChan& chan, const std::vector<float>& input, int local, int keptEnd, int block)
{
    for (int t = 0; t < local; t += block)
        chan.writeLocal(input.data() + t, std::min(block, local - t));
    for (int t = local; t < keptEnd; t += block)
        chan.keepJoinInput(input.data() + t, block);
}

// What one output sample must be: `a` exactly, or (fading) between 0, a, b and c.
struct Expected
{
    float a = 0.0f, b = 0.0f;
    bool fading = false;
    float c = 0.0f;     // a third side where a crossfade runs inside another
    bool third = false;
};

class JoinRun
{
public:
    explicit JoinRun(ServerToClientChan& c) : chan(c), fade(FadeRamp(48000.0).length()) {}

    // The producer side: `n` input samples from `from` (returned, or local input), with
    // the test's own copy of what the ring will deliver.
    void write(juce::int64 from, int n, bool local = false, double gain = 1.0)
    {
        std::vector<float> packet((size_t) n);
        for (int i = 0; i < n; ++i)
            packet[(size_t) i] = joinSine(from + i, gain);
        const int debt = chan.getDropDebt();
        const int m = std::min(debt, n);
        if (m > 0 && discardRun == 0)
            blendLeft = fade;
        else if (m > 0 && blendLeft > 0 && blendLeft < fade && innerLeft == 0)
        {
            // A debt during the crossfade: the kept side blends from its continuation.
            innerLeft = fade;
            innerRun = 0;
        }
        discardRun += m;
        if (innerLeft > 0)
            innerRun += m;
        for (int i = m; i < n; ++i)
        {
            Expected e { packet[(size_t) i], packet[(size_t) i], false };
            if (innerLeft > 0)
            {
                e.c = joinSine(from + i - innerRun, gain);
                e.third = e.fading = true;
                --innerLeft;
            }
            if (blendLeft > 0 && m < n)
            {
                // Blends from the side that would have played on.
                e.b = joinSine(from + i - discardRun, gain);
                e.fading = true;
                --blendLeft;
            }
            else if (riseLeft > 0)
            {
                e.b = 0.0f;
                e.fading = true;
                --riseLeft;
            }
            if (joinPending && i == m)
                joinLeft = chan.joinLength();
            if (joinLeft > 0)
            {
                // The input itself, unprocessed, plays in the returned stream's place,
                // then crossfades into it.
                const float input = joinSine(from + i);
                e = joinLeft > fade ? Expected { input, input, false } : Expected { e.a, input, true };
                --joinLeft;
            }
            waiting.push_back(e);
        }
        if (m < n)
        {
            discardRun = blendLeft > 0 ? discardRun : 0;
            joinPending = false;
        }
        local ? chan.writeLocal(packet.data(), n) : chan.write(packet.data(), n);
        joinPending = joinPending || local;
    }

    void pad(int k)
    {
        chan.padZeros(k);
        fadeOutLast(fade);
        for (int i = 0; i < k; ++i)
            waiting.push_back({});
        riseLeft = fade;
    }

    // The session's reset: the continuation of what played fades out, the ring is emptied
    // and restarted, the next stream rises from silence.
    void reset()
    {
        chan.keepTail();
        tail.assign(waiting.begin(), waiting.begin() + std::min<size_t>((size_t) fade, waiting.size()));
        for (auto& e : tail)
        {
            e.b = 0.0f;
            e.fading = true;
        }
        chan.restart(Codec::flac, 24, 0);
        chan.clear();
        waiting.clear();
        afterReset = true;
    }

    // The consumer side: one block, as the session plays it (silence after a reset plus
    // the kept continuation); ring blocks keep four entries back.
    void read(int n, bool fromRing = true)
    {
        std::vector<float> block((size_t) n, 0.0f);
        std::vector<Expected> expect((size_t) n);
        if (fromRing)
        {
            chan.read(block.data(), n, links, &meters);
            for (int i = 0; i < n; ++i)
            {
                ASSERT_GT(waiting.size(), 4u) << "the test let the ring run dry";
                expect[(size_t) i] = waiting.front();
                waiting.pop_front();
                if (afterReset && i < fade)
                    expect[(size_t) i] = { expect[(size_t) i].a, 0.0f, true };
            }
            afterReset = false;
        }
        else
        {
            chan.mixTail(block.data(), n);
            for (int i = 0; i < n && !tail.empty(); ++i)
            {
                expect[(size_t) i] = tail.front();
                tail.erase(tail.begin());
            }
        }
        out.insert(out.end(), block.begin(), block.end());
        expected.insert(expected.end(), expect.begin(), expect.end());
    }

    // Index of the first output sample not where it belongs; -1 when there is none.
    juce::int64 firstMisplaced() const
    {
        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto& e = expected[i];
            const float y = out[i];
            const float c = e.third ? e.c : e.a;
            const bool ok = e.fading ? y >= std::min({ 0.0f, e.a, e.b, c }) - 1e-6f
                                           && y <= std::max({ 0.0f, e.a, e.b, c }) + 1e-6f
                                     : y == e.a;
            if (!ok)
                return (juce::int64) i;
        }
        return -1;
    }

    float largestStep() const { return largestStepIn(out).first; }

    std::vector<float> out;

private:
    void fadeOutLast(int count)
    {
        for (size_t i = waiting.size() > (size_t) count ? waiting.size() - (size_t) count : 0; i < waiting.size(); ++i)
        {
            waiting[i].b = 0.0f;
            waiting[i].fading = true;
        }
    }

    ServerToClientChan& chan;
    const int fade;
    AudioLinkTable links;
    MeterLog meters;
    std::deque<Expected> waiting;
    std::vector<Expected> tail;
    std::vector<Expected> expected;
    int discardRun = 0, blendLeft = 0, riseLeft = 0, joinLeft = 0, innerLeft = 0, innerRun = 0;
    bool joinPending = false, afterReset = false;
};
} // namespace

TEST(ReceiveChannel, BalanceJoinsAndResetsFadeWithoutMovingASample)
{
    QuietLog log;
    ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
    JoinRun run(chan);
    const float cleanStep = cleanSineStep();

    // A stream of packets 960 long read in blocks of 512, 0.5 s ahead of the reader.
    juce::int64 written = 0, read = 0;
    auto stream = [&](juce::int64 until) {
        while (read < until)
        {
            while (written < read + 24000)
            {
                run.write(written, 960);
                written += 960;
            }
            run.read(512);
            read += 512;
        }
    };

    stream(48000);
    chan.addDropDebt(12960);   // the balance takes 270 ms from the rings
    stream(96000);
    run.pad(2400);             // and gives 50 ms back
    stream(144000);
    run.reset();
    for (int b = 0; b < 4; ++b)
        run.read(512, false);  // the continuation fades out, then silence
    read += 4 * 512;
    written = read;
    stream(150000);            // a new stream
    chan.addDropDebt(100);     // a discard shorter than the fade
    stream(200000);

    EXPECT_EQ(run.firstMisplaced(), -1);
    EXPECT_LE(run.largestStep(), cleanStep * 1.03f);
}

TEST(ReceiveChannel, ReturnedStreamTakesOverFromTheLocalInputThroughACrossfade)
{
    QuietLog log;
    ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
    JoinRun run(chan);
    const float cleanStep = cleanSineStep();

    // The buffering state writes the input itself; the input after it goes to the
    // server, which sends it back changed (a unit 2 dB down). The output plays the
    // written input and the input after it for 150 ms (while a returned stream settles),
    // then the returned stream, each sample where it belongs.
    ASSERT_LT(chan.joinLength(), 8000) << "more than the test keeps";
    run.write(0, 24064, true);
    std::vector<float> following(8000);
    for (int i = 0; i < 8000; ++i)
        following[(size_t) i] = joinSine(24064 + i);
    chan.keepJoinInput(following.data(), 5000); // block by block, as the session keeps it
    chan.keepJoinInput(following.data() + 5000, 3000);
    for (juce::int64 t = 24064; t < 48000; t += 960)
        run.write(t, 960, false, std::pow(10.0, -2.0 / 20.0));
    for (int b = 0; b < 80; ++b)
        run.read(512);

    EXPECT_EQ(run.firstMisplaced(), -1);
    EXPECT_LE(run.largestStep(), cleanStep);
}

// Where the join with the returned stream stands: the input after the locally written
// part plays at the samples the reader delivers after that part, whatever the ring holds
// besides them. Meter readings (3 entries each) and link records (16) in the ring, and a
// first returned packet that comes after the local part has run out (its silence and
// the reader's last entries held back meanwhile) must not move it. The returned stream
// is the input itself, so every sample out must be the input sample of its place, the
// crossfade included; a window placed by ring entries played the input 3 or 16 samples
// off per record, and 516 samples late behind the underflow.
TEST(ReceiveChannel, TheJoinStandsWhereItsSamplesAreWhateverTheRingCarriesAndHowLateTheStreamIs)
{
    struct Case
    {
        const char* name;
        int meterEvery, linkEvery; // packets between records, 0 for none
        int firstPacketAt;         // reader time (from the local part's end) of the first packet
    };
    const Case cases[] = {
        { "a reading every packet", 1, 0, -4000 },
        { "a link record every other packet", 0, 2, -4000 },
        { "a late first packet", 0, 0, 512 },
        { "a late first packet among records", 3, 5, 512 },
    };
    constexpr int local = 24064, packet = 540, block = 512;

    for (const auto& c : cases)
    {
        QuietLog log;
        ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
        AudioLinkTable links;
        MeterLog meters;
        const auto input = sine(local + 48000, joinFreq, 48000.0);

        startWithLocalInput(chan, input, local, local + 9600, block);

        std::vector<float> out;
        int packets = 0;
        bool underflow = false;
        for (int t = 0; t < local + 24000; t += block)
        {
            // Packets come 4000 samples ahead of their place, or from the first one's late
            // arrival on; the records of each one come with it.
            while ((juce::int64) local + (juce::int64) packets * packet - 4000 <= t
                   && t >= local + c.firstPacketAt)
            {
                chan.write(input.data() + local + packets * packet, packet);
                ++packets;
                if (c.meterEvery > 0 && packets % c.meterEvery == 0)
                    ASSERT_TRUE(chan.queueMeter(7, 0, 0.5));
                if (c.linkEvery > 0 && packets % c.linkEvery == 0)
                    ASSERT_TRUE(chan.queueLinkState({ ServerToClientChan::linkBase }));
            }
            std::vector<float> b((size_t) block);
            underflow = chan.read(b.data(), block, links, &meters) || underflow;
            out.insert(out.end(), b.begin(), b.end());
        }

        if (c.meterEvery > 0)
            EXPECT_GT(meters.entries.size(), 10u) << c.name;
        EXPECT_EQ(underflow, c.firstPacketAt > 0) << c.name;
        juce::int64 wrong = -1;
        int misplaced = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != input[i])
            {
                wrong = wrong < 0 ? (juce::int64) i : wrong;
                ++misplaced;
            }
        EXPECT_EQ(wrong, -1) << c.name << ": " << misplaced << " samples misplaced, the first "
                             << (wrong - local) << " samples after the local part";
    }
}

// The join placed by samples under the reader's and the host's odd shapes: blocks of 37
// and of 4096 (the join kept in the same blocks as the reader's), a return that comes in
// uneven bursts with gaps inside the join (each gap's silence owed and discarded when
// the next burst comes), and the balance's corrections, zero padding and discards: at the
// join's start (before the first returned packet), where a padding's fade-out or zeros
// straddle the crossfade or the join's end, and two inside the 150 ms. The returned
// stream is the input itself, steady two blocks and 4000 samples ahead of its place
// outside the bursts. Up to the crossfade every sample out is the input sample of its
// place (a correction neither fades the input nor moves it); after the join, past the
// last correction's zeros and fade-in, the returned stream stands where the corrections
// put it; the output never steps by more than the clean sine does. A padding inside the
// join used to fade the input out before the zeros, then play it on at full level over
// them, and one right at its start faded the last locally written samples.
TEST(ReceiveChannel, TheJoinHoldsForOddBlocksBurstsAndCorrectionsAtItsEdgesAndInsideIt)
{
    struct Correction
    {
        int amount; // a padding above 0, a discard below 0
        int at;     // returned samples written before it
    };
    struct Case
    {
        const char* name;
        int block, packet;
        int meterEvery; // packets between readings, 0 for none
        int burstEvery; // the return comes in bursts of this many packets (1: steady)
        int burstGap;   // reader samples between bursts inside the join (0: always ahead)
        std::vector<Correction> corrections;
    };
    const Case cases[] = {
        { "blocks of 37, readings every packet", 37, 120, 1, 1, 0, {} },
        { "blocks of 4096, a reading every other packet", 4096, 960, 2, 1, 0, {} },
        { "uneven bursts with gaps inside the join", 512, 240, 1, 7, 2400, {} },
        { "blocks of 37, uneven bursts", 37, 120, 3, 11, 1800, {} },
        { "a padding inside the join", 512, 480, 0, 1, 0, { { 480, 2000 } } },
        { "a discard inside the join", 512, 480, 0, 1, 0, { { -480, 2000 } } },
        { "a padding right at the join's start", 512, 480, 0, 1, 0, { { 480, 0 } } },
        { "a padding right at the join's start, blocks of 37", 37, 120, 0, 1, 0, { { 480, 0 } } },
        { "a padding 120 returned samples into the join (its fade-out reaches back)", 37, 120, 0, 1, 0, { { 480, 120 } } },
        { "a padding 240 returned samples into the join", 37, 120, 0, 1, 0, { { 480, 240 } } },
        { "a padding whose zeros fill the crossfade", 512, 480, 0, 1, 0, { { 480, 6720 } } },
        { "a padding whose zeros straddle the join's end", 512, 480, 0, 1, 0, { { 960, 6720 } } },
        { "a padding whose fade-out straddles the crossfade's start", 37, 120, 0, 1, 0, { { 480, 7080 } } },
        { "a padding at the join's end", 512, 480, 0, 1, 0, { { 480, 7200 } } },
        { "a padding, then a discard, inside the join", 512, 480, 0, 1, 0, { { 480, 1920 }, { -240, 3840 } } },
        { "a discard, then a padding, inside the join", 512, 480, 0, 1, 0, { { -480, 1920 }, { 240, 3840 } } },
        { "a padding and a discard in the same packet gap", 512, 480, 0, 1, 0, { { 480, 2880 }, { -480, 2880 } } },
    };
    constexpr int local = 24064;
    const float cleanStep = cleanSineStep();
    const int fade = FadeRamp(48000.0).length();
    const auto input = sine(local + 96000, joinFreq, 48000.0);

    for (const auto& c : cases)
    {
        QuietLog log;
        ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
        AudioLinkTable links;
        MeterLog meters;
        const int window = chan.joinLength();
        startWithLocalInput(chan, input, local, local + window + c.block, c.block);

        std::vector<float> out;
        int packets = 0, underflows = 0;
        size_t next = 0;
        juce::int64 shift = 0, settledFrom = local + window;
        for (int t = 0; t < local + 48000; t += c.block)
        {
            // Steady: each packet two blocks and 4000 samples ahead of its place. In
            // bursts: inside the join the packets come burstEvery at a time, each burst
            // burstGap late.
            auto due = [&](int k) {
                const int place = local + k * c.packet;
                if (c.burstGap == 0 || place >= local + window / 2)
                    return place - 4000 - 2 * c.block;
                const int burst = k / c.burstEvery;
                return local + burst * c.burstEvery * c.packet + c.burstGap - c.block;
            };
            while (due(packets) <= t)
            {
                const juce::int64 written = (juce::int64) packets * c.packet;
                while (next < c.corrections.size() && written >= c.corrections[next].at)
                {
                    const auto& k = c.corrections[next++];
                    if (k.amount > 0)
                        chan.padZeros(k.amount);
                    else
                        chan.addDropDebt(-k.amount);
                    // Where the returned stream is shaped by it (zeros, fade-in, crossfade).
                    const juce::int64 at = local + written + shift;
                    settledFrom = std::max(settledFrom, at + std::max(k.amount, 0) + 2 * fade);
                    shift += k.amount;
                }
                chan.write(input.data() + local + packets * c.packet, c.packet);
                ++packets;
                if (c.meterEvery > 0 && packets % c.meterEvery == 0)
                    ASSERT_TRUE(chan.queueMeter(7, 0, 0.5));
            }
            std::vector<float> b((size_t) c.block);
            underflows += chan.read(b.data(), c.block, links, &meters) ? 1 : 0;
            out.insert(out.end(), b.begin(), b.end());
        }
        EXPECT_EQ(underflows > 0, c.burstGap > 0) << c.name << ": " << underflows << " underflows";

        const auto [step, stepAt] = largestStepIn(out);
        EXPECT_LE(step, cleanStep * 1.03f) << c.name << ": a step of " << step / cleanStep << " x the clean sine's, "
                                           << (stepAt - local) << " samples after the local part";

        // The input up to the crossfade; after it the returned stream, which a padding
        // sets later and a discard earlier. Only the crossfade and what the corrections
        // shape of the returned stream are left out.
        const juce::int64 blendFrom = local + window - fade;
        juce::int64 wrong = -1;
        int misplaced = 0;
        for (juce::int64 i = 0; i < (juce::int64) out.size(); ++i)
        {
            if (!c.corrections.empty() && i >= blendFrom && i < settledFrom)
                continue;
            const auto source = i < blendFrom ? i : i - shift;
            if (out[(size_t) i] != input[(size_t) source])
            {
                wrong = wrong < 0 ? i : wrong;
                ++misplaced;
            }
        }
        EXPECT_EQ(wrong, -1) << c.name << ": " << misplaced << " samples misplaced, the first "
                             << (wrong - local) << " samples after the local part (settled from "
                             << (settledFrom - local) << ", shift " << shift << ")";
    }
}

// A debt that arrives while the crossfade of an earlier discard runs: the side that
// would have played on and the blend's position stay, only the kept side moves on
// (through a crossfade of its own). Packets of 120 samples, shorter than the fade;
// starting the crossfade over from the kept side stepped by 5.8 x the clean sine's.
TEST(ReceiveChannel, ADiscardDuringACrossfadeMovesOnlyTheKeptSideOn)
{
    struct Case
    {
        const char* name;
        int firstDebt, laterDebt, packetsBetween;
    };
    const Case cases[] = {
        { "one discard", 100, 0, 1 },
        { "a second one a packet later", 100, 50, 1 },
        { "a second one longer than a packet", 100, 300, 1 },
        { "a second one late in the crossfade", 100, 50, 2 },
    };
    const float cleanStep = cleanSineStep();

    for (const auto& c : cases)
    {
        QuietLog log;
        ServerToClientChan chan(48000.0, 48000.0, Codec::flac, 24, 0);
        JoinRun run(chan);
        juce::int64 written = 0;
        auto packet = [&] {
            run.write(written, 120);
            written += 120;
        };
        while (written < 6000) // the reader 125 ms behind
            packet();
        for (int b = 0; b < 40; ++b)
        {
            if (b == 10)
            {
                chan.addDropDebt(c.firstDebt);
                for (int k = 0; k < c.packetsBetween; ++k)
                    packet();
                chan.addDropDebt(c.laterDebt);
            }
            for (int k = 0; k < 5; ++k)
                packet();
            run.read(512);
        }

        EXPECT_EQ(run.firstMisplaced(), -1) << c.name;
        EXPECT_LE(run.largestStep(), cleanStep * 1.03f) << c.name;
    }
}

TEST(ReceiveChannel, WriteInputSpreadsTheLastInputOverExtraChannels)
{
    QuietLog log;
    ServerToClient stc;
    stc.configure(3, 48000.0, 48000.0, Codec::flac, 24, 0);
    juce::AudioBuffer<float> in(2, 64);
    for (int i = 0; i < 64; ++i)
    {
        in.setSample(0, i, 0.1f);
        in.setSample(1, i, 0.2f);
    }
    stc.writeInput(in, 2, 3);

    AudioLinkTable links;
    MeterLog meters;
    const float expected[] = { 0.1f, 0.2f, 0.2f };
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(std::vector<float>(60, expected[c]), readSome(*stc.getChannel(c), 60, links, meters)) << c;

    // A wild host sample is still a sample, not the start of a record.
    in.setSample(0, 0, 12345.0f);
    in.setSample(0, 1, 25000.0f);
    stc.writeInput(in, 2, 3);
    auto wild = readSome(*stc.getChannel(0), 8, links, meters);
    EXPECT_EQ(0.1f, wild[3]);
    EXPECT_EQ(12345.0f, wild[4]);
    EXPECT_EQ(25000.0f, wild[5]);
    EXPECT_EQ(0.1f, wild[6]);
    EXPECT_TRUE(meters.entries.empty());
    EXPECT_FALSE(links.has(5000));

    stc.clear();
    bool underflow = false;
    readSome(*stc.getChannel(0), 1, links, meters, &underflow);
    EXPECT_TRUE(underflow);

    // Records queued after a clear are still found.
    ASSERT_TRUE(stc.queueMeter(9, 1, 0.5));
    stc.writeInput(in, 2, 3);
    readSome(*stc.getChannel(0), 10, links, meters);
    ASSERT_EQ(1u, meters.entries.size());
    EXPECT_EQ(9, meters.entries[0].id);
}

// The largest single allocation fn makes on this thread.
std::size_t largestAllocationOf(const std::function<void()>& fn)
{
    largestAllocation = 0;
    countingAllocations = true;
    fn();
    countingAllocations = false;
    return largestAllocation;
}

TEST(ChannelConfiguration, SameShapeKeepsTheRingsAndStartsThemEmptyWithTheNewCodec)
{
    // A ring is megabytes, written once when built; a codec or resampler is far smaller.
    constexpr std::size_t ringBytes = 1 << 20;
    QuietLog log;
    std::vector<float> block(96000, 0.25f);

    ClientToServer cts;
    cts.configure({}, nullptr, 2, 48000.0, 48000.0, Codec::flac, 24, 0);
    const float* const full[] = { block.data(), block.data() };
    while (cts.push(full, 2, (int) block.size())) {}

    EXPECT_LT(largestAllocationOf([&] { cts.configure({}, nullptr, 2, 48000.0, 48000.0, Codec::opus, 16, 256000); }),
              ringBytes);
    EXPECT_EQ(Codec::opus, cts.getConfig().codecType);
    // Empty again: the whole ten seconds fit, not a sample more.
    for (int i = 0; i < ClientToServerChan::ringSamples / (int) block.size(); ++i)
        ASSERT_TRUE(cts.push(full, 2, (int) block.size())) << i;
    EXPECT_FALSE(cts.push(full, 2, 1));
    // Another rate or channel count builds the channels anew.
    struct Shape
    {
        int channels;
        double rate;
    };
    for (const Shape shape : { Shape { 2, 44100.0 }, Shape { 1, 44100.0 } })
        EXPECT_GE(largestAllocationOf([&] {
                      cts.configure({}, nullptr, shape.channels, shape.rate, 48000.0, Codec::flac, 24, 0);
                  }),
                  ringBytes)
            << shape.channels << " " << shape.rate;

    ServerToClient stc;
    stc.configure(2, 48000.0, 48000.0, Codec::flac, 24, 0);
    auto* kept = stc.getChannel(0);
    kept->write(block.data(), 1000);
    kept->addDropDebt(50);
    ASSERT_TRUE(stc.queueMeter(1, 0, 0.5));
    EXPECT_LT(largestAllocationOf([&] { stc.configure(2, 48000.0, 48000.0, Codec::opus, 16, 256000); }), ringBytes);
    ASSERT_EQ(kept, stc.getChannel(0));
    EXPECT_EQ(0, kept->getDropDebt());
    AudioLinkTable links;
    MeterLog meters;
    bool underflow = false;
    EXPECT_EQ(std::vector<float>(16, 0.0f), readSome(*kept, 16, links, meters, &underflow));
    EXPECT_TRUE(underflow);
    EXPECT_TRUE(meters.entries.empty());

    // The payloads that count now are Opus ones.
    Codec opus(48000.0, Codec::opus, 16, 256000);
    PacketList packets;
    const auto tone = sine(4800, 440.0, 48000.0);
    opus.encoder->encode(tone.data(), (int) tone.size(), packets);
    ASSERT_FALSE(packets.empty());
    for (const auto& p : packets)
        ASSERT_TRUE(stc.receive(0, p->data(), (int) p->size()));
    underflow = false;
    readSome(*kept, 2000, links, meters, &underflow);
    EXPECT_FALSE(underflow);

    EXPECT_GE(largestAllocationOf([&] { stc.configure(2, 44100.0, 48000.0, Codec::flac, 24, 0); }), ringBytes);
}

// ----------------------------------------------------------------------------
// Dry delay

TEST(DryDelayLine, RestartIsANewLineWithoutNewMemory)
{
    for (const int delay : { 0, 700, 4800 })
    {
        DryDelay dry(1, delay);
        juce::AudioBuffer<float> block(1, 512);
        for (int i = 0; i < 3; ++i)
        {
            for (int k = 0; k < 512; ++k)
                block.setSample(0, k, 9.0f);
            dry.push(block);
            dry.pull(block);
        }
        dry.push(block);   // unpulled samples go too

        allocationCount = 0;
        countingAllocations = true;
        dry.restart();
        countingAllocations = false;
        EXPECT_EQ(0, allocationCount);
        EXPECT_EQ(delay, dry.getDelay());

        // As built: `delay` zeros come first, then the input.
        std::vector<float> out;
        for (int start = 0; start < delay + 1024; start += 512)
        {
            for (int k = 0; k < 512; ++k)
                block.setSample(0, k, (float) (start + k + 1));
            dry.push(block);
            dry.pull(block);
            out.insert(out.end(), block.getReadPointer(0), block.getReadPointer(0) + 512);
        }
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(i < (size_t) delay ? 0.0f : (float) (i + 1 - (size_t) delay), out[i]) << delay << " " << i;
    }
}

TEST(DryDelayLine, OutputIsTheInputDelayedByTheLatency)
{
    struct Case
    {
        int delay, block;
    };
    for (const Case c : { Case { 4800, 512 }, Case { 0, 256 }, Case { 700, 1024 }, Case { 600000, 4096 } })
    {
        DryDelay dry(2, c.delay);
        EXPECT_EQ(c.delay, dry.getDelay());
        juce::AudioBuffer<float> block(3, c.block);   // one channel more than the lines
        const int total = c.delay + 8 * c.block;
        for (int start = 0; start < total; start += c.block)
        {
            for (int i = 0; i < c.block; ++i)
            {
                block.setSample(0, i, (float) (start + i + 1));
                block.setSample(1, i, -(float) (start + i + 1));
                block.setSample(2, i, 1234.0f);
            }
            dry.push(block);
            dry.pull(block);
            for (int i = 0; i < c.block; ++i)
            {
                const int k = start + i + 1 - c.delay;
                const float want = k > 0 ? (float) k : 0.0f;
                ASSERT_EQ(want, block.getSample(0, i)) << "delay " << c.delay << " sample " << start + i;
                ASSERT_EQ(-want, block.getSample(1, i));
                ASSERT_EQ(-want, block.getSample(2, i));
            }
        }
    }
}

TEST(DryDelayLine, DiscardKeepsTheLineInStep)
{
    DryDelay dry(1, 100);
    juce::AudioBuffer<float> block(1, 50);
    auto blockOf = [&](float v) {
        for (int i = 0; i < 50; ++i)
            block.setSample(0, i, v);
    };

    blockOf(1.0f);
    dry.push(block);
    dry.discard(50);   // this block's output came from elsewhere
    blockOf(2.0f);
    dry.push(block);
    dry.pull(block);
    EXPECT_EQ(0.0f, block.getSample(0, 49));
    blockOf(3.0f);
    dry.push(block);
    dry.pull(block);
    EXPECT_EQ(1.0f, block.getSample(0, 0));   // input of two blocks (100 samples) ago

    dry.discardAll();
    blockOf(7.0f);
    dry.pull(block);   // nothing queued: the block stays as it is
    EXPECT_EQ(7.0f, block.getSample(0, 0));
}

// ----------------------------------------------------------------------------
// The audio thread's paths do not allocate.

TEST(AudioThreadPaths, SteadyStreamingDoesNotAllocate)
{
    QuietLog log;
    ClientToServer cts;
    cts.configure({}, nullptr, 2, 44100.0, 48000.0, Codec::flac, 24, 0);
    ASSERT_TRUE(cts.startThread());

    ServerToClient stc;
    stc.configure(2, 48000.0, 48000.0, Codec::flac, 24, 0);
    DryDelay dry(2, 4410);
    AudioLinkTable links;
    MeterLog meters;
    meters.entries.reserve(1000);

    juce::AudioBuffer<float> block(2, 512);
    juce::AudioBuffer<float> received(2, 512);
    auto fillBlock = [&](int b) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample(c, i, (float) std::sin(0.01 * (b * 512 + i)));
    };

    // Warm up: positions seen once, rings touched, the thread running.
    for (int b = 0; b < 20; ++b)
    {
        fillBlock(b);
        stc.writeInput(block, 2, 2);
        stc.queueMeter(1, 0, 0.5);
        ASSERT_TRUE(cts.push(block));
        dry.push(block);
        dry.pull(received);
        for (int c = 0; c < 2; ++c)
            stc.getChannel(c)->read(received.getWritePointer(c), 256, links, &meters);
    }
    ClientAudio::msg_audio_link_ind ind;
    ind.set_position(1);
    const auto record = ServerToClientChan::makeLinkRecord(ind);

    long allocations = 0;
    for (int b = 0; b < 400; ++b)
    {
        fillBlock(b);
        stc.getChannel(0)->queueLinkState(record);
        stc.getChannel(0)->queueMeter(1, 0, 0.25);

        allocationCount = 0;
        countingAllocations = true;
        const bool pushed = cts.push(block);
        stc.writeInput(block, 2, 2);
        dry.push(block);
        dry.pull(received);
        for (int c = 0; c < 2; ++c)
            stc.getChannel(c)->read(received.getWritePointer(c), 512, links, &meters);
        countingAllocations = false;
        allocations += allocationCount;
        ASSERT_TRUE(pushed);
        if (b % 50 == 0)
            juce::Thread::sleep(5);
    }
    EXPECT_EQ(0, allocations);
    EXPECT_TRUE(links.has(1));
}

// ----------------------------------------------------------------------------
// One producer and one consumer per ring, with readers of the link table on the side.
// Run this under ThreadSanitizer too.

TEST(ProducerConsumer, StreamsBothWaysWhileOtherThreadsRead)
{
    QuietLog log;
    AudioSourceMgr routing;   // default routing: DAW 0 and 1 on server 0 and 1
    ClientToServer cts;
    cts.configure({}, &routing, 2, 48000.0, 48000.0, Codec::flac, 24, 0);
    ASSERT_TRUE(cts.startThread());

    ServerToClient stc;
    stc.configure(1, 48000.0, 48000.0, Codec::flac, 24, 0);
    auto* chan = stc.getChannel(0);
    AudioLinkTable links;

    constexpr int blocks = 2000;
    std::atomic<bool> done { false };
    std::atomic<int> refused { 0 };
    std::atomic<bool> consistent { true };

    // "Session" thread: decoded audio and in-band records into the receive ring.
    std::thread session([&] {
        std::vector<float> samples(256, 0.5f);
        for (int b = 0; b < blocks && !done; ++b)
        {
            chan->write(samples.data(), 256);
            ClientAudio::msg_audio_link_ind ind;
            ind.set_position(2);
            ind.set_level_left((float) b);
            ind.set_level_right((float) b);
            stc.queueLinkState(ind);
            stc.queueMeter(4, 0, 0.5);
            std::vector<double> fills;
            stc.collectFill(fills);
            if (b % 64 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // Message thread: reads the link states while they change.
    std::thread editor([&] {
        while (!done)
        {
            const auto s = links.get(2);
            if (s.level_left != s.level_right)
                consistent = false;
            (void) stc.getChannel(0)->getFillHistory().average();
            std::this_thread::yield();
        }
    });

    // Audio thread: pushes input, reads output.
    MeterLog meters;
    meters.entries.reserve(blocks * 4);
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    std::vector<float> out(256);
    for (int b = 0; b < blocks; ++b)
    {
        if (!cts.push(block))
            ++refused;
        chan->read(out.data(), 256, links, &meters);
        if (b % 64 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    session.join();
    // Drain what is left so the last records are applied.
    for (int i = 0; i < 200; ++i)
        chan->read(out.data(), 256, links, &meters);
    done = true;
    editor.join();

    EXPECT_EQ(0, refused.load());
    EXPECT_TRUE(consistent.load());
    EXPECT_TRUE(links.has(2));
    EXPECT_FLOAT_EQ((float) (blocks - 1), links.get(2).level_left);
    EXPECT_FALSE(meters.entries.empty());
}

// While a stream buffers the audio thread writes its input into the rings and reads
// them, as the "Session" thread queues link records and meter readings into ring 0 and
// a late decode arrives: every sample read is the input (never a record's entry or the
// dropped decode), and every record taken is applied once. Run under ThreadSanitizer too.
TEST(ProducerConsumer, RecordsAndDecodesWhileTheAudioThreadWritesItsInput)
{
    QuietLog log;
    ServerToClient stc;
    stc.configure(2, 48000.0, 48000.0, Codec::flac, 24, 0);
    AudioLinkTable links;
    MeterLog meters;
    meters.entries.reserve(1 << 20);

    // A decoded payload would play 0.75; the input stays within 0.5.
    Codec sendCodec(48000.0, Codec::flac, 24, 0);
    PacketList packets;
    const std::vector<float> decoded(4800, 0.75f);
    sendCodec.encoder->encode(decoded.data(), (int) decoded.size(), packets);
    ASSERT_FALSE(packets.empty());

    constexpr int blockSize = 512;
    juce::AudioBuffer<float> block(2, blockSize);
    auto writeAndRead = [&, k = 0](float& loudest) mutable {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample(c, i, (float) (0.5 * std::sin(0.01 * (double) (k + i) + c)));
        k += blockSize;
        stc.writeInput(block, 2, 2);
        float out[blockSize];
        for (int c = 0; c < 2; ++c)
        {
            stc.getChannel(c)->read(out, blockSize, links, &meters);
            for (float x : out)
                loudest = std::max(loudest, std::abs(x));
        }
    };
    float loudest = 0.0f;
    writeAndRead(loudest);   // the audio thread writes first, as after a reset

    std::atomic<bool> done { false };
    std::atomic<int> metersTaken { 0 }, lastLevel { -1 };
    std::thread session([&] {
        for (int k = 0; !done.load(); ++k)
        {
            ClientAudio::msg_audio_link_ind ind;
            ind.set_position(3);
            ind.set_level_left((float) k);
            ind.set_level_right((float) k);
            if (stc.queueLinkState(ind))
                lastLevel = k;
            if (stc.queueMeter(4, k % 8, 0.5))
                ++metersTaken;
            if (k % 50 == 0)
                stc.receive(k % 2, packets[0]->data(), (int) packets[0]->size());
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    for (int b = 0; b < 20000; ++b)
        writeAndRead(loudest);
    done = true;
    session.join();
    for (int b = 0; b < 4; ++b)   // what was queued last goes in and is read
        writeAndRead(loudest);

    EXPECT_LE(loudest, 0.5f);
    EXPECT_EQ((size_t) metersTaken.load(), meters.entries.size());
    EXPECT_GT(lastLevel.load(), 0);
    EXPECT_FLOAT_EQ((float) lastLevel.load(), links.get(3).level_left);
}
}
