#include "Sender.h"
#include "ThreadEnd.h"

#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <vector>

namespace
{
using Id = ClientAudio::msg_base;

std::int64_t steadyNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isAudioStreamMessage(const ClientAudio::msg_base& m) noexcept
{
    const auto id = m.id();
    return id == Id::AUDIO || id == Id::OFFLINE_AUDIO || id == Id::AUDIO_LINK_IND || id == Id::INDICATOR;
}
} // namespace

juce::String describeSocketBuffers(int socketHandle)
{
    if (socketHandle < 0)
        return "no socket";

    int wanted = Sender::socketBufferBytes;
    const bool sndSetFailed = ::setsockopt(socketHandle, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof(wanted)) != 0;
    const bool rcvSetFailed = ::setsockopt(socketHandle, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted)) != 0;

    auto readBack = [socketHandle](int option) {
        int value = 0;
        socklen_t len = sizeof(value);
        if (::getsockopt(socketHandle, SOL_SOCKET, option, &value, &len) != 0)
            return 0;
        return value;
    };

    const int rcv = readBack(SO_RCVBUF);
    const int snd = readBack(SO_SNDBUF);

    return "snd: " + juce::String(snd) + (sndSetFailed ? " (set failed)" : "")
         + ", rcv: " + juce::String(rcv) + (rcvSetFailed ? " (set failed)" : "")
         + ", notsent lowat: " + "unsupported";
}

Sender::Sender(FramedConnection& c, int watchdogMs)
    : juce::Thread("Sender"),
      connection(c),
      watchdogPeriodMs(juce::jmax(1, watchdogMs))
{
}

Sender::~Sender()
{
    if (! stop())
    {
        // The socket has been shut down, so a stalled write fails promptly; the thread
        // still uses this object and must be gone before it is destroyed.
        while (! waitForThreadToExit(stopWaitMs))
            forceSocketClosed();
    }

    clearQueue();
    {
        const juce::ScopedLock sl(writeLock);
        std::vector<std::uint8_t>().swap(frames);
    }
    stopWatchdog();
}

void Sender::log(const juce::String& text) const noexcept
{
    try
    {
        juce::Logger::writeToLog(":" + juce::String(logTag) + " " + text);
    }
    catch (...)
    {
    }
}

void Sender::forceSocketClosed() noexcept
{
    try
    {
        if (connection.getRawSocketHandle() >= 0)
            connection.shutdownSocket();
    }
    catch (...)
    {
    }
}

bool Sender::canQueue(const MessagePtr& message) const noexcept
{
    if (message == nullptr)
        return false;

    if (! connected.load())
    {
        try
        {
            juce::Logger::writeToLog(" Sender: dropping message (not connected), id=" + juce::String((int) message->id()));
        }
        catch (...)
        {
        }
        return false;
    }

    return isThreadRunning();
}

bool Sender::send(MessagePtr message) noexcept
{
    if (! canQueue(message))
        return false;

    bool full = false;
    try
    {
        const juce::ScopedLock sl(queueLock);
        if (queue.size() > (size_t) queueLimit)
        {
            full = true;
        }
        else
        {
            queue.push_back(std::move(message));
            numQueued.store((int) (ahead.size() + queue.size()), std::memory_order_relaxed);
        }
    }
    catch (const std::exception&)
    {
        // push_back could not allocate: treat like a full queue.
        full = true;
    }

    // Woken once the queue lock is free, so that the thread does not wake only to
    // wait for it.
    if (full)
        log("send, queue full");
    else
        notify();

    return ! full;
}

bool Sender::sendAhead(MessagePtr message) noexcept
{
    if (! canQueue(message))
        return false;

    try
    {
        {
            const juce::ScopedLock sl(queueLock);
            ahead.push_back(std::move(message));
            numQueued.store((int) (ahead.size() + queue.size()), std::memory_order_relaxed);
        }
        notify();
        return true;
    }
    catch (const std::exception&)
    {
        log("send, queue full");
        return false;
    }
}

