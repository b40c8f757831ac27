// Stream codec throughput: our encoders and decoders against the bare libFLAC and libopus
// calls with the same settings on the same audio, in the same run.
// Prints "name: value unit" lines.

#include "BenchSupport.h"
#include "Codec.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace
{
constexpr int rate = 48000;
constexpr int seconds = 20;
constexpr int totalSamples = rate * seconds;
constexpr int chunk = 1024; // about what the send thread takes per pass
constexpr int rounds = 15; // alternating rounds of 20 s of audio each
volatile long sink = 0; // keeps results of the bare calls alive

// The generator has a fixed seed, so repeated runs of one build measure the same audio. The two
// tones peak at 0.6 together and the noise deviates by 0.01, which leaves ample room below full
// scale.
std::vector<float> makeAudio()
{
    std::mt19937 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.01f);
    std::vector<float> audio (totalSamples);
    for (int i = 0; i < totalSamples; ++i)
        audio[(size_t) i] = 0.4f * (float) std::sin (2.0 * M_PI * 220.0 * i / rate)
                            + 0.2f * (float) std::sin (2.0 * M_PI * 3150.0 * i / rate) + noise (rng);
    return audio;
}

// Ours and the bare calls in alternation, `rounds` rounds; prints the median rate of
// each side and the median of the per-round ratios.
void compare (const char* name, const std::function<void()>& ours, int oursSamples,
              const std::function<void()>& raw, int rawSamples)
{
    // This local hides the constant of the same name: here it holds the measured times, index 0
    // for our side and 1 for the bare one, in the order the two callables are passed. Each side
    // has its own sample count because the two may process different amounts.
    const auto seconds = bench::alternate ({ ours, raw }, rounds);
    const auto oursRates = bench::ratesOf (seconds[0], oursSamples);
    const auto rawRates = bench::ratesOf (seconds[1], rawSamples);
    std::printf ("%s_ours: %.0f samples/s\n", name, bench::median (oursRates));
    std::printf ("%s_raw: %.0f samples/s\n", name, bench::median (rawRates));
    std::printf ("%s_ratio: %.3f x\n", name, bench::median (bench::ratiosOf (oursRates, rawRates)));
}

//==============================================================================
struct RawFlacEncoder
{
    FLAC__StreamEncoder* handle = FLAC__stream_encoder_new();
    // Counts compressed audio only, since write() skips the stream's header blocks.
    size_t bytes = 0;
    std::vector<std::vector<FLAC__byte>> frames;
    // Off by default, so that the timed encode runs do not pay for copying each frame.
    bool keepFrames = false;

