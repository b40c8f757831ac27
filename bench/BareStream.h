#pragma once
// The least work of streaming a stereo track in real time, as the reference of the
// streaming benchmarks: what an instance cannot leave out. In passes of the instance's
// own pace (a pass whenever more than 512 samples wait, nine 64-sample blocks at
// 48 kHz), the calling thread encodes each channel's new samples with the bare library
// (libFLAC as BareCodec sets it up, or libopus 20 ms packets), writes the pass's
// frames, each behind an 8-byte header, to a loopback TCP socket in one write and
// sleeps until the next pass; a second thread ("pw-bench-ref") sleeps in the read,
// takes each frame off the socket and decodes it. The CPU time of both threads is
// the reference's: the codec of the whole stream, the socket's calls on both sides
// and a wake-up of each side per pass. No envelope, no queue, no lock.
#include "BareCodec.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <opus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace bench
{
class BareStream
{
public:
    static constexpr const char* threadName = "pw-bench-ref";
    static constexpr int passSamples = 576; // the first whole number of 64-sample blocks above 512

    // `audio`: one channel at 48 kHz, fed to every channel in a loop.
    BareStream(BareCodec::Type codecType, int bitrate, std::vector<float> audio, int numChannels)
        : type(codecType), opusBitrate(bitrate), channels(numChannels), source(std::move(audio))
    {
        openLoopback();
    }

    ~BareStream()
    {
        for (int fd : { sendFd, receiveFd })
            if (fd >= 0)
                ::close(fd);
    }

    bool isReady() const noexcept { return sendFd >= 0 && receiveFd >= 0; }

    // Streams for `seconds` of wall time in real-time passes; returns the CPU seconds
    // of this thread and of the reading thread over that time.
    double cpuSecondsFor(double seconds)
    {
        if (!isReady())
            return 0.0;
        std::atomic<double> readerCpu { 0.0 };
        std::thread reader([this, &readerCpu] {
            pthread_setname_np(pthread_self(), threadName);
            const double t0 = threadCpuSeconds();
            receive();
            readerCpu = threadCpuSeconds() - t0;
        });

        const double t0 = threadCpuSeconds();
        std::vector<std::unique_ptr<Encoder>> encoders;
        for (int c = 0; c < channels; ++c)
            encoders.push_back(std::make_unique<Encoder>(*this));
        std::vector<unsigned char> out;
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>((double) passSamples / 48000.0);
        auto next = start;
        size_t pos = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds))
        {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
            if (pos + passSamples > source.size())
                pos = 0;
            out.clear();
            for (int c = 0; c < channels; ++c)
                encoders[(size_t) c]->encode(source.data() + pos, passSamples, (std::uint32_t) c, out);
            pos += passSamples;
            writeAll(out.data(), out.size());
        }
        // The end: a header with no frame behind it.
        unsigned char end[8] = {};
        std::memset(end, 0xff, 4);
        writeAll(end, sizeof(end));
        encoders.clear();
        const double used = threadCpuSeconds() - t0;
        reader.join();
        return used + readerCpu.load();
    }

    long sink = 0;