bool Sender::sendNowOrQueue(std::vector<MessagePtr>& messages, bool* writtenHere) noexcept
{
    if (writtenHere != nullptr)
        *writtenHere = false;
    if (messages.empty())
        return true;

    bool ok = true;
    const auto queueAll = [&] {
        for (auto& m : messages)
            ok = send(std::move(m)) && ok;
        messages.clear();
        return ok;
    };

    if (! connected.load() || ! isThreadRunning())
        return queueAll();

    // The thread takes a message out of the queue only under the write lock, so with
    // the lock held and the queue empty nothing earlier is on its way.
    const juce::ScopedTryLock wl(writeLock);
    if (! wl.isLocked())
        return queueAll();
    {
        const juce::ScopedLock sl(queueLock);
        if (! ahead.empty() || ! queue.empty())
            return queueAll();
    }

    // The rest of an earlier batch that the socket did not take waits for the "Sender"
    // thread, which finishes it before anything else: this batch queues behind it.
    if (connection.getUnsentBytes() > 0)
        return queueAll();

    // The whole batch goes out as one write when the socket takes it without waiting
    // (no look at the socket beforehand: the write itself tells). When it takes part of
    // it, the connection keeps the rest and the "Sender" thread finishes it, so this
    // call never waits for the peer.
    try
    {
        const auto result = writeFrames(messages.data(), messages.size(), true);
        if (result == FramedConnection::SendResult::wouldWait)
            return queueAll();
        if (result == FramedConnection::SendResult::partlySent)
            notify();
        if (writtenHere != nullptr)
            *writtenHere = true;
    }
    catch (const std::exception& e)
    {
        log("send, Exception: " + juce::String(e.what()));
        forceSocketClosed();
        ok = false;
    }
    catch (...)
    {
        log("send, Exception: unknown");
        forceSocketClosed();
        ok = false;
    }
    messages.clear();
    return ok;
}

bool Sender::sendImmediately(MessagePtr message) noexcept
{
    if (message == nullptr)
        return false;

    try
    {
        write(*message);
        return true;
    }
    catch (const std::exception& e)
    {
        log("send, Exception: " + juce::String(e.what()));
    }
    catch (...)
    {
        log("send, Exception: unknown");
    }
    return false;
}

void Sender::armWatchdog()
{
    writeStartedNs.store(steadyNowNs());
    writeInProgress.store(true);
    // The timer ticks on its own between writes: starting it again for each write
    // would wake its thread once per frame sent, for nothing.
    if (watchdogTicking.load(std::memory_order_relaxed))
        return;
    const std::lock_guard<std::mutex> lock(timerLock);
    if (! isTimerRunning())
        startTimer(watchdogTickMs());
    watchdogTicking.store(true, std::memory_order_relaxed);
}

void Sender::stopWatchdog() noexcept
{
    writeInProgress.store(false);
    try
    {
        const std::lock_guard<std::mutex> lock(timerLock);
        watchdogTicking.store(false, std::memory_order_relaxed);
        stopTimer();
    }
    catch (...)
    {
    }
}

void Sender::disarmWatchdog() noexcept
{
    writeInProgress.store(false);
}

void Sender::write(const ClientAudio::msg_base& message)
{
    const ClientAudio::msg_base* one[] = { &message };
    writeFrames(one, 1, false);
}

void Sender::finishUnsentRest()
{
    struct Disarm
    {
        Sender& s;
        ~Disarm() { s.disarmWatchdog(); }
    } disarm { *this };
    armWatchdog();
    if (! connection.finishUnsentRest())
        throw std::runtime_error("send, message send failed");
}

template <typename Message>
FramedConnection::SendResult Sender::writeFrames(const Message* messages, size_t count, bool onlyIfRoom)
{
    const juce::ScopedLock sl(writeLock);

    struct Disarm
    {
        Sender& s;
        ~Disarm() { s.disarmWatchdog(); }
    } disarm { *this };
    armWatchdog();

    // Every frame, header and payload, is serialised into the one reused buffer.
    constexpr size_t header = (size_t) FramedConnection::headerBytes;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (messages[i] == nullptr)
            continue;
        const size_t size = messages[i]->ByteSizeLong(); // cached for the serialisation below
        if (size > (size_t) FramedConnection::maxPayloadBytes)
            throw std::runtime_error("send, message too large: " + std::to_string(size));
        total += header + size;
    }
    if (frames.size() < total)
        frames.resize(total); // throws std::bad_alloc on failure

    auto* out = frames.data();
    for (size_t i = 0; i < count; ++i)
    {
        if (messages[i] == nullptr)
            continue;
        const size_t size = (size_t) messages[i]->GetCachedSize();
        connection.putFrameHeader(out, size);
        out += header;
        if (messages[i]->SerializeWithCachedSizesToArray(out) != out + size)
            throw std::runtime_error("send, message serialise failed");
        out += size;
    }

    const auto result = connection.sendFrames(frames.data(), total, onlyIfRoom);
    // A large transfer's buffer is not kept for the small frames that follow.
    if (frames.size() > keptBufferBytes)
        std::vector<std::uint8_t>().swap(frames);
    if (result == FramedConnection::SendResult::failed)
        throw std::runtime_error("send, message send failed");
    return result;
}

