#pragma once
// A stream's channels (either direction) started again for a new codec without being
// built anew, when the count and the rates they were built for are unchanged.
#include <algorithm>
#include <memory>
#include <vector>

namespace ChannelRestart
{
// True when the channels had this shape and each restarted with the new codec (their
// rings kept, emptied); false, with nothing touched, when they must be built anew. A
// restart that throws leaves no channel behind and passes the exception on. The caller
// holds the lock that guards the channels.
template <typename Channel>
bool ifSameShape(std::vector<std::shared_ptr<Channel>>& channels, int numChannels, double clientRate,
                 double transmitRate, int codecType, int bitDepth, int bitrate)
{
    const bool sameShape = numChannels > 0 && (int) channels.size() == numChannels
                        && std::all_of(channels.begin(), channels.end(), [&](const auto& c) {
                               return c->getClientRate() == clientRate && c->getTransmitRate() == transmitRate;
                           });
    if (! sameShape)
        return false;
    try
    {
        for (auto& channel : channels)
            channel->restart(codecType, bitDepth, bitrate);
    }
    catch (...)
    {
        channels.clear();
        throw;
    }
    return true;
}
} // namespace ChannelRestart
