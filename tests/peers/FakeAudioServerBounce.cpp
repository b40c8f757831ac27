// The fake server's side of a bounce request: what the channels play and how loud (the
// lane state's newest accepted CHANNEL_CONFIG and CHANNEL_GAINS) and whether the connection's rack holds a unit, handed
// to the bounce.
#include "FakeAudioServer.h"

namespace pwtest
{
using ClientAudio::msg_base;

void FakeAudioServer::answerBounce(Connection& connection, const ReceivedMessage& message)
{
    std::vector<juce::String> channelFiles(16);
    const auto channels = laneState.channels();
    for (size_t i = 0; i < channels.size() && i < channelFiles.size(); ++i)
        if (channels[i].type == ClientAudio::msg_channel_source::FILE)
            channelFiles[i] = channels[i].file;

    bool rackHasUnit = false;
    {
        std::lock_guard<std::mutex> lock(configLock);
        const auto rack = rackLinks.find(connection.index());
        if (rack != rackLinks.end())
            for (const auto& [left, right] : rack->second.rows)
                for (const auto& u : units)
                    rackHasUnit = rackHasUnit || u.equip_id() == left || u.equip_id() == right;
    }

    std::weak_ptr<Connection> weak = findConnection(connection);
    bounce.handle(connection.index(), *message.message, channelFiles, laneState.gains(), rackHasUnit,
                  [weak](const msg_base& e) {
        const auto c = weak.lock();
        return c != nullptr && c->send(e);
    });
}
} // namespace pwtest
