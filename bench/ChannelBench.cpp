// Stream channel throughput: the whole send pipeline (host blocks into the ring, rate
// conversion, encoding, AUDIO envelope, frame serialisation) and the whole receive
// pipeline (frame parsing, decoding, conversion, ring, reading), each next to the bare
// libFLAC or libopus calls and the bare rate converter on the same audio in the same
// run, in alternation. Rates are in samples per second at the transmit rate (48000 Hz),
// so the figures compare directly.
// Prints "name: value unit" lines.

#include "BenchSupport.h"
#include "ClientToServer.h"
#include "MessageUtils.h"
#include "ServerToClient.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int transmitRate = 48000;
// Seconds of audio per job at either rate: 30 x 48000 = 1440000 samples, or 30 x 44100 = 1323000.
constexpr int seconds = 30;
constexpr int hostBlock = 512;
// With an odd count, the median is a value that was measured: the fifth of nine once sorted.
constexpr int rounds = 9; // alternating rounds
// Each job adds something it computed here. A volatile write has to be carried out, so the
// optimiser can't drop the work that led to it.
volatile long sink = 0;

class NoLog : public juce::Logger
{
    void logMessage(const juce::String&) override {}
};

// The fixed seed gives the same samples in every run, so figures from different runs cover the
// same input. The two tones peak at 0.6 together and the noise has a deviation of 0.01, which
// leaves ample room below full scale.
std::vector<float> makeAudio(int rate)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> audio((size_t) (rate * seconds));
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.4f * (float) std::sin(2.0 * M_PI * 220.0 * (double) i / rate)
                   + 0.2f * (float) std::sin(2.0 * M_PI * 3150.0 * (double) i / rate) + noise(rng);
    return audio;
}

// One pipeline against what it is made of, in alternation (pipeline, codec, converter,
// pipeline, ...): the bare codec calls and, for a converting pipeline, the bare rate
// converter, each alone on the same audio. All jobs handle `seconds` of audio, so the
// rates are given at 48000 Hz, and the pipeline's limit is 1 / (1/codec + 1/converter).
// Prints the median rates and the median of the per-round pipeline/limit ratios.
void compare(const char* name, const std::function<void()>& pipeline, const std::function<void()>& codec,
             const std::function<void()>& converter)
{
    // The order fixes the indices used below: took[0] is the pipeline, took[1] the codec, and
    // took[2] the converter, which exists only if one was passed.
    std::vector<std::function<void()>> jobs { pipeline, codec };
    if (converter)
        jobs.push_back(converter);
    const auto took = bench::alternate(jobs, rounds);
    // The same 1440000 counts for a 44100 Hz input too, since its 30 seconds become that many
    // samples at the transmit rate.
    const double work = (double) transmitRate * seconds;

    // The parts' times are added within a round. With 0.10 s for the codec and 0.05 s for the
    // converter, the limit is 1440000 / 0.15 = 9600000 samples/s; a pipeline taking 0.20 s reaches
    // 7200000, a ratio of 0.75.
    std::vector<double> limit;
    for (int r = 0; r < rounds; ++r)
        limit.push_back(work / (took[1][(size_t) r] + (converter ? took[2][(size_t) r] : 0.0)));
    const auto rates = bench::ratesOf(took[0], work);

    std::printf("%s_pipeline: %.0f samples/s\n", name, bench::median(rates));
    std::printf("%s_codec: %.0f samples/s\n", name, bench::median(bench::ratesOf(took[1], work)));
    if (converter)
        std::printf("%s_converter: %.0f samples/s\n", name, bench::median(bench::ratesOf(took[2], work)));
    std::printf("%s_limit: %.0f samples/s\n", name, bench::median(limit));
    // The ratio is formed per round before the median is taken, so it need not equal the quotient
    // of the two medians printed above.
    std::printf("%s_to_limit: %.3f x\n", name, bench::median(bench::ratiosOf(rates, limit)));
}

// What the Sender does with one message: serialise it into a reused buffer behind
// the 8-byte frame header.
struct FrameWriter
{
    // Still holds the last serialised message after write() returns; runSend copies its kept
    // payloads from here.
    std::string body;
    std::vector<char> frame;
    size_t bytes = 0;

