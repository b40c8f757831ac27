/*
 * Encodes one channel of source audio once in the constructor, then measures how much CPU time
 * further encoding and decoding take on the calling thread. The constructor stores the encoded
 * frames, and a timed run encodes the source afresh while its decoding half cycles through those
 * stored frames, so the two halves don't feed each other. Codec objects are made and destroyed
 * inside each timed half, so their set-up and tear-down count in the result. The FLAC library
 * works through callbacks that find their object again through the pointer given at
 * initialisation.
 */
#pragma once
// The bare library work of one stream channel: libFLAC (24 bit, 540-sample frames, the
// settings the product's encoder uses) or libopus (20 ms packets) encoding and decoding
// the same audio, with nothing around the library calls but the sample conversion.
// The streaming benchmarks time it on a thread's own CPU clock next to an instance's
// threads, so that an instance's whole cost can be read as a multiple of its codec's.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <opus.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace bench
{
// The clock advances only while the calling thread runs, so time asleep adds nothing, and a
// difference means something only when both readings come from the same thread.
inline double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

class BareCodec
{
public:
    enum Type { flac, opus };

    // `audio`: one channel of samples at 48 kHz, encoded and decoded in a loop.
    BareCodec(Type codecType, int bitrate, std::vector<float> audio)
        : type(codecType), opusBitrate(bitrate), source(std::move(audio))
    {
        // The decoder's input: the source encoded once.
        if (type == flac)
        {
            // The frames are moved out before this encoder's destructor flushes it, so a short
            // last block isn't kept: 48000 samples leave 88 frames of 540, and the remaining 480
            // samples are dropped.
            FlacEncoder keep(true);
            keep.process(source.data(), (int) source.size());
            frames = std::move(keep.frames);
        }
        else
        {
            OpusEncoder* enc = makeOpusEncoder();
            unsigned char packet[4000];
            // Takes whole packets only, so 48000 samples give 50 packets and a tail below 960
            // samples is left out.
            for (size_t pos = 0; pos + opusFrame <= source.size(); pos += opusFrame)
            {
                const int n = opus_encode_float(enc, source.data() + pos, opusFrame, packet, sizeof(packet));
                // A negative result is an Opus error code, not a length.
                if (n > 0)
                    frames.emplace_back(packet, packet + n);
            }
            opus_encoder_destroy(enc);
        }
    }

    // CPU seconds of this thread to encode and to decode `samples` samples of one
    // channel (a whole number of the source's lengths is not needed).
    double cpuSecondsFor(long samples)
    {
        const double t0 = threadCpuSeconds();
        encode(samples);
        decode(samples);
        return threadCpuSeconds() - t0;
    }

    long sink = 0; // keeps the results alive

private:
    static constexpr int opusFrame = 960;
    static constexpr int flacFrame = 540;
    static constexpr int chunk = 1024;

    // The library holds this object's address from initialisation until finish, so it must not be
    // copied or moved in between.
    struct FlacEncoder
    {
        FLAC__StreamEncoder* handle = FLAC__stream_encoder_new();
        bool keepFrames;
        long bytes = 0;
        std::vector<std::vector<unsigned char>> frames;

        explicit FlacEncoder(bool keep) : keepFrames(keep)
        {
            FLAC__stream_encoder_set_verify(handle, true);
            FLAC__stream_encoder_set_compression_level(handle, 5);
            FLAC__stream_encoder_set_channels(handle, 1);
            FLAC__stream_encoder_set_bits_per_sample(handle, 24);
            FLAC__stream_encoder_set_sample_rate(handle, 48000);
            FLAC__stream_encoder_set_blocksize(handle, flacFrame);
            // Initialisation already calls write with the stream header, which works because the
            // member initialisers have run before this body.
            FLAC__stream_encoder_init_stream(handle, &write, nullptr, nullptr, nullptr, this);
        }
        ~FlacEncoder()
        {
            // Finishing encodes the samples still waiting and calls write again, so it has to come
            // before the delete and while the members still exist.
            FLAC__stream_encoder_finish(handle);
            FLAC__stream_encoder_delete(handle);
        }
        void process(const float* samples, int count)
        {
            FLAC__int32 block[chunk];
            for (int pos = 0; pos < count; pos += chunk)
            {
                const int n = std::min(chunk, count - pos);
                // Scales to signed 24 bit: 0.5 becomes 4194304 and -1.0 becomes -8388608. The
                // upper clamp is just below 1.0 because 1.0 would give 8388608, one past the
                // largest 24-bit value.
                for (int i = 0; i < n; ++i)
                    block[i] = (FLAC__int32) std::lrint(std::clamp(samples[pos + i], -1.0f, 0.9999998f) * 8388608.0f);
                const FLAC__int32* channels[1] = { block };
                FLAC__stream_encoder_process(handle, channels, (uint32_t) n);
            }
        }
        static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                                    uint32_t samples, uint32_t, void* data)
        {
            auto& self = *static_cast<FlacEncoder*>(data);
            // A count of zero marks stream header data, which is neither counted nor stored; the
            // kept list therefore holds audio frames alone.
            if (samples > 0)
            {
                self.bytes += (long) n;
                if (self.keepFrames)
                    self.frames.emplace_back(buffer, buffer + n);
            }
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
    };

    struct FlacDecoder
    {
        FLAC__StreamDecoder* handle = FLAC__stream_decoder_new();
        // Borrowed, not owned: it must be set before the first decode call, because read
        // dereferences it, and the list must outlive the decoder.
        const std::vector<std::vector<unsigned char>>* frames = nullptr;
        size_t next = 0;
        std::vector<float> out = std::vector<float>(4096);

        FlacDecoder()
        {
            FLAC__stream_decoder_set_md5_checking(handle, false);
            FLAC__stream_decoder_set_metadata_ignore_all(handle);
            FLAC__stream_decoder_init_stream(handle, &read, nullptr, nullptr, nullptr, nullptr, &write, nullptr, &error, this);
        }
        ~FlacDecoder()
        {
            FLAC__stream_decoder_finish(handle);
            FLAC__stream_decoder_delete(handle);
        }
        static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data)
        {
            auto& self = *static_cast<FlacDecoder*>(data);
            // Also keeps the modulo below from dividing by zero.
            if (self.frames->empty())
            {
                *n = 0;
                return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            }
            // Hands over one stored frame per call and wraps after the last, so the decoder sees
            // an endless stream without a header.
            const auto& f = (*self.frames)[self.next];
            self.next = (self.next + 1) % self.frames->size();
            *n = std::min(*n, f.size());
            std::memcpy(buffer, f.data(), *n);
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        }
        static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[], void* data)
        {
            auto& self = *static_cast<FlacDecoder*>(data);
            // Each frame overwrites the buffer from its start, so only the latest one remains.
            const uint32_t n = std::min<uint32_t>(frame->header.blocksize, (uint32_t) self.out.size());
            for (uint32_t i = 0; i < n; ++i)
                self.out[i] = (float) buffer[0][i] * (1.0f / 8388608.0f);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        // libFLAC refuses to initialise a decoder without an error callback, so this one exists
        // although it does nothing.
        static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    };

    // The caller owns the encoder and must destroy it.
    OpusEncoder* makeOpusEncoder() const
    {
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(opusBitrate));
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
        opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
        return enc;
    }

    void encode(long samples)
    {
        // Rounded down to whole chunks: a 48000-sample source gives 47104, so a request for 100000
        // samples runs as 47104, 47104 and 5792.
        const long length = (long) source.size() / chunk * chunk;
        if (type == flac)
        {
            // One encoder serves all rounds, so a FLAC frame may span the point where the source
            // starts again.
            FlacEncoder enc(false);
            for (long done = 0; done < samples;)
            {
                const long n = std::min(samples - done, length);
                enc.process(source.data(), (int) n);
                done += n;
            }
            sink += enc.bytes;
        }
        else
        {
            OpusEncoder* enc = makeOpusEncoder();
            unsigned char packet[4000];
            size_t pos = 0;
            // Rounds up to whole packets: 1000 samples cost two.
            for (long done = 0; done < samples; done += opusFrame)
            {
                if (pos + opusFrame > source.size())
                    pos = 0;
                sink += opus_encode_float(enc, source.data() + pos, opusFrame, packet, sizeof(packet));
                pos += opusFrame;
            }
            opus_encoder_destroy(enc);
        }
    }

    void decode(long samples)
    {
        // Nothing was stored when the source was too short for one frame, and the Opus branch's
        // modulo needs a non-empty list.
        if (frames.empty())
            return;
        if (type == flac)
        {
            FlacDecoder dec;
            dec.frames = &frames;
            for (long done = 0; done < samples; done += flacFrame)
                FLAC__stream_decoder_process_single(dec.handle);
            sink += (long) dec.out[0];
        }
        else
        {
            int err = 0;
            OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
            // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last; the packets
            // here decode to 960.
            std::vector<float> out(5760);
            size_t next = 0;
            for (long done = 0; done < samples; done += opusFrame)
            {
                const auto& p = frames[next];
                next = (next + 1) % frames.size();
                sink += opus_decode_float(dec, p.data(), (int) p.size(), out.data(), 5760, 0);
            }
            opus_decoder_destroy(dec);
        }
    }

    Type type;
    int opusBitrate;
    std::vector<float> source;
    // Filled by the constructor and only read afterwards, so every timed run decodes the same data
    // from the first frame on.
    std::vector<std::vector<unsigned char>> frames;
};
} // namespace bench
