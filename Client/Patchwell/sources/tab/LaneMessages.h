#pragma once
// The three messages that tell the audio server what its sixteen channels play: which
// source each channel takes (CHANNEL_CONFIG), at which gain (CHANNEL_GAINS) and which
// stretch of the server files loops (SET_LOOP), each with the log line the tab writes.
// Plain functions of the lanes' state, so their bytes can be checked on their own.
#include "AudioSourceMgr.h"

#include "ClientAudioIntf.pb.h"

#include <array>
#include <memory>

namespace LaneMessages
{
using MessagePtr = std::shared_ptr<ClientAudio::msg_base>;
constexpr int numLanes = AudioSourceMgr::numSlots;

// Lane i: FILE with its server path when it holds a file, else DAW streamed on channel
// i when its slot carries a live source, else NONE. log gets the "[channel_config]" line.
MessagePtr channelConfig(const std::array<juce::String, numLanes>& laneFiles, const AudioSourceMgr::Routes& routes,
                         juce::String& log);

struct LaneMix
{
    bool hasContent = false; // a file, or a live source's name (a missing one too)
    bool mute = false, solo = false;
    float gainDb = 0.0f;
};

// 1.0 for a lane without content; 0 when muted, or when another lane with content is
// soloed; else the gain as a linear factor (0 at -100 dB and below).
MessagePtr channelGains(const std::array<LaneMix, numLanes>& lanes, juce::String& log);

// The loop as milliseconds of the time range, or -1, -1 when there is none.
MessagePtr setLoop(float loopStart, float loopEnd, double lengthMs);
} // namespace LaneMessages
