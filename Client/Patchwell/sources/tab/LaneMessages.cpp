#include "LaneMessages.h"

#include "MessageUtils.h"

#include <cmath>

namespace LaneMessages
{
MessagePtr channelConfig(const std::array<juce::String, numLanes>& laneFiles, const AudioSourceMgr::Routes& routes,
                         juce::String& log)
{
    using Source = ClientAudio::msg_channel_source;
    auto m = makeMessage(ClientAudio::msg_base::CHANNEL_CONFIG);
    auto* config = m->mutable_channel_config();
    log = "[channel_config] NUM_CHANNELS=" + juce::String(numLanes);
    for (int i = 0; i < numLanes; ++i)
    {
        auto* source = config->add_channels();
        const auto& slot = routes[(size_t) i];
        juce::String label;
        if (laneFiles[(size_t) i].isNotEmpty())
        {
            source->set_type(Source::FILE);
            source->set_file_name(laneFiles[(size_t) i].toStdString());
            label = "FILE";
        }
        else if (slot.type != RouteSlot::none)
        {
            source->set_type(Source::DAW);
            source->set_stream_channel(i);
            label = slot.type == RouteSlot::twSource ? "DAW/TW:" + slot.twName + "#" + juce::String(slot.twChanIdx)
                                                     : juce::String("DAW/in");
        }
        else
        {
            source->set_type(Source::NONE);
            label = "NONE";
        }
        log << " ch" << i << "=" << label;
    }
    return m;
}

MessagePtr channelGains(const std::array<LaneMix, numLanes>& lanes, juce::String& log)
{
    bool anySolo = false;
    for (const auto& l : lanes)
        anySolo = anySolo || (l.hasContent && l.solo);

    auto m = makeMessage(ClientAudio::msg_base::CHANNEL_GAINS);
    auto* gains = m->mutable_channel_gains();
    log = juce::String("[channel_gains] anySolo=") + (anySolo ? "1" : "0");
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& l = lanes[(size_t) i];
        float g = 1.0f;
        if (l.hasContent)
        {
            if (l.mute || (anySolo && ! l.solo) || l.gainDb <= -100.0f)
                g = 0.0f;
            else
                g = std::pow(10.0f, l.gainDb * 0.05f);
        }
        gains->add_gains(g);
        log << " ch" << i << "=" << juce::String(g, 3) << "(src=" << (l.hasContent ? 1 : 0) << ",m=" << (l.mute ? 1 : 0)
            << ",s=" << (l.solo ? 1 : 0) << ",dB=" << juce::String(l.gainDb, 1) << ")";
    }
    return m;
}

MessagePtr setLoop(float loopStart, float loopEnd, double lengthMs)
{
    auto m = makeMessage(ClientAudio::msg_base::SET_LOOP);
    auto* loop = m->mutable_set_loop();
    if (loopEnd > loopStart && lengthMs > 0.0)
    {
        loop->set_loop_start_ms((double) loopStart * lengthMs);
        loop->set_loop_end_ms((double) loopEnd * lengthMs);
    }
    else
    {
        loop->set_loop_start_ms(-1.0);
        loop->set_loop_end_ms(-1.0);
    }
    return m;
}
} // namespace LaneMessages
