#pragma once
// The least work of streaming a stereo track in real time as the protocol has it, as
// the reference of the streaming benchmarks: what an instance cannot leave out. In
// passes of the instance's own pace (a pass whenever more than 512 samples wait, nine
// 64-sample blocks at 48 kHz), the calling thread takes each channel's new samples out
// of a lock-free ring (put there as a host's blocks would put them), encodes them with
// the bare library (libFLAC as BareCodec sets it up, or libopus 20 ms packets), wraps
// each frame in the protocol's envelope (an AUDIO message with its channel, serialised
// into a reused buffer behind the 8-byte frame header), writes the pass's frames to a
// loopback TCP socket in one write and sleeps until the next pass; a second thread
// sleeps in the read, takes each frame off the socket, parses its envelope, decodes it
// and puts the samples into a lock-free ring, which the first thread empties on its
// next pass (as a host's blocks would). Beside them, as the protocol and the stall
// detection ask of every connected instance: a thread that writes the queue-size
// report (QUEUE_SIZE with each channel's fill) every 33 ms on the same socket, and one
// that ticks every three block lengths and compares the time of the last pass with the
// clock. All of them are named "pw-bench-ref", and the CPU time of all of them is the
// reference's. No queue, no message allocated per frame, no lock but the socket's
// write lock the two writers share.
#include "BareCodec.h"
#include "ClientAudioIntf.pb.h"

#include <boost/lockfree/spsc_queue.hpp>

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
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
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
    // of all the reference's threads over that time.
    double cpuSecondsFor(double seconds)
    {
        if (!isReady())
            return 0.0;
        std::atomic<bool> streaming { true };
        std::atomic<long long> lastPassNs { steadyNs() };
        std::atomic<double> othersCpu { 0.0 }, beatsCpu { 0.0 };
        const auto addCpu = [](std::atomic<double>& to, double used) {
            double was = to.load();
            while (!to.compare_exchange_weak(was, was + used)) {}
        };

        std::vector<std::unique_ptr<Channel>> lanes;
        for (int c = 0; c < channels; ++c)
            lanes.push_back(std::make_unique<Channel>(*this, (std::uint32_t) c));

        std::thread reader([&] {
            pthread_setname_np(pthread_self(), threadName);
            const double t0 = threadCpuSeconds();
            receive(lanes);
            addCpu(othersCpu, threadCpuSeconds() - t0);
        });
        std::thread report([&] {
            pthread_setname_np(pthread_self(), threadName);
            const double t0 = threadCpuSeconds();
            ClientAudio::msg_base message;
            std::string payload, frame;
            auto next = std::chrono::steady_clock::now();
            while (streaming.load())
            {
                next += std::chrono::milliseconds(reportMs);
                std::this_thread::sleep_until(next);
                message.Clear();
                message.set_id(ClientAudio::msg_base::QUEUE_SIZE);
                auto* fills = message.mutable_queue_size();
                for (auto& lane : lanes)
                    fills->add_queue_ms((double) lane->played.read_available() / 48.0);
                frame.clear();
                envelope(message, payload, frame);
                writeAll(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
            }
            addCpu(beatsCpu, threadCpuSeconds() - t0);
        });
        std::thread watchdog([&] {
            pthread_setname_np(pthread_self(), threadName);
            const double t0 = threadCpuSeconds();
            std::mutex m;
            std::condition_variable never;
            std::unique_lock<std::mutex> lock(m);
            auto next = std::chrono::steady_clock::now();
            while (streaming.load())
            {
                next += std::chrono::milliseconds(3 * blockLengthMs);
                never.wait_until(lock, next, [&] { return !streaming.load(); });
                // Passes, not blocks, come here: a stall is two passes without one.
                if (steadyNs() - lastPassNs.load() > 2LL * passSamples * 1000000000LL / 48000)
                    ++stalls;
            }
            addCpu(beatsCpu, threadCpuSeconds() - t0);
        });

        const double t0 = threadCpuSeconds();
        std::string out;
        std::vector<float> pass(passSamples);
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>((double) passSamples / 48000.0);
        auto next = start;
        size_t pos = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds))
        {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
            lastPassNs = steadyNs();
            if (pos + passSamples > source.size())
                pos = 0;
            out.clear();
            for (auto& lane : lanes)
            {
                // The host's side of the rings: its blocks go in, the returned audio out.
                lane->input.push(source.data() + pos, passSamples);
                while (lane->played.pop(pass.data(), pass.size()) > 0) {}
                const size_t n = lane->input.pop(pass.data(), pass.size());
                lane->encode(pass.data(), (int) n, out);
            }
            pos += passSamples;
            writeAll(reinterpret_cast<const unsigned char*>(out.data()), out.size());
        }
        streaming = false;
        report.join();
        watchdog.join();
        // The end: a header with no frame behind it.
        unsigned char end[8] = {};
        std::memset(end, 0xff, sizeof(end));
        writeAll(end, sizeof(end));
        const double used = threadCpuSeconds() - t0;
        reader.join();
        for (auto& lane : lanes)
            sink += (long) lane->last;
        lanes.clear();
        lastBeatsCpuSeconds = beatsCpu.load();
        return used + othersCpu.load() + beatsCpu.load();
    }

    // Of the last cpuSecondsFor, the report's and the tick's threads.
    double lastBeatsCpuSeconds = 0.0;

    long sink = 0;