void Sender::hiResTimerCallback()
{
    try
    {
        if (! writeInProgress.load())
            return;

        // The timer ticks a few times per period whatever the writes do; only a write
        // that has really lasted the period counts.
        const auto elapsedNs = steadyNowNs() - writeStartedNs.load();
        if (elapsedNs < (std::int64_t) watchdogPeriodMs * 1000000)
            return;

        log("send, timeout");
        forceSocketClosed();
    }
    catch (...)
    {
    }
}

void Sender::run()
{
    setPriority(juce::Thread::Priority::high);
    log("send thread, start");

    try
    {
        while (! threadShouldExit())
        {
            while (! threadShouldExit())
            {
                // Taken out and written under the write lock: a stream write on another
                // thread (sendNowOrQueue) never overtakes a message already taken.
                const juce::ScopedLock wl(writeLock);
                // What the socket did not take of a batch written without waiting goes
                // before anything queued (which came after it).
                if (connection.getUnsentBytes() > 0)
                {
                    finishUnsentRest();
                    continue;
                }
                MessagePtr next;
                {
                    const juce::ScopedLock sl(queueLock);
                    auto& from = ! ahead.empty() ? ahead : queue;
                    if (from.empty())
                        break;
                    next = std::move(from.front());
                    from.pop_front();
                    numQueued.store((int) (ahead.size() + queue.size()), std::memory_order_relaxed);
                }

                write(*next);
            }

            if (! threadShouldExit())
                wait(-1);
        }
    }
    catch (const std::exception& e)
    {
        log("send, Exception: " + juce::String(e.what()));
    }
    catch (...)
    {
        log("send, Exception: unknown");
    }

    stopWatchdog();
    forceSocketClosed();
    log("send thread, stop");
}

bool Sender::stop()
{
    signalThreadShouldExit();
    notify();

    if (ThreadEnd::waitFor(*this, stopWaitMs))
        return true;

    log("thread Sender did not exit - try disconnect");
    forceSocketClosed();
    return false;
}

template <typename Predicate>
int Sender::removeWhere(Predicate&& test)
{
    // Removed messages are released after the lock is let go.
    std::vector<MessagePtr> removed;
    {
        const juce::ScopedLock sl(queueLock);
        for (auto* q : { &ahead, &queue })
        {
            auto keep = std::stable_partition(q->begin(), q->end(), [&](const MessagePtr& m) { return ! test(*m); });
            removed.reserve(removed.size() + (size_t) std::distance(keep, q->end()));
            std::move(keep, q->end(), std::back_inserter(removed));
            q->erase(keep, q->end());
        }
        numQueued.store((int) (ahead.size() + queue.size()), std::memory_order_relaxed);
    }
    return (int) removed.size();
}

void Sender::clearAudio()
{
    log("sender, clear audio - items in queue: " + juce::String(queuedCount()));
    removeWhere(isAudioStreamMessage);
}

int Sender::countFileDataMessages() const
{
    const juce::ScopedLock sl(queueLock);
    return (int) std::count_if(queue.begin(), queue.end(),
                               [](const MessagePtr& m) { return m->id() == Id::AUDIO_FILE_DATA; });
}

int Sender::dropFileData(int transferId) noexcept
{
    try
    {
        return removeWhere([transferId](const ClientAudio::msg_base& m) {
            return m.id() == Id::AUDIO_FILE_DATA && m.audio_file_data().transfer_id() == transferId;
        });
    }
    catch (...)
    {
        // Only the list of removed messages can fail to grow; the queue is unchanged.
        return 0;
    }
}

int Sender::removeQueued(const std::function<bool(const ClientAudio::msg_base&)>& test)
{
    if (! test)
        return 0;
    return removeWhere(test);
}

void Sender::clearQueue()
{
    std::deque<MessagePtr> old, oldAhead;
    {
        const juce::ScopedLock sl(queueLock);
        old.swap(queue);
        oldAhead.swap(ahead);
        numQueued.store(0, std::memory_order_relaxed);
    }
}