    void write(const ClientAudio::msg_base& m)
    {
        // Has to come first: both the frame's size and the length in the header are taken from the
        // finished body.
        serialiseMessage(m, body);
        frame.resize(8 + body.size());
        // Both words are stored little-endian on any host. The length counts the body without the
        // header: a body of 300 bytes gives 2C 01 00 00 and a frame of 308 bytes.
        const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian(0xF2B49E2Cu),
                                         juce::ByteOrder::swapIfBigEndian((juce::uint32) body.size()) };
        std::memcpy(frame.data(), header, 8);
        std::memcpy(frame.data() + 8, body.data(), body.size());
        bytes += frame.size();
    }
};

// The send pipeline; keeps the framed payloads when asked (for the receive side).
void runSend(const std::vector<float>& hostAudio, double hostRate, int codecType, int bitrate,
             std::vector<std::string>* keep)
{
    // A new channel per run, so no state carries over between rounds; its construction falls
    // within the measured time, as the codec setup does in the bare jobs.
    ClientToServerChan chan(hostRate, transmitRate, codecType, 24, bitrate);
    FrameWriter writer;
    PacketList packets;
    packets.reserve(64);
    for (size_t pos = 0; pos < hostAudio.size(); pos += hostBlock)
    {
        // The last block may be short: 1323000 samples make 2583 full blocks and one of 504.
        const int n = (int) std::min((size_t) hostBlock, hostAudio.size() - pos);
        chan.pushSamples(hostAudio.data() + pos, n);
        // The previous block's packets are already framed and must not be framed again. The loop
        // below copes with any number of packets, including none.
        packets.clear();
        chan.retrieve(packets);
        for (auto& p : packets)
        {
            ClientAudio::msg_base m;
            m.set_id(ClientAudio::msg_base::AUDIO);
            m.mutable_audio()->set_channel(0);
            m.mutable_audio()->set_data(p->data(), p->size());
            writer.write(m);
            // The body is kept without the frame header, because parseMessage in runReceive takes
            // the bare message. Timed runs pass nullptr, so this copy stays out of the figures.
            if (keep != nullptr)
                keep->push_back(writer.body);
        }
    }
    sink += (long) writer.bytes;
}

// The receive pipeline: parse, decode, convert, ring, and the audio thread's reads.
void runReceive(const std::vector<std::string>& payloads, double hostRate, int codecType, int bitrate)
{
    ServerToClientChan chan(hostRate, transmitRate, codecType, 24, bitrate);
    AudioLinkTable links;
    std::vector<float> out(4096);
    // The reader follows the writer about 1024 samples behind, as the audio thread
    // does behind the delay, so the ring stays small and never runs dry.
    const double perUnit = (codecType == Codec::flac ? 540.0 : 960.0) * hostRate / transmitRate;
    // Host samples due so far, kept as a fraction: a FLAC unit at 44100 Hz is 540 x 0.91875 =
    // 496.125 samples, and rounding each unit would let the reader drift from the writer.
    double expected = 0.0;
    long readSoFar = 0;
    for (auto& payload : payloads)
    {
        auto m = parseMessage(payload.data(), payload.size());
        // Refers into the message, so m has to live until receive() has returned.
        const auto& data = m->audio().data();
        chan.receive(data.data(), (int) data.size());
        expected += perUnit;
        // Negative until more than 1024 samples are due. With units of 496.125, the first two give
        // no read, the third gives 1488 - 1024 = 464 and the fourth 960 - 464 = 496.
        const int n = std::min((int) out.size(), (int) (expected - 1024.0) - (int) readSoFar);
        if (n > 0)
        {
            chan.read(out.data(), n, links, nullptr);
            readSoFar += n;
        }
    }
    sink += (long) out[0];
}

//==============================================================================
struct RawFlacEncoder
{
    FLAC__StreamEncoder* handle = FLAC__stream_encoder_new();
    size_t bytes = 0;

    RawFlacEncoder()
    {
        // Verifying makes libFLAC decode its own output and compare it with the input, so that
        // work is part of the bare encoder's time.
        FLAC__stream_encoder_set_verify(handle, true);
        FLAC__stream_encoder_set_compression_level(handle, 5);
        FLAC__stream_encoder_set_channels(handle, 1);
        FLAC__stream_encoder_set_bits_per_sample(handle, 24);
        FLAC__stream_encoder_set_sample_rate(handle, transmitRate);
        FLAC__stream_encoder_set_blocksize(handle, 540);
        // The settings above must precede this call, as libFLAC refuses them on an initialised
        // encoder. It keeps `this` for the callback, so the object must stay at its address.
        FLAC__stream_encoder_init_stream(handle, &write, nullptr, nullptr, nullptr, this);
    }
    ~RawFlacEncoder()
    {
        // Encodes the samples still short of a full block and calls write() for them, so it must
        // run before the delete. 1440000 samples leave 360 after 2666 blocks of 540.
        FLAC__stream_encoder_finish(handle);
        FLAC__stream_encoder_delete(handle);
    }
    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte[], size_t n, uint32_t,
                                                uint32_t, void* data)
    {
        static_cast<RawFlacEncoder*>(data)->bytes += n;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
};

