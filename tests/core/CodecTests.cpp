/*
 * Runs the codec classes from Codec.h through GoogleTest: construction errors, FLAC and Opus round
 * trips, packet boundaries, damaged or empty input, and heap use. Most tests follow one path: a
 * Codec is built, its encoder turns samples into a PacketList, its decoder turns the packets back
 * into samples, and the result is held against values worked out in the test. Encoders buffer
 * samples between calls and decoders carry state between packets, so packets are decoded in stream
 * order and a fresh Codec is built for each case. The helpers in the unnamed namespace cover
 * chunked encoding, per-packet decoding, log capture and exception texts.
 */
#include "Codec.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Counts heap allocations made by this thread while counting is on.
#include "AllocationCounter.h"
using pwtest::allocationCount;
using pwtest::countingAllocations;

namespace
{
// Each packet is decoded into its own empty vector, so out.size() is exactly the count that packet
// gave. The optional perPacket list keeps these counts, which the joined result would hide.
std::vector<float> decodeAll (BaseDecoder& decoder, const PacketList& packets, std::vector<size_t>* perPacket = nullptr)
{
    std::vector<float> all;
    for (const auto& p : packets)
    {
        std::vector<float> out;
        decoder.decode (p->data(), static_cast<int> (p->size()), out);
        if (perPacket != nullptr)
            perPacket->push_back (out.size());
        all.insert (all.end(), out.begin(), out.end());
    }
    return all;
}

template <typename Sample>
PacketList encodeInChunks (BaseEncoder& encoder, const std::vector<Sample>& signal)
{
    // The sizes sit around the FLAC unit lengths, 860 samples at 16 bit and 540 at 24 bit: one
    // short, exact and one over, besides tiny chunks and one that spans several units. A unit
    // therefore ends at many different places within a call. The index runs modulo 9, the length
    // of this table, so both must change together.
    static const int chunks[] = { 1, 7, 512, 859, 860, 861, 4096, 539, 541 };
    PacketList packets;
    size_t pos = 0;
    for (int i = 0; pos < signal.size(); ++i)
    {
        // The last chunk is cut to what is left, so the signal is fed completely and never read
        // past its end.
        const auto n = std::min (signal.size() - pos, static_cast<size_t> (chunks[i % 9]));
        encoder.encode (signal.data() + pos, static_cast<int> (n), packets);
        pos += n;
    }
    return packets;
}

/** Collects log lines while it is the current logger. */
struct LogCapture : juce::Logger
{
    // JUCE keeps only a raw pointer to the current logger, so the destructor has to clear it
    // before this object goes away. It sets no logger rather than bringing back an earlier one, so
    // two captures must not be nested.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& m) override { lines.push_back (m.toStdString()); }
    std::vector<std::string> lines;
};

// Only std::runtime_error is turned into text; another exception type passes through and fails the
// test by itself. The fixed text for a normal return makes a missing exception show up as an
// ordinary string mismatch.
std::string errorText (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "(no exception)";
}
} // namespace