private:
    static constexpr int opusFrame = 960;
    static constexpr int flacFrame = 540;

    // One channel's encoder; each finished frame goes behind its header into `out`.
    struct Encoder
    {
        BareStream& owner;
        FLAC__StreamEncoder* flac = nullptr;
        OpusEncoder* opus = nullptr;
        std::vector<float> pending;
        std::vector<unsigned char>* out = nullptr;
        std::uint32_t channel = 0;

        explicit Encoder(BareStream& o) : owner(o)
        {
            if (owner.type == BareCodec::flac)
            {
                flac = FLAC__stream_encoder_new();
                FLAC__stream_encoder_set_verify(flac, true);
                FLAC__stream_encoder_set_compression_level(flac, 5);
                FLAC__stream_encoder_set_channels(flac, 1);
                FLAC__stream_encoder_set_bits_per_sample(flac, 24);
                FLAC__stream_encoder_set_sample_rate(flac, 48000);
                FLAC__stream_encoder_set_blocksize(flac, flacFrame);
                FLAC__stream_encoder_init_stream(flac, &write, nullptr, nullptr, nullptr, this);
            }
            else
            {
                int err = 0;
                opus = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
                opus_encoder_ctl(opus, OPUS_SET_BITRATE(owner.opusBitrate));
                opus_encoder_ctl(opus, OPUS_SET_COMPLEXITY(10));
                opus_encoder_ctl(opus, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
            }
        }
        ~Encoder()
        {
            if (flac != nullptr)
            {
                out = nullptr;
                FLAC__stream_encoder_finish(flac);
                FLAC__stream_encoder_delete(flac);
            }
            if (opus != nullptr)
                opus_encoder_destroy(opus);
        }

        void encode(const float* samples, int count, std::uint32_t channelIndex, std::vector<unsigned char>& to)
        {
            out = &to;
            channel = channelIndex;
            if (flac != nullptr)
            {
                FLAC__int32 block[passSamples];
                for (int i = 0; i < count; ++i)
                    block[i] = (FLAC__int32) std::lrint(std::clamp(samples[i], -1.0f, 0.9999998f) * 8388608.0f);
                const FLAC__int32* planes[1] = { block };
                FLAC__stream_encoder_process(flac, planes, (uint32_t) count);
            }
            else
            {
                pending.insert(pending.end(), samples, samples + count);
                size_t used = 0;
                unsigned char packet[4000];
                for (; used + opusFrame <= pending.size(); used += opusFrame)
                {
                    const int n = opus_encode_float(opus, pending.data() + used, opusFrame, packet, sizeof(packet));
                    if (n > 0)
                        append(packet, (size_t) n);
                }
                pending.erase(pending.begin(), pending.begin() + (long) used);
            }
            out = nullptr;
        }

        void append(const unsigned char* data, size_t n)
        {
            unsigned char header[8];
            std::memcpy(header, &channel, 4);
            const auto length = (std::uint32_t) n;
            std::memcpy(header + 4, &length, 4);
            out->insert(out->end(), header, header + 8);
            out->insert(out->end(), data, data + n);
        }

        static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                                    uint32_t samples, uint32_t, void* data)
        {
            auto& self = *static_cast<Encoder*>(data);
            if (samples > 0 && self.out != nullptr)
                self.append(buffer, n);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
    };

    // One channel's decoder, fed one frame at a time.
    struct Decoder
    {
        FLAC__StreamDecoder* flac = nullptr;
        OpusDecoder* opus = nullptr;
        const unsigned char* frame = nullptr;
        size_t frameLeft = 0;
        float last = 0.0f;
        std::vector<float> pcm = std::vector<float>(5760);

        explicit Decoder(BareCodec::Type type)
        {
            if (type == BareCodec::flac)
            {
                flac = FLAC__stream_decoder_new();
                FLAC__stream_decoder_set_md5_checking(flac, false);
                FLAC__stream_decoder_set_metadata_ignore_all(flac);
                FLAC__stream_decoder_init_stream(flac, &read, nullptr, nullptr, nullptr, nullptr, &write, nullptr,
                                                 &error, this);
            }
            else
            {
                int err = 0;
                opus = opus_decoder_create(48000, 1, &err);
            }
        }
        ~Decoder()
        {
            if (flac != nullptr)
            {
                FLAC__stream_decoder_finish(flac);
                FLAC__stream_decoder_delete(flac);
            }
            if (opus != nullptr)
                opus_decoder_destroy(opus);
        }

        void decode(const unsigned char* data, size_t n)
        {
            if (flac != nullptr)
            {
                frame = data;
                frameLeft = n;
                FLAC__stream_decoder_process_single(flac);
                frameLeft = 0;
            }
            else
            {
                const int got = opus_decode_float(opus, data, (int) n, pcm.data(), (int) pcm.size(), 0);
                if (got > 0)
                    last = pcm[0];
            }
        }

        static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data)
        {
            auto& self = *static_cast<Decoder*>(data);
            if (self.frameLeft == 0)
            {
                *n = 0;
                return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            }
            *n = std::min(*n, self.frameLeft);
            std::memcpy(buffer, self.frame, *n);
            self.frame += *n;
            self.frameLeft -= *n;
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        }
        static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                                    const FLAC__int32* const buffer[], void* data)
        {
            auto& self = *static_cast<Decoder*>(data);
            const uint32_t n = std::min<uint32_t>(f->header.blocksize, (uint32_t) self.pcm.size());
            for (uint32_t i = 0; i < n; ++i)
                self.pcm[i] = (float) buffer[0][i] * (1.0f / 8388608.0f);
            self.last = self.pcm[0];
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
    };

    void openLoopback()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener < 0)
            return;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener, (sockaddr*) &address, sizeof(address)) == 0 && ::listen(listener, 1) == 0
            && ::getsockname(listener, (sockaddr*) &address, &length) == 0)
        {
            sendFd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (sendFd >= 0 && ::connect(sendFd, (sockaddr*) &address, sizeof(address)) == 0)
                receiveFd = ::accept(listener, nullptr, nullptr);
            const int on = 1;
            if (sendFd >= 0)
                ::setsockopt(sendFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        }
        ::close(listener);
    }

    void writeAll(const unsigned char* data, size_t n)
    {
        while (n > 0)
        {
            const ssize_t r = ::send(sendFd, data, n, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return;
            data += r;
            n -= (size_t) r;
        }
    }

    // The reading thread: frames until the end mark.
    void receive()
    {
        std::vector<std::unique_ptr<Decoder>> decoders;
        for (int c = 0; c < channels; ++c)
            decoders.push_back(std::make_unique<Decoder>(type));
        std::vector<unsigned char> buffer(65536);
        size_t have = 0;
        for (;;)
        {
            const ssize_t r = ::recv(receiveFd, buffer.data() + have, buffer.size() - have, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return;
            have += (size_t) r;
            size_t at = 0;
            while (have - at >= 8)
            {
                std::uint32_t channel = 0, length = 0;
                std::memcpy(&channel, buffer.data() + at, 4);
                std::memcpy(&length, buffer.data() + at + 4, 4);
                if (channel == 0xffffffffu)
                {
                    for (auto& d : decoders)
                        sink += (long) d->last;
                    return;
                }
                if (have - at - 8 < length)
                    break;
                if (channel < decoders.size())
                    decoders[channel]->decode(buffer.data() + at + 8, length);
                at += 8 + length;
            }
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            have -= at;
        }
    }

    BareCodec::Type type;
    int opusBitrate;
    int channels;
    std::vector<float> source;
    int sendFd = -1, receiveFd = -1;
};
} // namespace bench
