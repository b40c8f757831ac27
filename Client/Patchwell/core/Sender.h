#pragma once
// The one writer of the server link. Producers on any thread queue shared envelopes;
// the "Sender" thread takes them out in order, serialises each into one reused
// buffer and writes it as one frame. The stream's own thread writes its audio itself
// while nothing waits in the queue (sendNowOrQueue), under the same write lock, so the
// order of the link is the order in which messages were handed over; what the socket
// did not take of such a batch stays with the connection and this thread writes it
// before anything else, so the stream's thread never waits for the peer. A write that
// stalls is cut off by a watchdog that shuts the socket down.
#include <juce_core/juce_core.h>

#include "ClientAudioIntf.pb.h"
#include "FramedConnection.h"
#include "WatchdogTimer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Enlarges the send and receive buffers of a connected socket to 2 MiB and returns
// what the socket reports back afterwards, for the connection log. The platform may
// double or cap the figures; the text shows what it reads. A negative handle means
// there is no socket ("no socket").
juce::String describeSocketBuffers(int socketHandle);

class Sender : public juce::Thread,
               public WatchdogTimer
{
public:
    using MessagePtr = std::shared_ptr<ClientAudio::msg_base>;

    static constexpr int queueLimit = 300000;
    static constexpr int defaultWatchdogPeriodMs = 90000;
    static constexpr int stopWaitMs = 1000;
    static constexpr int socketBufferBytes = 2097152;

    // connection: the link this Sender writes to; it must outlive the Sender's thread.
    // watchdogPeriodMs: how long one write may take before the socket is shut down.
    explicit Sender(FramedConnection& connection, int watchdogPeriodMs = defaultWatchdogPeriodMs);
    ~Sender() override;

    // Queues a message for the "Sender" thread. Returns false, and drops the message,
    // when the link is down (logged), the thread is not running, or more than
    // queueLimit messages are already waiting (logged as "send, queue full").
    // Never throws; cheap enough for the "CTS" thread (one lock, one append, one wake).
    bool send(MessagePtr message) noexcept;

    // Queues a message ahead of everything waiting (behind earlier ones sent this way),
    // for the "Sender" thread to write next: a transfer's cancel overtakes the data of
    // its transfer without a second writer on the socket. Refused, like send, while
    // the link is down or the thread is not running; the queue limit does not apply
    // (such messages are few and free the queue). Never throws.
    bool sendAhead(MessagePtr message) noexcept;

    // The stream's way out: writes the messages on the calling thread, in their order,
    // when nothing waits in the queue, no other write is under way and the socket takes
    // them without waiting; otherwise queues them as send does. When the socket takes
    // only part of them, the rest is kept and the "Sender" thread writes it before
    // anything else (later batches queue behind it): the call never waits for the peer. Either way nothing
    // queued before them goes out after them. The messages are taken (the vector is
    // left empty). Returns false when any was refused or a write failed (logged as
    // "send, Exception: ", the socket is shut down, and the link's loss follows, as when
    // the "Sender" thread's write fails). Never throws, never waits for a lock.
    // writtenHere (when given) tells whether the batch went out on this thread, so that
    // no other thread has seen its messages.
    bool sendNowOrQueue(std::vector<MessagePtr>& messages, bool* writtenHere = nullptr) noexcept;

    // Writes the message at once on the calling thread, under the same write lock as
    // the "Sender" thread, so frames never interleave. Failures are logged and the
    // message is lost; returns whether the frame went out. Never throws.
    bool sendImmediately(MessagePtr message) noexcept;

    // Removes the queued messages of the audio stream (AUDIO, OFFLINE_AUDIO,
    // AUDIO_LINK_IND, INDICATOR); the others keep their order.
    void clearAudio();

    // Number of queued AUDIO_FILE_DATA messages.
    int countFileDataMessages() const;

    // Removes every queued AUDIO_FILE_DATA whose transfer id is transferId, keeping the
    // order of the rest; returns how many went. Never throws.
    int dropFileData(int transferId) noexcept;

    // Number of queued messages, read without the queue lock (may be stale).
    int queuedCount() const noexcept { return numQueued.load(std::memory_order_relaxed); }

    // Removes every queued message for which test holds, keeping the order of the
    // rest; returns how many went. test runs under the queue lock: it must not call
    // back into this Sender.
    int removeQueued(const std::function<bool(const ClientAudio::msg_base&)>& test);

    // Empties the queue.
    void clearQueue();

    // Marks the link up or down; while it is down, send() drops messages.
    void setConnected(bool isConnected) noexcept { connected.exchange(isConnected); }
    bool isConnected() const noexcept { return connected.load(); }

    // Ends the thread. Returns true when it ended within stopWaitMs; otherwise logs,
    // shuts the socket down (which fails a stalled write so the thread can end) and
    // returns false. The thread is never killed.
    bool stop();

    const int logTag = 0;

protected:
    void run() override;
    void hiResTimerCallback() override;

private:
    // Serialises and writes one frame under the write lock, with the watchdog armed
    // for the duration. Throws std::runtime_error or std::bad_alloc on failure.
    void write(const ClientAudio::msg_base& message);

    // The same for several messages (null ones skipped) as one write of their frames.
    // With onlyIfRoom the write never waits: wouldWait when nothing was written,
    // partlySent when the connection keeps the rest (finishUnsentRest sends it);
    // otherwise sent once every frame went out.
    template <typename Message>
    FramedConnection::SendResult writeFrames(const Message* messages, size_t count, bool onlyIfRoom);

    // "Sender" thread, under writeLock: writes what the connection kept of a batch,
    // waiting if need be, with the watchdog armed. Throws std::runtime_error on failure.
    void finishUnsentRest();

    void log(const juce::String& text) const noexcept;
    // Whether a message may be queued now: false for none, while the link is down
    // (logged) and while the thread does not run.
    bool canQueue(const MessagePtr& message) const noexcept;
    void forceSocketClosed() noexcept;
    void armWatchdog();
    void disarmWatchdog() noexcept;
    void stopWatchdog() noexcept;

    template <typename Predicate>
    int removeWhere(Predicate&& test);

    FramedConnection& connection;
    const int watchdogPeriodMs;

    std::atomic<bool> connected { false };

    juce::CriticalSection writeLock;
    std::vector<std::uint8_t> frames; // the frames of one write; touched only under writeLock
    static constexpr size_t keptBufferBytes = 1 << 20;

    mutable juce::CriticalSection queueLock;
    std::deque<MessagePtr> ahead; // guarded by queueLock; written before queue
    std::deque<MessagePtr> queue; // guarded by queueLock
    std::atomic<int> numQueued { 0 };

    // The watchdog timer, started by the first write, ticks four times a period until
    // the thread ends; a tick only counts when a write is in progress and has lasted a
    // whole period, so a stalled write is cut off within 1.25 periods of its start.
    // JUCE's timer must not be started and stopped from two threads at once.
    int watchdogTickMs() const noexcept { return juce::jmax(1, watchdogPeriodMs / 4); }
    std::mutex timerLock;
    std::atomic<bool> watchdogTicking { false }; // set under timerLock once the timer runs
    std::atomic<bool> writeInProgress { false };
    std::atomic<std::int64_t> writeStartedNs { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Sender)
};
