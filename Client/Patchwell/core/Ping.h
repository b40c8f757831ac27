#pragma once
// Ping: the round trip to the audio server. It times a burst of PING_REQ replies at
// connection and filters the round trip that the session measures on the stream.
//
// Threads: everything runs on the "Session" thread except addSample(), which the audio
// thread calls under the session's audio lock; resetHistory() is called under the same
// lock. The values the session reads from other threads are atomics.
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class Sender;

class Ping
{
public:
    static constexpr int burstLength = 10;
    static constexpr int filterLength = 10;
    static constexpr int reseedThresholdMs = 50;

    // Sends the first PING_REQ at once. sender may be null (nothing is sent).
    explicit Ping(std::shared_ptr<Sender> sender);

    // Writes a PING_REQ past the send queue and notes the send time.
    void send();

    // One PING_RSP at time nowMs (millisecond counter). Replies 2 to 10 add a round
    // trip; replies 1 to 9 send the next request. Returns true for the tenth reply,
    // after which the caller derives its connection delay from logAverage(); later
    // replies change nothing.
    bool handleReply(juce::uint32 nowMs);

    // The mean round trip of the burst (0 with none), logged.
    float logAverage() const;

    // Fills the filter with value and makes it the filtered round trip.
    void resetHistory(int valueMs) noexcept;

    // Filters one measured round trip (offset taken off, at least 0) and returns the
    // filtered value. The first sample after construction replaces the whole history
    // when it lies more than 50 ms from the filtered value (reseeded is then set).
    int addSample(int roundTripMs) noexcept;

    int getFilteredRtd() const noexcept { return filteredRtd.load(); }
    bool wasReseeded() const noexcept { return reseeded.load(); }
    bool isArmed() const noexcept { return armed.load(); }
    int getOffset() const noexcept { return offset.load(); }
    void setOffset(int ms) noexcept { offset.store(ms); }

    int getReplyCount() const noexcept { return replyCount; }
    const std::vector<int>& getRoundTrips() const noexcept { return roundTrips; }
    juce::uint32 getSendTime() const noexcept { return sendTime; }
    juce::uint32 getLastReplyTime() const noexcept { return lastReplyTime; }

private:
    std::shared_ptr<Sender> sender;
    int replyCount = 0;
    juce::uint32 sendTime = 0;
    juce::uint32 lastReplyTime = 0;
    std::vector<int> roundTrips;

    std::array<int, filterLength> filter {};
    int filterIndex = 0;
    std::atomic<bool> armed { true };
    std::atomic<bool> reseeded { false };
    std::atomic<int> filteredRtd { 0 };
    std::atomic<int> offset { 0 };

    JUCE_DECLARE_NON_COPYABLE(Ping)
};
