// The echo of the client's stream. By default the client's packets go back as they came.
// With the return encoder on, an Opus stream goes through what a server's output does:
// each channel is decoded (a decoder that starts with every stream, as the client's
// encoder does) and encoded again by the server's own encoder, which runs on from one
// stream of the connection to the next. Every stream after the first then reaches the
// client's new decoder as the continuation of a running stream.
//
// The pace of the echo: in a burst, the audio held from ARM goes back all at once at GO
// and every later packet as it comes. Paced, it goes back as the server's hardware plays
// it: from GO each channel's held audio, then what follows it, at the stream's rate,
// each unit once its last sample has played.
#include "FakeAudioServer.h"

#include "Codec.h"

#include <deque>

namespace pwtest
{
using ClientAudio::msg_base;

struct FakeAudioServer::ReturnCodecs
{
    struct Channel
    {
        std::unique_ptr<Codec> decoding, encoding;
        juce::int64 encoded = 0; // samples handed to the encoder
        // Paced: the units waiting to be played, each with its sample count, and the
        // samples played since GO; a decoder that counts a FLAC unit's samples.
        std::deque<std::pair<std::string, int>> due;
        juce::int64 played = 0;
        std::unique_ptr<Codec> counting;
    };
    int type = -1, bitrate = 0, bitDepth = 24;
    double sampleRate = 48000.0;
    bool pacing = false;   // from GO to the next ARM, when the return is paced
    double goMs = 0.0;
    std::map<int, Channel> channels; // by server channel
};

void FakeAudioServer::setPacedReturn(bool paced)
{
    std::lock_guard<std::mutex> lock(returnLock);
    pacedReturn = paced;
}

bool FakeAudioServer::isPacedReturn() const
{
    std::lock_guard<std::mutex> lock(returnLock);
    return pacedReturn;
}

void FakeAudioServer::setFirstReturnLateMs(int ms)
{
    std::lock_guard<std::mutex> lock(returnLock);
    firstReturnLateMs = juce::jmax(0, ms);
}

void FakeAudioServer::setReturnEncoder(bool runsOn)
{
    std::lock_guard<std::mutex> lock(returnLock);
    returnEncoder = runsOn;
}

void FakeAudioServer::noteReturnCodec(Connection& connection, const ClientAudio::msg_set_codec& codec)
{
    std::lock_guard<std::mutex> lock(returnLock);
    auto& r = returnCodecs[connection.index()];
    if (r == nullptr)
        r = std::make_shared<ReturnCodecs>();
    // A new format is a new encoder; the same one runs on.
    if (r->type != codec.codec_type() || r->bitrate != codec.bitrate() || r->bitDepth != codec.bit_depth())
    {
        r->channels.clear();
        r->pacing = false;
    }
    r->type = codec.codec_type();
    r->bitrate = codec.bitrate();
    r->bitDepth = codec.bit_depth();
    if (codec.sample_rate() > 0.0)
        r->sampleRate = r->type == Codec::opus ? (double) OpusEnc::streamRate : codec.sample_rate();
}

void FakeAudioServer::startPacing(Connection& connection)
{
    std::lock_guard<std::mutex> lock(returnLock);
    const auto it = returnCodecs.find(connection.index());
    if (! pacedReturn || it == returnCodecs.end())
        return;
    auto& r = *it->second;
    r.pacing = true;
    r.goMs = juce::Time::getMillisecondCounterHiRes();
    for (auto& [number, channel] : r.channels)
    {
        channel.due.clear();
        channel.played = 0;
    }
}

void FakeAudioServer::sendPaced(Connection& connection, double now)
{
    std::vector<msg_base> out;
    {
        std::lock_guard<std::mutex> lock(returnLock);
        const auto it = returnCodecs.find(connection.index());
        if (it == returnCodecs.end() || ! it->second->pacing)
            return;
        auto& r = *it->second;
        const auto playedByNow = (juce::int64) ((now - r.goMs) * r.sampleRate / 1000.0);
        for (auto& [number, channel] : r.channels)
        {
            if (channel.played == 0 && ! channel.due.empty()
                && now < r.goMs + (double) (channel.due.front().second * 1000) / r.sampleRate + firstReturnLateMs)
                continue; // the first unit is late
            while (! channel.due.empty() && channel.played + channel.due.front().second <= playedByNow)
            {
                msg_base m;
                m.set_id(msg_base::AUDIO);
                m.mutable_audio()->set_channel(number);
                m.mutable_audio()->set_data(std::move(channel.due.front().first));
                out.push_back(std::move(m));
                channel.played += channel.due.front().second;
                channel.due.pop_front();
            }
        }
    }
    for (const auto& m : out)
        connection.send(m);
}

void FakeAudioServer::restartReturnDecoders(Connection& connection)
{
    std::lock_guard<std::mutex> lock(returnLock);
    const auto it = returnCodecs.find(connection.index());
    if (it == returnCodecs.end())
        return;
    it->second->pacing = false;
    for (auto& [number, channel] : it->second->channels)
    {
        channel.due.clear();
        channel.played = 0;
        channel.decoding.reset();
        // The encoder's part-filled frame is completed with silence and its packet
        // dropped, so the next stream starts on a frame boundary of the encoder (and
        // lines up with its input again after the client's decoder skips its delay).
        if (channel.encoding != nullptr)
        {
            const int rest = (int) ((OpusEnc::frameSize - channel.encoded % OpusEnc::frameSize) % OpusEnc::frameSize);
            const std::vector<float> silence((size_t) rest, 0.0f);
            PacketList dropped;
            channel.encoding->encoder->encode(silence.data(), rest, dropped);
            channel.encoded += rest;
        }
    }
}

std::vector<std::string> FakeAudioServer::echoPayloads(Connection& connection, const ClientAudio::msg_audio& audio)
{
    std::lock_guard<std::mutex> lock(returnLock);
    const auto it = returnCodecs.find(connection.index());
    if (! returnEncoder || it == returnCodecs.end() || it->second->type != Codec::opus)
        return { audio.data() };

    auto& r = *it->second;
    auto& channel = r.channels[audio.channel()];
    if (channel.encoding == nullptr)
        channel.encoding = std::make_unique<Codec>(48000.0, Codec::opus, 24, r.bitrate);
    if (channel.decoding == nullptr)
        channel.decoding = std::make_unique<Codec>(48000.0, Codec::opus, 24, r.bitrate);

    std::vector<float> decoded;
    channel.decoding->decoder->decode(audio.data().data(), (int) audio.data().size(), decoded);
    PacketList packets;
    for (size_t done = 0; done < decoded.size();)
    {
        const int n = (int) std::min(decoded.size() - done, (size_t) channel.encoding->encoder->maxSamples());
        channel.encoding->encoder->encode(decoded.data() + done, n, packets);
        done += (size_t) n;
    }
    channel.encoded += (juce::int64) decoded.size();

    std::vector<std::string> payloads;
    for (const auto& packet : packets)
        payloads.emplace_back(packet->begin(), packet->end());
    return payloads;
}

void FakeAudioServer::echo(Connection& connection, const ClientAudio::msg_audio& audio)
{
    auto payloads = echoPayloads(connection, audio);
    {
        // Paced: the units wait for their turn on the server's clock.
        std::lock_guard<std::mutex> lock(returnLock);
        const auto it = returnCodecs.find(connection.index());
        if (it != returnCodecs.end() && it->second->pacing)
        {
            auto& r = *it->second;
            auto& channel = r.channels[audio.channel()];
            for (auto& payload : payloads)
            {
                int samples = 0;
                if (r.type == Codec::opus)
                {
                    samples = opus_packet_get_nb_samples(reinterpret_cast<const unsigned char*>(payload.data()),
                                                         (opus_int32) payload.size(), OpusEnc::streamRate);
                }
                else
                {
                    if (channel.counting == nullptr)
                        channel.counting = std::make_unique<Codec>(r.sampleRate, Codec::flac, r.bitDepth, r.bitrate);
                    std::vector<float> decoded;
                    channel.counting->decoder->decode(payload.data(), (int) payload.size(), decoded);
                    samples = (int) decoded.size();
                }
                if (samples > 0)
                    channel.due.emplace_back(std::move(payload), samples);
            }
            return;
        }
    }
    for (const auto& payload : payloads)
    {
        msg_base reply;
        reply.set_id(msg_base::AUDIO);
        reply.mutable_audio()->set_channel(audio.channel());
        reply.mutable_audio()->set_data(payload);
        connection.send(reply);
    }
}
} // namespace pwtest
