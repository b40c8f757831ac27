// The server's output while a client streams nothing that could come back: the rack
// runs on the server's clock whatever the client sends, and a client whose channels play
// only files or nothing (the standalone program always; a plug-in with no live lane)
// sends no audio at all. From GO to the next ARM this fake then streams one AUDIO
// message per encoded unit on each of the two output channels, in the codec of the last
// SET_CODEC. It plays no files through its rack, so what it streams is silence; without
// it the client's receive rings run dry and it reports an underflow a real server would
// never cause. While a live lane streams, the echo of the client's audio is the output.
#include "FakeAudioServer.h"

#include "Codec.h"

#include <algorithm>

namespace pwtest
{
using ClientAudio::msg_base;

struct FakeAudioServer::Playout
{
    int type = Codec::opus, bitDepth = 24, bitrate = 128000;
    double sampleRate = 48000.0;
    bool running = false;
    double startMs = 0.0;
    juce::int64 framesSent = 0;
    std::vector<std::unique_ptr<Codec>> codecs; // one per output channel
};

namespace
{
constexpr int outputChannels = 2;
}

void FakeAudioServer::notePlayoutClient(Connection& connection)
{
    std::lock_guard<std::mutex> lock(playoutLock);
    playouts[connection.index()] = std::make_shared<Playout>();
}

void FakeAudioServer::notePlayoutCodec(Connection& connection, const ClientAudio::msg_set_codec& codec)
{
    std::lock_guard<std::mutex> lock(playoutLock);
    const auto it = playouts.find(connection.index());
    if (it == playouts.end())
        return;
    auto& p = *it->second;
    p.type = codec.codec_type();
    p.bitDepth = codec.bit_depth();
    p.bitrate = codec.bitrate();
    if (codec.sample_rate() > 0.0)
        p.sampleRate = codec.sample_rate();
}

void FakeAudioServer::startPlayout(Connection& connection, bool start)
{
    // Only once the client said what its channels play, and none of them is live.
    const auto channels = laneState.channels();
    const bool live = channels.empty() || std::any_of(channels.begin(), channels.end(), [](const auto& c) {
        return c.type == ClientAudio::msg_channel_source::DAW;
    });
    std::lock_guard<std::mutex> lock(playoutLock);
    const auto it = playouts.find(connection.index());
    if (it == playouts.end())
        return;
    auto& p = *it->second;
    p.running = false;
    p.codecs.clear();
    if (! start || live)
        return;
    try
    {
        for (int c = 0; c < outputChannels; ++c)
            p.codecs.push_back(std::make_unique<Codec>(p.sampleRate, p.type, p.bitDepth, p.bitrate));
    }
    catch (const std::exception&)
    {
        p.codecs.clear();
        return; // a codec the client cannot have asked for: nothing to stream
    }
    p.running = true;
    p.startMs = juce::Time::getMillisecondCounterHiRes();
    p.framesSent = 0;
}

void FakeAudioServer::sendPlayout(Connection& connection, double now)
{
    std::vector<msg_base> out;
    {
        std::lock_guard<std::mutex> lock(playoutLock);
        const auto it = playouts.find(connection.index());
        if (it == playouts.end() || ! it->second->running)
            return;
        auto& p = *it->second;
        const auto due = (juce::int64) ((now - p.startMs) * p.sampleRate / 1000.0) - p.framesSent;
        if (due <= 0)
            return;
        const int count = (int) juce::jmin(due, (juce::int64) p.codecs.front()->encoder->maxSamples());
        const std::vector<float> silence((size_t) count, 0.0f);
        for (int c = 0; c < outputChannels; ++c)
        {
            PacketList packets;
            p.codecs[(size_t) c]->encoder->encode(silence.data(), count, packets);
            for (const auto& packet : packets)
            {
                msg_base m;
                m.set_id(msg_base::AUDIO);
                m.mutable_audio()->set_channel(c);
                m.mutable_audio()->set_data(packet->data(), packet->size());
                out.push_back(std::move(m));
            }
        }
        p.framesSent += count;
    }
    for (const auto& m : out)
        connection.send(m);
}
} // namespace pwtest