    RawFlacEncoder()
    {
        // The setters take effect only before the init call below; libFLAC refuses them on an
        // initialised encoder.
        FLAC__stream_encoder_set_verify (handle, true);
        FLAC__stream_encoder_set_compression_level (handle, 5);
        FLAC__stream_encoder_set_channels (handle, 1);
        FLAC__stream_encoder_set_bits_per_sample (handle, 24);
        FLAC__stream_encoder_set_sample_rate (handle, rate);
        FLAC__stream_encoder_set_blocksize (handle, 540);
        // libFLAC keeps this pointer for its callbacks, so the object must stay at its address for
        // as long as the handle lives. There is no seek callback, so the header is not rewritten
        // at the end.
        FLAC__stream_encoder_init_stream (handle, &write, nullptr, nullptr, nullptr, this);
    }
    ~RawFlacEncoder()
    {
        // Finishing encodes the samples still short of a full block and passes them to write(), so
        // it has to come before the delete and while the members are still alive. In the timed
        // runs this flush is part of the measured time.
        FLAC__stream_encoder_finish (handle);
        FLAC__stream_encoder_delete (handle);
    }
    static FLAC__StreamEncoderWriteStatus write (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                                 uint32_t samples, uint32_t, void* data)
    {
        auto& self = *static_cast<RawFlacEncoder*> (data);
        // libFLAC reports zero samples for metadata such as the stream header. Leaving it out
        // means that frames holds audio frames alone, one entry per write.
        if (samples > 0)
        {
            self.bytes += n;
            if (self.keepFrames)
                self.frames.emplace_back (buffer, buffer + n);
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
};

struct RawFlacDecoder
{
    FLAC__StreamDecoder* handle = FLAC__stream_decoder_new();
    // Borrowed, not owned. It must be set before the first process call, because read()
    // dereferences it without a check; construction itself reads nothing.
    const std::vector<std::vector<FLAC__byte>>* frames = nullptr;
    size_t next = 0;
    // Room for one decoded block; write() overwrites it from the start each time. The blocks here
    // have 540 samples, well within 4096.
    std::vector<FLAC__int32> out = std::vector<FLAC__int32> (4096);

    RawFlacDecoder()
    {
        FLAC__stream_decoder_set_md5_checking (handle, false);
        FLAC__stream_decoder_set_metadata_ignore_all (handle);
        FLAC__stream_decoder_init_stream (handle, &read, nullptr, nullptr, nullptr, nullptr, &write, nullptr, &error, this);
    }
    ~RawFlacDecoder()
    {
        FLAC__stream_decoder_finish (handle);
        FLAC__stream_decoder_delete (handle);
    }
    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data)
    {
        auto& self = *static_cast<RawFlacDecoder*> (data);
        if (self.next >= self.frames->size())
        {
            *n = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        // Hands over one stored frame per call and moves on. The stored frames come without a
        // stream header, so the decoder finds its place by the sync code that begins each frame.
        const auto& f = (*self.frames)[self.next++];
        *n = std::min (*n, f.size());
        std::memcpy (buffer, f.data(), *n);
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data)
    {
        auto& self = *static_cast<RawFlacDecoder*> (data);
        // Copies channel 0 only, as the stream is mono.
        std::memcpy (self.out.data(), buffer[0], frame->header.blocksize * sizeof (FLAC__int32));
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // Does nothing, but libFLAC refuses to initialise a stream decoder without an error callback.
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

FLAC__int32 quantise24 (float x)
{
    // The upper bound stays just below 1 because 1.0 would scale to 8388608, one more than 24 bits
    // can hold. As a float the bound gives 8388606.5, which rounds to 8388606; -1.0 gives
    // -8388608, the lowest 24-bit value.
    return (FLAC__int32) std::lrint (std::clamp (x, -1.0f, 0.9999998f) * 8388608.0f);
}
} // namespace

int main()
{
    const auto audio = makeAudio();
    // Converted ahead of time for the encoder that supplies the decode test; the timed bare encode
    // converts for itself.
    std::vector<FLAC__int32> ints (audio.size());
    std::transform (audio.begin(), audio.end(), ints.begin(), quantise24);

    // FLAC 24 bit at 48 kHz: encode ------------------------------------------------
    PacketList flacPackets;
    const std::function<void()> flacEncOurs = [&] {
        // Built inside the callable, so every run starts with a fresh encoder and its setup is
        // timed, as it is on the bare side.
        Codec codec (rate, Codec::flac, 24, 512001);
        // Cleared on each run, so the list holds no packets of earlier rounds when the decode test
        // below reads it.
        flacPackets.clear();
        // 960000 / 540 gives 1777 whole blocks, and the extra one covers the remaining 420
        // samples.
        flacPackets.reserve (totalSamples / 540 + 1);
        // The last pass is shorter: 960000 samples are 937 chunks of 1024 and one of 512.
        for (int pos = 0; pos < totalSamples; pos += chunk)
            codec.encoder->encode (audio.data() + pos, std::min (chunk, totalSamples - pos), flacPackets);
    };
    const int flacEncOursSamples = totalSamples;

    const std::function<void()> flacEncRaw = [&] {
        RawFlacEncoder raw;
        for (int pos = 0; pos < totalSamples; pos += chunk)
        {
            // Same work as ours minus the packet objects: convert, then hand to libFLAC.
            FLAC__int32 block[chunk];
            const int n = std::min (chunk, totalSamples - pos);
            for (int i = 0; i < n; ++i)
                block[i] = quantise24 (audio[(size_t) (pos + i)]);
            // libFLAC takes one pointer per channel, hence an array of one for mono.
            const FLAC__int32* channels[1] = { block };
            FLAC__stream_encoder_process (raw.handle, channels, (uint32_t) n);
        }
    };
    const int flacEncRawSamples = totalSamples;
    compare ("flac24_48k_encode", flacEncOurs, flacEncOursSamples, flacEncRaw, flacEncRawSamples);

    // FLAC 24 bit at 48 kHz: decode ------------------------------------------------
    RawFlacEncoder keep;
    keep.keepFrames = true;
    {
        const FLAC__int32* channels[1] = { ints.data() };
        FLAC__stream_encoder_process (keep.handle, channels, (uint32_t) totalSamples);
    }
    const int flacDecodedSamples = (int) flacPackets.size() * 540;

    const std::function<void()> flacDecOurs = [&] {
        FlacDecoder decoder (24);
        std::vector<float> out;
        out.reserve (540);
        for (const auto& p : flacPackets)
            decoder.decode (p->data(), (int) p->size(), out);
    };
    const int flacDecOursSamples = flacDecodedSamples;

    const std::function<void()> flacDecRaw = [&] {
        RawFlacDecoder raw;
        raw.frames = &keep.frames;
        // One call decodes one audio frame, so the loop runs once per stored frame.
        for (size_t i = 0; i < keep.frames.size(); ++i)
            FLAC__stream_decoder_process_single (raw.handle);
    };
    // Taken from this side's own frames, as the two sides decode separately encoded streams.
    const int flacDecRawSamples = (int) keep.frames.size() * 540;
    compare ("flac24_48k_decode", flacDecOurs, flacDecOursSamples, flacDecRaw, flacDecRawSamples);

    // Opus 256 kbit/s: encode ------------------------------------------------------
    PacketList opusPackets;
    const std::function<void()> opusEncOurs = [&] {
        Codec codec (rate, Codec::opus, 24, 256000);
        opusPackets.clear();
        opusPackets.reserve (totalSamples / 960 + 1);
        for (int pos = 0; pos < totalSamples; pos += chunk)
            codec.encoder->encode (audio.data() + pos, std::min (chunk, totalSamples - pos), opusPackets);
    };
    const int opusEncOursSamples = totalSamples;

    const std::function<void()> opusEncRaw = [&] {
        int err = 0;
        OpusEncoder* enc = opus_encoder_create (rate, 1, OPUS_APPLICATION_AUDIO, &err);
        opus_encoder_ctl (enc, OPUS_SET_BITRATE (256000));
        opus_encoder_ctl (enc, OPUS_SET_COMPLEXITY (10));
        opus_encoder_ctl (enc, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
        // At 256 kbit/s a 20 ms packet averages 640 bytes, so the buffer leaves plenty of room for
        // larger ones.
        unsigned char packet[4000];
        long bytes = 0;
        // 960 samples are 20 ms at 48 kHz. The audio divides into exactly 1000 such frames, so no
        // tail is left out and the full sample count holds for this side.
        for (int pos = 0; pos + 960 <= totalSamples; pos += 960)
            bytes += opus_encode_float (enc, audio.data() + pos, 960, packet, sizeof (packet));
        opus_encoder_destroy (enc);
        sink += bytes;
    };
    const int opusEncRawSamples = totalSamples;
    compare ("opus_256k_encode", opusEncOurs, opusEncOursSamples, opusEncRaw, opusEncRawSamples);

    // Opus 256 kbit/s: decode ------------------------------------------------------
    const int opusDecodedSamples = (int) opusPackets.size() * 960;
    const std::function<void()> opusDecOurs = [&] {
        OpusDec decoder;
        std::vector<float> out;
        out.reserve (960);
        for (const auto& p : opusPackets)
        {
            // Keeps the capacity, so the buffer is reused from packet to packet.
            out.clear();
            decoder.decode (p->data(), (int) p->size(), out);
        }
    };
    const int opusDecOursSamples = opusDecodedSamples;

    const std::function<void()> opusDecRaw = [&] {
        int err = 0;
        OpusDecoder* dec = opus_decoder_create (rate, 1, &err);
        // 5760 samples are 120 ms at 48 kHz, the longest duration an Opus packet can have.
        std::vector<float> out (5760);
        long samples = 0;
        for (const auto& p : opusPackets)
            samples += opus_decode_float (dec, p->data(), (int) p->size(), out.data(), 5760, 0);
        opus_decoder_destroy (dec);
        sink += samples;
    };
    const int opusDecRawSamples = opusDecodedSamples;
    compare ("opus_256k_decode", opusDecOurs, opusDecOursSamples, opusDecRaw, opusDecRawSamples);

    // Here the name means the 20 s constant again. For scale, unpacked 24-bit mono at this rate
    // takes 48000 * 3 = 144000 bytes/s.
    std::printf ("flac24_48k_bytes_per_second: %.0f bytes/s\n", (double) keep.bytes / seconds);
    return 0;
}