// Decodes a prepared list of FLAC units through libFLAC's pull interface: process calls make the
// library ask read() for bytes and hand the samples to write(). The list has to be filled before
// the first process call.
struct RawFlacDecoder
{
    FLAC__StreamDecoder* handle = FLAC__stream_decoder_new();
    std::vector<std::string> frames;
    size_t next = 0;
    std::vector<float> out = std::vector<float>(4096);

    RawFlacDecoder()
    {
        FLAC__stream_decoder_set_md5_checking(handle, false);
        FLAC__stream_decoder_set_metadata_ignore_all(handle);
        FLAC__stream_decoder_init_stream(handle, &read, nullptr, nullptr, nullptr, nullptr, &write, nullptr, &error,
                                         this);
    }
    ~RawFlacDecoder()
    {
        FLAC__stream_decoder_finish(handle);
        FLAC__stream_decoder_delete(handle);
    }
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data)
    {
        auto& self = *static_cast<RawFlacDecoder*>(data);
        if (self.next >= self.frames.size())
        {
            *n = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        // One unit per call. next moves past it whole, so a unit has to fit into the room that *n
        // offers.
        const auto& f = self.frames[self.next++];
        *n = std::min(*n, f.size());
        std::memcpy(buffer, f.data(), *n);
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* data)
    {
        auto& self = *static_cast<RawFlacDecoder*>(data);
        // Each block overwrites out from the start. The divisor is 2^23, full scale for 24-bit
        // samples: 4194304 becomes 0.5.
        for (uint32_t i = 0; i < frame->header.blocksize && i < self.out.size(); ++i)
            self.out[i] = (float) buffer[0][i] / 8388608.0f;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // libFLAC won't initialise a decoder without an error callback, so an empty one is supplied.
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

FLAC__int32 quantise24(float x)
{
    // The upper bound lies below 1 because 1.0 would scale to 8388608, one above the largest
    // 24-bit value. -1.0 maps to -8388608, which still fits.
    return (FLAC__int32) std::lrint(std::clamp(x, -1.0f, 0.9999998f) * 8388608.0f);
}

// Takes the codec data out of the AUDIO envelopes ahead of the measurements, so the bare decoders
// spend no time on message parsing. Order and count stay those of the payloads.
std::vector<std::string> framesOf(const std::vector<std::string>& payloads)
{
    std::vector<std::string> frames;
    for (auto& p : payloads)
    {
        ClientAudio::msg_base m;
        m.ParseFromString(p);
        frames.push_back(m.audio().data());
    }
    return frames;
}
} // namespace

int main()
{
    NoLog quiet;
    juce::Logger::setCurrentLogger(&quiet);
    const auto audio48 = makeAudio(transmitRate);
    const auto audio44 = makeAudio(44100);
    // The bare encoders always take the 48000 Hz audio, since a converting pipeline also encodes
    // at the transmit rate.
    const int total = (int) audio48.size();

    // The bare parts ----------------------------------------------------------------
    const std::function<void()> flacEncRaw = [&] {
        RawFlacEncoder raw;
        FLAC__int32 block[hostBlock];
        for (int pos = 0; pos < total; pos += hostBlock)
        {
            const int n = std::min(hostBlock, total - pos);
            for (int i = 0; i < n; ++i)
                block[i] = quantise24(audio48[(size_t) (pos + i)]);
            const FLAC__int32* channels[1] = { block };
            // Calls of 512 samples need not match the block size of 540; libFLAC gathers the input
            // into blocks itself.
            FLAC__stream_encoder_process(raw.handle, channels, (uint32_t) n);
        }
        sink += (long) raw.bytes;
    };

    const std::function<void()> opusEncRaw = [&] {
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(transmitRate, 1, OPUS_APPLICATION_AUDIO, &err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(256000));
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
        opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
        unsigned char packet[4000];
        long bytes = 0;
        // Opus takes whole frames only, here 960 samples or 20 ms. 1440000 / 960 = 1500, so no
        // audio is left over.
        for (int pos = 0; pos + 960 <= total; pos += 960)
            bytes += opus_encode_float(enc, audio48.data() + pos, 960, packet, sizeof(packet));
        opus_encoder_destroy(enc);
        sink += bytes;
    };

    // The rate converter alone, in both directions, in the blocks the pipelines use.
    auto converter = [&](double from, double to, const std::vector<float>& input) {
        // The rates are captured by value because the returned job outlives this call's
        // parameters; the audio is captured by reference and must outlive the job, as main's
        // vectors do.
        return [&input, from, to] {
            StreamResampler conv(from, to, "");
            // Ample for one block: 512 samples become about 557 going up to 48000 Hz and about 470
            // going down to 44100 Hz.
            std::vector<float> out(4096);
            long produced = 0;
            for (size_t pos = 0; pos < input.size(); pos += hostBlock)
            {
                const int n = (int) std::min((size_t) hostBlock, input.size() - pos);
                produced += conv.process(input.data() + pos, n, out.data(), (int) out.size());
            }
            sink += produced;
        };
    };
    const std::function<void()> convUp = converter(44100.0, transmitRate, audio44);
    const std::function<void()> convDown = converter(transmitRate, 44100.0, audio48);

    // Send pipelines ------------------------------------------------------------
    std::vector<std::string> flacPayloads44, opusPayloads44, flacPayloads48;
    // These untimed runs produce the input of all the decoding jobs, so they must come before
    // framesOf and the receive comparisons.
    runSend(audio44, 44100.0, Codec::flac, 0, &flacPayloads44);
    runSend(audio44, 44100.0, Codec::opus, 256000, &opusPayloads44);
    runSend(audio48, 48000.0, Codec::flac, 0, &flacPayloads48);

    compare("send_flac24_44k1_to_48k", [&] { runSend(audio44, 44100.0, Codec::flac, 0, nullptr); }, flacEncRaw,
            convUp);
    // The empty converter makes compare() leave out the converter line, and the limit is then the
    // codec's own rate.
    compare("send_flac24_48k", [&] { runSend(audio48, 48000.0, Codec::flac, 0, nullptr); }, flacEncRaw, {});
    compare("send_opus256k_44k1_to_48k", [&] { runSend(audio44, 44100.0, Codec::opus, 256000, nullptr); },
            opusEncRaw, convUp);

    // Raw decoding of the same units ------------------------------------------------
    const auto flacFrames = framesOf(flacPayloads44);
    const auto opusFrames = framesOf(opusPayloads44);
    const std::function<void()> flacDecRaw = [&] {
        // A new decoder per run starts again at the first unit; one that had reached the end of
        // its list would have nothing left to decode.
        RawFlacDecoder raw;
        raw.frames = flacFrames;
        for (size_t i = 0; i < flacFrames.size(); ++i)
            FLAC__stream_decoder_process_single(raw.handle);
        sink += (long) raw.out[0];
    };
    const std::function<void()> opusDecRaw = [&] {
        int err = 0;
        OpusDecoder* dec = opus_decoder_create(transmitRate, 1, &err);
        // 5760 samples are 120 ms at 48000 Hz, the longest duration an Opus packet can hold.
        std::vector<float> out(5760);
        long samples = 0;
        for (const auto& p : opusFrames)
            samples += opus_decode_float(dec, (const unsigned char*) p.data(), (int) p.size(), out.data(), 5760, 0);
        opus_decoder_destroy(dec);
        sink += samples;
    };

    // Receive pipelines -----------------------------------------------------------
    compare("receive_flac24_48k_to_44k1", [&] { runReceive(flacPayloads44, 44100.0, Codec::flac, 0); }, flacDecRaw,
            convDown);
    // The pipeline reads the units of the 48000 Hz send, while flacDecRaw decodes those in
    // flacPayloads44; both stem from 30 seconds of the same two tones.
    compare("receive_flac24_48k", [&] { runReceive(flacPayloads48, 48000.0, Codec::flac, 0); }, flacDecRaw, {});
    compare("receive_opus256k_48k_to_44k1", [&] { runReceive(opusPayloads44, 44100.0, Codec::opus, 256000); },
            opusDecRaw, convDown);
    // JUCE holds only a plain pointer to the logger, so it is reset before quiet is destroyed on
    // return.
    juce::Logger::setCurrentLogger(nullptr);
    return 0;
}
