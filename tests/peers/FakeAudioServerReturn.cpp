// The echo of the client's stream. By default the client's packets go back as they came.
// With the return encoder on, an Opus stream goes through what a server's output does:
// each channel is decoded (a decoder that starts with every stream, as the client's
// encoder does) and encoded again by the server's own encoder, which runs on from one
// stream of the connection to the next. Every stream after the first then reaches the
// client's new decoder as the continuation of a running stream.
#include "FakeAudioServer.h"

#include "Codec.h"

namespace pwtest
{
using ClientAudio::msg_base;

struct FakeAudioServer::ReturnCodecs
{
    struct Channel
    {
        std::unique_ptr<Codec> decoding, encoding;
        juce::int64 encoded = 0; // samples handed to the encoder
    };
    int type = -1, bitrate = 0;
    std::map<int, Channel> channels; // by server channel
};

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
    if (r->type != codec.codec_type() || r->bitrate != codec.bitrate())
        r->channels.clear();
    r->type = codec.codec_type();
    r->bitrate = codec.bitrate();
}

void FakeAudioServer::restartReturnDecoders(Connection& connection)
{
    std::lock_guard<std::mutex> lock(returnLock);
    const auto it = returnCodecs.find(connection.index());
    if (it == returnCodecs.end())
        return;
    for (auto& [number, channel] : it->second->channels)
    {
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
    for (const auto& payload : echoPayloads(connection, audio))
    {
        msg_base reply;
        reply.set_id(msg_base::AUDIO);
        reply.mutable_audio()->set_channel(audio.channel());
        reply.mutable_audio()->set_data(payload);
        connection.send(reply);
    }
}
} // namespace pwtest
