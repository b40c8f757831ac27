/*
 * Times request and reply pairs at connection and smooths later round-trip samples. The
 * constructor sends the first request; handleReply() records a time and sends the next until the
 * burst is full. The moving average fed by addSample() is separate state that the burst does not
 * touch.
 */
#include "Ping.h"

#include "MessageUtils.h"
#include "Sender.h"

#include <cstdlib>
#include <numeric>

Ping::Ping(std::shared_ptr<Sender> s) : sender(std::move(s))
{
    send();
}

void Ping::send()
{
    if (sender != nullptr)
    {
        // The id alone: the envelope is the two bytes 08 0E.
        sender->sendImmediately(makeMessage(ClientAudio::msg_base::PING_REQ)); // failures are logged there
    }
    sendTime = juce::Time::getMillisecondCounter();
}

bool Ping::handleReply(juce::uint32 nowMs)
{
    if (replyCount >= burstLength)
        return false;

    ++replyCount;
    lastReplyTime = nowMs;
    // The first reply is counted but not timed, so a full burst of 10 yields 9 round trips. The
    // unsigned subtraction stays right when the millisecond counter wraps.
    if (replyCount > 1)
        roundTrips.push_back((int) (nowMs - sendTime));

    if (replyCount < burstLength)
    {
        send();
        return false;
    }
    return true;
}

float Ping::logAverage() const
{
    float mean = 0.0f;
    if (!roundTrips.empty())
        mean = (float) std::accumulate(roundTrips.begin(), roundTrips.end(), 0.0) / (float) roundTrips.size();
    juce::Logger::writeToLog(" ping, avg rsp time: " + juce::String(mean));
    return mean;
}

void Ping::resetHistory(int valueMs) noexcept
{
    filter.fill(valueMs);
    filterIndex = 0;
    filteredRtd.store(valueMs);
}

int Ping::addSample(int roundTripMs) noexcept
{
    const int t = std::max(0, roundTripMs - offset.load());
    reseeded.store(false);

    // exchange() comes first in the test, so the first sample disarms this even when it lies
    // close. Filtered value 20 and t = 80 differ by 60, so all slots become 80.
    if (armed.exchange(false) && std::abs(t - filteredRtd.load()) > reseedThresholdMs)
    {
        resetHistory(t);
        reseeded.store(true);
        return t;
    }

    filter[(size_t) filterIndex] = t;
    filterIndex = (filterIndex + 1) % filterLength;
    // Ten slots of 20 with one replaced by 60 sum to 240, giving 24.
    const int sum = std::accumulate(filter.begin(), filter.end(), 0);
    filteredRtd.store(sum / filterLength);
    return filteredRtd.load();
}