private:
    static constexpr int opusFrame = 960;
    static constexpr int flacFrame = 540;

    static constexpr int reportMs = 33;
    static constexpr int blockLengthMs = 2; // 64 samples at 48 kHz, rounded up to whole milliseconds
    static constexpr std::uint32_t magic = 0xF2B49E2Cu;

    static long long steadyNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // A message behind its frame header, appended to `to` (payload: a reused buffer).
    static void envelope(const ClientAudio::msg_base& message, std::string& payload, std::string& to)
    {
        payload.clear();
        message.AppendToString(&payload);
        unsigned char header[8];
        std::memcpy(header, &magic, 4);
        const auto length = (std::uint32_t) payload.size();
        std::memcpy(header + 4, &length, 4);
        to.append(reinterpret_cast<const char*>(header), 8);
        to.append(payload);
    }

    // One channel both ways: its rings, its encoder (each finished frame goes into its
    // envelope, behind its header, into `out`) and its decoder (fed one frame at a time).
    struct Channel
    {
        BareStream& owner;
        const std::uint32_t channel;
        boost::lockfree::spsc_queue<float> input { 48000 }, played { 48000 };
        FLAC__StreamEncoder* flacOut = nullptr;
        OpusEncoder* opusOut = nullptr;
        FLAC__StreamDecoder* flacIn = nullptr;
        OpusDecoder* opusIn = nullptr;
        std::vector<float> pending;
        std::string* out = nullptr;
        ClientAudio::msg_base message;
        std::string payload;
        const unsigned char* frame = nullptr;
        size_t frameLeft = 0;
        float last = 0.0f;
        std::vector<float> pcm = std::vector<float>(5760);

        Channel(BareStream& o, std::uint32_t index) : owner(o), channel(index)
        {
            if (owner.type == BareCodec::flac)
            {
                flacOut = FLAC__stream_encoder_new();
                FLAC__stream_encoder_set_verify(flacOut, true);
                FLAC__stream_encoder_set_compression_level(flacOut, 5);
                FLAC__stream_encoder_set_channels(flacOut, 1);
                FLAC__stream_encoder_set_bits_per_sample(flacOut, 24);
                FLAC__stream_encoder_set_sample_rate(flacOut, 48000);
                FLAC__stream_encoder_set_blocksize(flacOut, flacFrame);
                FLAC__stream_encoder_init_stream(flacOut, &written, nullptr, nullptr, nullptr, this);
                flacIn = FLAC__stream_decoder_new();
                FLAC__stream_decoder_set_md5_checking(flacIn, false);
                FLAC__stream_decoder_set_metadata_ignore_all(flacIn);
                FLAC__stream_decoder_init_stream(flacIn, &read, nullptr, nullptr, nullptr, nullptr, &decoded, nullptr,
                                                 &error, this);
            }
            else
            {
                int err = 0;
                opusOut = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
                opus_encoder_ctl(opusOut, OPUS_SET_BITRATE(owner.opusBitrate));
                opus_encoder_ctl(opusOut, OPUS_SET_COMPLEXITY(10));
                opus_encoder_ctl(opusOut, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
                opusIn = opus_decoder_create(48000, 1, &err);
            }
            // Every page of the rings touched once, as the instance's rings are.
            std::vector<float> touch(48000, 0.0f);
            for (auto* ring : { &input, &played })
            {
                ring->push(touch.data(), touch.size());
                ring->pop(touch.data(), touch.size());
                ring->reset();
            }
        }
        ~Channel()
        {
            if (flacOut != nullptr)
            {
                out = nullptr;
                FLAC__stream_encoder_finish(flacOut);
                FLAC__stream_encoder_delete(flacOut);
            }
            if (flacIn != nullptr)
            {
                FLAC__stream_decoder_finish(flacIn);
                FLAC__stream_decoder_delete(flacIn);
            }
            if (opusOut != nullptr)
                opus_encoder_destroy(opusOut);
            if (opusIn != nullptr)
                opus_decoder_destroy(opusIn);
        }

        void encode(const float* samples, int count, std::string& to)
        {
            out = &to;
            if (flacOut != nullptr)
            {
                FLAC__int32 block[passSamples];
                for (int i = 0; i < count; ++i)
                    block[i] = (FLAC__int32) std::lrint(std::clamp(samples[i], -1.0f, 0.9999998f) * 8388608.0f);
                const FLAC__int32* planes[1] = { block };
                FLAC__stream_encoder_process(flacOut, planes, (uint32_t) count);
            }
            else
            {
                pending.insert(pending.end(), samples, samples + count);
                size_t used = 0;
                unsigned char packet[4000];
                for (; used + opusFrame <= pending.size(); used += opusFrame)
                {
                    const int n = opus_encode_float(opusOut, pending.data() + used, opusFrame, packet, sizeof(packet));
                    if (n > 0)
                        append(packet, (size_t) n);
                }
                pending.erase(pending.begin(), pending.begin() + (long) used);
            }
            out = nullptr;
        }

        void append(const unsigned char* data, size_t n)
        {
            message.set_id(ClientAudio::msg_base::AUDIO);
            auto* audio = message.mutable_audio();
            audio->set_channel((int) channel);
            audio->set_data(data, n);
            envelope(message, payload, *out);
        }

        void decode(const unsigned char* data, size_t n)
        {
            if (flacIn != nullptr)
            {
                frame = data;
                frameLeft = n;
                FLAC__stream_decoder_process_single(flacIn);
                frameLeft = 0;
            }
            else
            {
                const int got = opus_decode_float(opusIn, data, (int) n, pcm.data(), (int) pcm.size(), 0);
                if (got > 0)
                {
                    last = pcm[0];
                    played.push(pcm.data(), (size_t) got);
                }
            }
        }

        static FLAC__StreamEncoderWriteStatus written(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                                      uint32_t samples, uint32_t, void* data)
        {
            auto& self = *static_cast<Channel*>(data);
            if (samples > 0 && self.out != nullptr)
                self.append(buffer, n);
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
        }
        static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data)
        {
            auto& self = *static_cast<Channel*>(data);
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
        static FLAC__StreamDecoderWriteStatus decoded(const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                                      const FLAC__int32* const buffer[], void* data)
        {
            auto& self = *static_cast<Channel*>(data);
            const uint32_t n = std::min<uint32_t>(f->header.blocksize, (uint32_t) self.pcm.size());
            for (uint32_t i = 0; i < n; ++i)
                self.pcm[i] = (float) buffer[0][i] * (1.0f / 8388608.0f);
            self.last = self.pcm[0];
            self.played.push(self.pcm.data(), n);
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
        const std::lock_guard<std::mutex> lock(writeLock);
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

    // The reading thread: frames until the end mark. The audio goes back in through the
    // same socket (a loopback stands for the server's echo), the reports are parsed too.
    void receive(std::vector<std::unique_ptr<Channel>>& lanes)
    {
        ClientAudio::msg_base message;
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
                std::uint32_t mark = 0, length = 0;
                std::memcpy(&mark, buffer.data() + at, 4);
                std::memcpy(&length, buffer.data() + at + 4, 4);
                if (mark != magic)
                    return; // the end mark
                if (have - at - 8 < length)
                    break;
                if (message.ParseFromArray(buffer.data() + at + 8, (int) length)
                    && message.id() == ClientAudio::msg_base::AUDIO)
                {
                    const auto& audio = message.audio();
                    const auto& data = audio.data();
                    if (audio.channel() >= 0 && (size_t) audio.channel() < lanes.size())
                        lanes[(size_t) audio.channel()]->decode(reinterpret_cast<const unsigned char*>(data.data()),
                                                                data.size());
                }
                at += 8 + length;
            }
            std::memmove(buffer.data(), buffer.data() + at, have - at);
            have -= at;
        }
    }

    std::mutex writeLock;
    std::atomic<long> stalls { 0 };

    BareCodec::Type type;
    int opusBitrate;
    int channels;
    std::vector<float> source;
    int sendFd = -1, receiveFd = -1;
};
} // namespace bench