//==============================================================================
TEST (CodecConstruction, FailuresCarryTheirTexts)
{
    // The constructor arguments are stream rate, type, bit depth and bitrate. Each build function
    // creates a temporary and drops it at once, since only the exception matters. The texts are
    // compared in full, so a change of wording in the codec has to be repeated here.
    struct Case { const char* what; std::function<void()> build; std::string text; };
    const Case cases[] = {
        { "type 2",            [] { Codec (48000, 2, 24, 512001); },   "unknown codec" },
        { "type -1",           [] { Codec (48000, -1, 16, 512001); },  "unknown codec" },
        { "FLAC depth 20",     [] { Codec (48000, 0, 20, 512001); },   "FLAC encoder invalid bit depth" },
        { "FLAC depth 32",     [] { Codec (96000, 0, 32, 512001); },   "FLAC encoder invalid bit depth" },
        { "FLAC rate 0",       [] { Codec (0, 0, 16, 512001); },       "FLAC encoder init failed" },
        { "FLAC decoder 8",    [] { FlacDecoder (8); },                "FLAC decoder invalid bit depth" },
        { "Opus at 44100",     [] { OpusEnc (44100, 24, 128000); },
          "OPUS encoder init failed, sample rate: 44100, error: invalid argument" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (errorText (c.build), c.text) << c.what;
}

// An OpusEnc made directly at 44100 must throw, as the table above expects, yet a Codec asked for
// Opus at 44100 must be built. That holds only if Codec does not pass the stream rate on to the
// Opus encoder.
TEST (CodecConstruction, OpusIgnoresTheStreamRate)
{
    // The format table always pairs Opus with 48000 Hz, but the codec must not depend on it.
    Codec codec (44100, Codec::opus, 24, 256000);
    EXPECT_EQ (codec.type, Codec::opus);
    EXPECT_EQ (codec.bitrate, 256000);
    ASSERT_NE (codec.encoder, nullptr);
    ASSERT_NE (codec.decoder, nullptr);
}

//==============================================================================
// Lossless round trip: every stream format, float and double paths, odd chunk sizes.
struct FlacRoundTrip { int depth; double rate; bool doubles; };

class FlacLossless : public ::testing::TestWithParam<FlacRoundTrip> {};

TEST_P (FlacLossless, DecodesWhatWasQuantised)
{
    const auto param = GetParam();
    Codec codec (param.rate, Codec::flac, param.depth, 512001);
    // The number of samples in one FLAC packet, which depends on the bit depth alone: 860 at 16
    // bit and 540 at 24 bit, at every rate in the table.
    const int block = param.depth == 16 ? 860 : 540;
    const double scale = param.depth == 16 ? 32768.0 : 8388608.0;
    const int maxInt = static_cast<int> (scale) - 1;

    // Integer targets (a loud sine with noise, plus the extremes), each offset by less than
    // half a step so that rounding has work to do; samples beyond the range must clip.
    std::mt19937 rng (static_cast<unsigned> (param.depth * 1000 + param.rate));
    std::uniform_real_distribution<double> noise (-0.02, 0.02);
    std::uniform_real_distribution<double> offset (-0.25, 0.25);
    // The extra 123 samples leave a partial unit at the end. At 16 bit the total is 21623, and
    // (21623 - 1) / 860 gives 25 whole packets; the rest stays in the encoder and is not compared.
    const int total = 25 * block + 123;
    std::vector<double> input ((size_t) total);
    std::vector<int> expected ((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        // Sine and noise together stay within 0.47, well inside full scale. At 24 bit that is
        // below 2^22 steps, where neighbouring floats are at most a quarter step apart, so
        // narrowing the input to float cannot carry a value over the half-step border and change
        // the expected integer.
        const double target = 0.45 * std::sin (2.0 * M_PI * 441.0 * i / param.rate) + noise (rng);
        const int q = static_cast<int> (std::lround (target * scale));
        input[(size_t) i] = (q + offset (rng)) / scale;
        expected[(size_t) i] = q;
    }
    // Written over the generated samples, four in the first unit and two in the second. At 16 bit
    // maxInt is 32767, so full scale gives 32767 and -32768, and 3.0 and -3.0 clip to the same
    // values. Integer division makes 32767 / 2 + 1 = 16384, which is 0.5 * 32768; the negative row
    // gives -16384 in the same way.
    const struct { int at; double x; int q; } extremes[] = {
        { 10, 1.0, maxInt }, { 11, -1.0, -maxInt - 1 }, { 12, 3.0, maxInt }, { 13, -3.0, -maxInt - 1 },
        { block + 5, 0.5, maxInt / 2 + 1 }, { block + 6, -0.5, -maxInt / 2 - 1 },
    };
    for (const auto& e : extremes)
    {
        input[(size_t) e.at] = e.x;
        expected[(size_t) e.at] = e.q;
    }

    PacketList packets;
    if (param.doubles)
        packets = encodeInChunks (*codec.encoder, input);
    else
        packets = encodeInChunks (*codec.encoder, std::vector<float> (input.begin(), input.end()));

    // libFLAC holds one sample back, so the last frame waits for the sample after it.
    ASSERT_EQ (packets.size(), (size_t) ((total - 1) / block));

    std::vector<size_t> perPacket;
    std::vector<double> decoded;
    for (const auto& p : packets)
    {
        std::vector<double> out;
        codec.decoder->decode (p->data(), (int) p->size(), out);
        perPacket.push_back (out.size());
        decoded.insert (decoded.end(), out.begin(), out.end());
    }
    for (auto n : perPacket)
        ASSERT_EQ (n, (size_t) block);

    // Exact comparison of doubles is right here: scale is a power of two, so dividing an integer
    // of this size by it loses nothing. One step of difference is a failure.
    for (size_t i = 0; i < decoded.size(); ++i)
        ASSERT_EQ (decoded[i], expected[i] / scale) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Formats, FlacLossless,
                          ::testing::Values (FlacRoundTrip { 16, 44100, false }, FlacRoundTrip { 16, 48000, false },
                                             FlacRoundTrip { 16, 88200, false }, FlacRoundTrip { 16, 96000, true },
                                             FlacRoundTrip { 24, 44100, false }, FlacRoundTrip { 24, 48000, true },
                                             FlacRoundTrip { 24, 88200, false }, FlacRoundTrip { 24, 96000, false }),
                          [] (const auto& info) {
                              // GoogleTest allows only letters, digits and underscores in these
                              // names and needs each to be unique, so the rate is cut to an
                              // integer: 16bit_44100_float.
                              return std::to_string (info.param.depth) + "bit_" + std::to_string ((int) info.param.rate)
                                     + (info.param.doubles ? "_double" : "_float");
                          });

//==============================================================================
// The stream's integer samples: x times 2^(depth - 1), rounded to the nearest step and
// held within the depth's range (so 1.0 and anything above is the largest step), NaN as 0.
TEST (CodecSampleConversion, EdgeValuesRoundToTheNearestStepWithinTheDepth)
{
    // 65533 / 65536 is 32766.5 steps at 16 bit, a tie that must go up to 32767. The next float
    // below it must give 32766. At 24 bit 16777213 / 16777216 is 8388606.5 steps and works the
    // same way. Rounding ties to even would fail both rows, since it would pick 32766 and 8388606.
    const float below16 = std::nextafter (65533.0f / 65536.0f, 0.0f);
    const float below24 = std::nextafter (16777213.0f / 16777216.0f, 0.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { int depth; float x; int q; };
    const Case cases[] = {
        { 16, 1.0f, 32767 },   { 16, -1.0f, -32768 },  { 16, 0.5f, 16384 },     { 16, -0.5f, -16384 },
        { 16, 1.5f, 32767 },   { 16, -1.5f, -32768 },  { 16, 65533.0f / 65536.0f, 32767 },
        { 16, below16, 32766 }, { 16, 0.99995f, 32766 },
        { 16, 1.4f / 32768, 1 }, { 16, 1.6f / 32768, 2 }, { 16, -1.4f / 32768, -1 }, { 16, -1.6f / 32768, -2 },
        { 16, inf, 32767 },    { 16, -inf, -32768 },   { 16, nan, 0 },          { 16, 0.0f, 0 },
        { 24, 1.0f, 8388607 }, { 24, -1.0f, -8388608 }, { 24, 0.5f, 4194304 },  { 24, -0.5f, -4194304 },
        { 24, 2.0f, 8388607 }, { 24, -2.0f, -8388608 }, { 24, 16777213.0f / 16777216.0f, 8388607 },
        { 24, below24, 8388606 },
        { 24, inf, 8388607 },  { 24, -inf, -8388608 }, { 24, nan, 0 },
    };

    for (int depth : { 16, 24 })
    {
        const int block = depth == 16 ? 860 : 540;
        const double scale = depth == 16 ? 32768.0 : 8388608.0;
        // One sample more than a unit, because the FLAC encoder gives out a frame only after the
        // following sample has come in. The cases fill the first slots and zeros pad the rest, so
        // a single call yields exactly one packet.
        std::vector<float> input ((size_t) block + 1, 0.0f);
        std::vector<int> expected ((size_t) block, 0);
        std::vector<float> xs;
        int n = 0;
        for (const auto& c : cases)
            if (c.depth == depth)
            {
                input[(size_t) n] = c.x;
                expected[(size_t) n] = c.q;
                xs.push_back (c.x);
                ++n;
            }

        Codec codec (48000, Codec::flac, depth, 512001);
        PacketList packets;
        codec.encoder->encode (input.data(), (int) input.size(), packets);
        ASSERT_EQ (packets.size(), 1u);
        std::vector<float> out;
        codec.decoder->decode (packets[0]->data(), (int) packets[0]->size(), out);
        ASSERT_EQ (out.size(), (size_t) block);
        // The product is a whole number again, since a float holds every integer of up to 24 bits
        // exactly, so the cast to int drops no fraction.
        for (int i = 0; i < n; ++i)
            EXPECT_EQ (static_cast<int> (out[(size_t) i] * scale), expected[(size_t) i])
                << depth << " bit, input " << xs[(size_t) i];
    }
}

//==============================================================================
// How many units come out around a unit boundary, and what stays buffered.
TEST (CodecPacketBoundaries, UnitsComeOutWhole)
{
    // extraNeeded is how many samples past a full unit must arrive before its packet appears.
    // firstDecoded differs from unit only for Opus, where 960 - 312 = 648 samples come out of the
    // first packet.
    struct Case { const char* what; int type; int depth; int unit; int extraNeeded; size_t firstDecoded; };
    const Case cases[] = {
        // libFLAC emits a frame once the sample after it has arrived.
        { "FLAC 16 bit", Codec::flac, 16, 860, 1, 860 },
        { "FLAC 24 bit", Codec::flac, 24, 540, 1, 540 },
        // The first Opus packet loses the 312 look-ahead samples.
        { "Opus",        Codec::opus, 24, 960, 0, 960 - 312 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Codec codec (48000, c.type, c.depth, c.type == Codec::opus ? 128000 : 512001);
        std::vector<float> signal ((size_t) (4 * c.unit));
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.3f * (float) std::sin (0.01 * (double) i);

        PacketList packets;
        packets.push_back (std::make_shared<Packet> (3, 0)); // encoders append, never clear
        codec.encoder->encode (signal.data(), c.unit - 1, packets);
        EXPECT_EQ (packets.size(), 1u) << "one sample short of a unit";

        // Supplies the one missing sample plus any look-ahead. For 16 bit FLAC that is 859 + 2 =
        // 861 samples, the smallest number that releases a frame; for Opus it is 959 + 1 = 960.
        codec.encoder->encode (signal.data() + c.unit - 1, 1 + c.extraNeeded, packets);
        ASSERT_EQ (packets.size(), 2u) << "a whole unit";
        EXPECT_EQ (packets[0]->size(), 3u);
        EXPECT_GT (packets[1]->size(), 0u);
        EXPECT_LE (packets[1]->size(), 4000u);

        // Up to three whole units in one call: FLAC still holds its look-ahead sample back.
        const int pos = c.unit + c.extraNeeded;
        // Brings the total to exactly three units. For 16 bit FLAC, 2580 samples release (2580 -
        // 1) / 860 = 2 frames, so with the placeholder there are 3 entries. Opus releases all
        // three units and has 4.
        codec.encoder->encode (signal.data() + pos, 3 * c.unit - pos, packets);
        EXPECT_EQ (packets.size(), c.extraNeeded > 0 ? 3u : 4u) << "the buffered remainder plus new samples";
        // This single sample frees the third FLAC frame, while for Opus it merely starts the next
        // unit, so both end with the same count.
        codec.encoder->encode (signal.data() + 3 * c.unit, 1, packets);
        EXPECT_EQ (packets.size(), 4u);

        // Leaves out the three-byte placeholder at index 0, which no encoder made and which must
        // not reach the decoder.
        PacketList units (packets.begin() + 1, packets.end());
        std::vector<size_t> perPacket;
        decodeAll (*codec.decoder, units, &perPacket);
        ASSERT_EQ (perPacket.size(), 3u);
        EXPECT_EQ (perPacket[0], c.firstDecoded);
        EXPECT_EQ (perPacket[1], (size_t) c.unit);
        EXPECT_EQ (perPacket[2], (size_t) c.unit);
    }
}

TEST (CodecPacketBoundaries, FlacLimitIsEnforcedAndLogged)
{
    struct Case { bool doubles; std::string line; std::string text; };
    // The float and double paths differ in the number in the log line, #1 against #2, and in the
    // space at the end of the float path's exception text. Both strings are compared exactly, so
    // that space counts.
    const Case cases[] = {
        { false, " ERROR exception - Invalid Number of encode #1 samples is 288001", "FLAC encoder received too many samples " },
        { true,  " ERROR exception - Invalid Number of encode #2 samples is 288001", "FLAC encoder received too many samples" },
    };
    for (const auto& c : cases)
    {
        Codec codec (96000, Codec::flac, 16, 512001);
        EXPECT_EQ (codec.encoder->maxSamples(), 288000);

        std::vector<float> f (288001, 0.25f);
        std::vector<double> d (288001, 0.25);
        PacketList packets;
        auto encode = [&] (int n) {
            if (c.doubles)
                codec.encoder->encode (d.data(), n, packets);
            else
                codec.encoder->encode (f.data(), n, packets);
        };

        // Made inside the loop so that each case starts with an empty list of lines. It must exist
        // before the refused call, or the error line would go elsewhere.
        LogCapture log;
        EXPECT_EQ (errorText ([&] { encode (288001); }), c.text);
        ASSERT_EQ (log.lines.size(), 1u);
        EXPECT_EQ (log.lines[0], c.line);
        EXPECT_TRUE (packets.empty());

        // The largest allowed count must work on the same encoder right after the refusal. 287999
        // / 860 gives 334 packets; had the refused samples been kept in the buffer, there would be
        // far more. The log must not grow either.
        encode (288000);
        EXPECT_EQ (packets.size(), (size_t) (287999 / 860));
        EXPECT_EQ (log.lines.size(), 1u);
    }
}

//==============================================================================
// A bad unit yields nothing and leaves the output alone; the next good unit decodes.
TEST (CodecFlacRecovery, DecodingGoesOnAfterABadUnit)
{
    for (int depth : { 16, 24 })
    {
        Codec codec (44100, Codec::flac, depth, 512001);
        std::vector<float> signal (6000);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.4f * (float) std::sin (0.02 * (double) i) + 0.1f * (float) std::sin (0.3 * (double) i);
        PacketList packets;
        codec.encoder->encode (signal.data(), (int) signal.size(), packets);
        ASSERT_GE (packets.size(), 6u);

        // A second decoder that sees only intact packets supplies the expected samples, so the
        // decoder under test is never measured against its own output.
        FlacDecoder reference (depth);
        std::vector<std::vector<float>> good;
        for (const auto& p : packets)
        {
            std::vector<float> out;
            reference.decode (p->data(), (int) p->size(), out);
            good.push_back (out);
        }

        const Packet& frame = *packets[1];
        // The damaged units are copies, so the packets stay intact for the good decodes around
        // them. This one is changed in the middle, leaving the start of the frame readable; the
        // next is changed near the start.
        Packet flipped = frame;
        flipped[flipped.size() / 2] ^= 0x5a;
        Packet badHeader = frame;
        badHeader[4] ^= 0xff;
        Packet truncated (frame.begin(), frame.begin() + (long) frame.size() / 2);
        Packet garbage (300);
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = (std::uint8_t) (i * 37 + 11);
        Packet syncThenGarbage = garbage;
        // 0xff 0xf8 is how a FLAC frame with a fixed block size begins, so the decoder takes this
        // as a frame start and has to give up later than with plain garbage.
        syncThenGarbage[0] = 0xff;
        syncThenGarbage[1] = 0xf8;
        Packet twoFrames = *packets[2];
        twoFrames.insert (twoFrames.end(), packets[3]->begin(), packets[3]->end());

        struct Case { const char* what; const Packet* unit; size_t expectedSamples; };
        const Case cases[] = {
            { "checksum mismatch",   &flipped,         0 },
            { "corrupt header",      &badHeader,       0 },
            { "truncated frame",     &truncated,       0 },
            { "garbage",             &garbage,         0 },
            { "sync then garbage",   &syncThenGarbage, 0 },
            { "two frames in one",   &twoFrames,       good[2].size() },
        };

        // Runs on across the cases and wraps at the end of the list. Each case uses three good
        // units, so the six cases take 18 decodes, more than the packets at hand. Going back to
        // the start works because a FLAC frame does not depend on the ones before it.
        size_t next = 0;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (depth) + " bit, " + c.what);
            std::vector<float> out;
            codec.decoder->decode (packets[next]->data(), (int) packets[next]->size(), out);
            EXPECT_EQ (out, good[next]);
            next = (next + 1) % packets.size();

            // 9.0 lies far outside the signal, which stays within 0.5, so any sample written or
            // removed by a rejected unit shows up in the comparison.
            std::vector<float> untouched (5, 9.0f);
            codec.decoder->decode (c.unit->data(), (int) c.unit->size(), untouched);
            if (c.expectedSamples == 0)
                EXPECT_EQ (untouched, std::vector<float> (5, 9.0f));
            else
                EXPECT_EQ (untouched.size(), c.expectedSamples);

            // Two good units are checked because bytes left over from the bad one could spoil the
            // second even when the first comes out right.
            for (int k = 0; k < 2; ++k)
            {
                std::vector<float> after;
                codec.decoder->decode (packets[next]->data(), (int) packets[next]->size(), after);
                EXPECT_EQ (after, good[next]) << "good unit " << next << " after the bad one";
                next = (next + 1) % packets.size();
            }
        }
    }
}

TEST (CodecEmptyUnits, YieldNothing)
{
    // An empty payload must not make libopus conceal a "lost" packet, nor stall FLAC.
    for (int type : { Codec::flac, Codec::opus })
    {
        SCOPED_TRACE (type == Codec::flac ? "FLAC" : "Opus");
        Codec codec (48000, type, 16, type == Codec::opus ? 128000 : 512001);
        std::vector<float> signal (2000, 0.2f);
        PacketList packets;
        codec.encoder->encode (signal.data(), (int) signal.size(), packets);
        ASSERT_FALSE (packets.empty());

        std::vector<float> out;
        const std::uint8_t byte = 0;
        // Both forms of an empty unit are tried, a null pointer and a valid pointer with length 0.
        // Neither may add samples or use up decoder state.
        codec.decoder->decode (nullptr, 0, out);
        codec.decoder->decode (&byte, 0, out);
        EXPECT_TRUE (out.empty());

        codec.decoder->decode (packets[0]->data(), (int) packets[0]->size(), out);
        // If an empty unit had used up the Opus pre-skip, the first real packet would give 960
        // samples instead of 648.
        EXPECT_EQ (out.size(), type == Codec::opus ? 960u - 312u : 860u) << "the pre-skip is still owed";
    }
}

//==============================================================================
// Opus is lossy: a sine must come back in phase (the pre-skip removes the delay) and clean.
TEST (CodecOpusRoundTrip, SineComesBackAlignedAndClean)
{
    struct Case { int bitrate; double minSnrDb; };
    const Case cases[] = { { 128000, 25.0 }, { 256000, 30.0 }, { 512000, 30.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("bitrate " + std::to_string (c.bitrate));
        Codec codec (48000, Codec::opus, 24, c.bitrate);
        const int total = 48000;
        std::vector<float> input ((size_t) total);
        for (int i = 0; i < total; ++i)
            input[(size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * 997.0 * i / 48000.0);

        PacketList packets;
        // 48000 is no multiple of 512, so the last call gets only 384 samples. The total is
        // exactly 50 Opus units, and nothing is left in the buffer.
        for (int pos = 0; pos < total; pos += 512)
            codec.encoder->encode (input.data() + pos, std::min (512, total - pos), packets);
        ASSERT_EQ (packets.size(), (size_t) (total / 960));
        for (const auto& p : packets)
            ASSERT_LE (p->size(), 4000u);

        const auto output = decodeAll (*codec.decoder, packets);
        ASSERT_EQ (output.size(), packets.size() * 960 - 312);

        // Skip the encoder's warm-up; compare sample for sample over the rest.
        const size_t from = 2400, to = output.size() - 100;
        auto correlation = [&] (int lag) {
            double sum = 0;
            for (size_t i = from; i < to; ++i)
                sum += (double) output[i] * input[(size_t) ((long) i + lag)];
            return sum;
        };
        int bestLag = 0;
        // One period of 997 Hz is about 48 samples, so a range of 40 to each side holds just one
        // full peak and a shift by a whole period cannot pass for alignment. The strict comparison
        // keeps the earlier lag on a tie.
        for (int lag = -40; lag <= 40; ++lag)
            if (correlation (lag) > correlation (bestLag))
                bestLag = lag;
        EXPECT_EQ (bestLag, 0);

        double signal = 0, error = 0;
        for (size_t i = from; i < to; ++i)
        {
            signal += (double) input[i] * input[i];
            // The error is the plain difference, with no matching of gain or phase, so a level
            // change or a small delay lowers the ratio too. 25 dB means that the error energy is
            // below about 1/316 of the signal energy.
            error += ((double) output[i] - input[i]) * ((double) output[i] - input[i]);
        }
        EXPECT_GT (10.0 * std::log10 (signal / error), c.minSnrDb);
    }
}

TEST (CodecOpusRoundTrip, DoubleVariantsMatchFloat)
{
    // Two codecs are needed because encoder and decoder carry state from call to call; sharing one
    // would make the second stream depend on the first.
    Codec viaFloat (48000, Codec::opus, 24, 256000), viaDouble (48000, Codec::opus, 24, 256000);
    std::vector<double> d (3 * 960 + 100);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = 0.3 * std::sin (0.05 * (double) i);
    // Narrowed from the same doubles, so both encoders can be given equal samples. Identical
    // packet bytes then show that the double path adds no difference. The 100 samples past three
    // units stay buffered on both sides.
    const std::vector<float> f (d.begin(), d.end());

    PacketList pf, pd;
    viaFloat.encoder->encode (f.data(), (int) f.size(), pf);
    viaDouble.encoder->encode (d.data(), (int) d.size(), pd);
    ASSERT_EQ (pf.size(), 3u);
    ASSERT_EQ (pd.size(), 3u);

    std::vector<float> outF;
    std::vector<double> outD;
    for (size_t i = 0; i < pf.size(); ++i)
    {
        EXPECT_EQ (*pf[i], *pd[i]) << "packet " << i;
        std::vector<double> one;
        viaDouble.decoder->decode (pd[i]->data(), (int) pd[i]->size(), one);
        outD.insert (outD.end(), one.begin(), one.end());
        viaFloat.decoder->decode (pf[i]->data(), (int) pf[i]->size(), outF);
    }
    ASSERT_EQ (outD.size(), outF.size());
    for (size_t i = 0; i < outF.size(); ++i)
        ASSERT_EQ (outD[i], (double) outF[i]);
}

//==============================================================================
// Steady streams: encoding allocates only the packets it hands out (the packet object and
// its bytes), decoding into a vector that has room allocates nothing.
TEST (CodecAllocations, SteadyStreamsAllocateOnlyThePackets)
{
    struct Case { const char* what; int type; int depth; int bitrate; };
    const Case cases[] = {
        { "FLAC 16 bit", Codec::flac, 16, 512001 },
        { "FLAC 24 bit", Codec::flac, 24, 512001 },
        { "Opus",        Codec::opus, 24, 256000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Codec codec (48000, c.type, c.depth, c.bitrate);
        std::vector<float> chunk (1024);
        PacketList packets;
        // Reserved ahead, here and for out below, so that growth of the test's own vectors is not
        // counted against the codec.
        packets.reserve (64);
        std::vector<float> out;
        out.reserve (5760);

        long encodeAllocations = 0, decodeAllocations = 0;
        size_t produced = 0;
        for (int round = 0; round < 60; ++round)
        {
            // The phase runs on from round to round, so the codec sees one steady sine rather than
            // a jump every 1024 samples.
            for (size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = 0.3f * (float) std::sin (0.013 * (double) (round * 1024 + (int) i));
            packets.clear();

            // The count is reset just before the call and stopped right after it, so work done by
            // the test itself stays out of the figure.
            allocationCount = 0;
            countingAllocations = true;
            codec.encoder->encode (chunk.data(), (int) chunk.size(), packets);
            countingAllocations = false;
            // The first ten rounds are not counted, which lets buffers inside the codec reach
            // their final size. Packets are left out of produced for the same rounds, so the two
            // figures cover the same span.
            if (round >= 10)
            {
                encodeAllocations += allocationCount;
                produced += packets.size();
            }

            for (const auto& p : packets)
            {
                // clear() keeps the capacity, so the space reserved before the loop serves every
                // packet.
                out.clear();
                allocationCount = 0;
                countingAllocations = true;
                codec.decoder->decode (p->data(), (int) p->size(), out);
                countingAllocations = false;
                ASSERT_FALSE (out.empty());
                if (round >= 10)
                    decodeAllocations += allocationCount;
            }
        }
        // Without any packets the two checks below would pass without proving anything. For Opus
        // the 50 counted rounds give 54 packets, so at most 108 allocations are allowed.
        ASSERT_GT (produced, 0u);
        EXPECT_LE (encodeAllocations, (long) (2 * produced));
        EXPECT_EQ (decodeAllocations, 0);
    }
}
