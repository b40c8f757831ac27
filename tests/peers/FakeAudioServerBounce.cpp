// The fake server's side of a bounce request: what the connection's channels play (its
// last CHANNEL_CONFIG) and whether its rack holds a unit, handed to the bounce.
#include "FakeAudioServer.h"

namespace pwtest
{
using ClientAudio::msg_base;

void FakeAudioServer::answerBounce(Connection& connection, const ReceivedMessage& message)
{
    std::vector<juce::String> channelFiles(16);
    for (const auto& r : received(msg_base::CHANNEL_CONFIG))
    {
        if (r.connection != connection.index())
            continue;
        const auto& config = r.message->channel_config();
        for (int i = 0; i < (int) channelFiles.size(); ++i)
        {
            const bool isFile = i < config.channels_size()
                                && config.channels(i).type() == ClientAudio::msg_channel_source::FILE;
            const auto& name = isFile ? config.channels(i).file_name() : std::string();
            channelFiles[(size_t) i] = juce::String::fromUTF8(name.data(), (int) name.size());
        }
    }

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
    bounce.handle(connection.index(), *message.message, channelFiles, rackHasUnit, [weak](const msg_base& e) {
        const auto c = weak.lock();
        return c != nullptr && c->send(e);
    });
}
} // namespace pwtest
