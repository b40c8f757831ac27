#pragma once
// The file manager's owner as the file tests play it: an outbox that keeps what is
// sent in a waiting queue (as the Sender does until its thread writes) and a list of
// written messages, settings in a map, and the owner's work queue, run on the test's
// thread when the test asks.
#include "FileLink.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pwtest
{
class FileLinkStub : public FileOutbox, public FileHost
{
public:
    using Msg = ClientAudio::msg_base;

    // With autoWrite, every queued message is written at once (the queue stays empty).
    explicit FileLinkStub(bool autoWrite = true) : writeAtOnce(autoWrite) {}

    //==========================================================================
    // FileOutbox
    bool send(MessagePtr message) noexcept override
    {
        std::lock_guard<std::mutex> l(lock);
        if (message == nullptr || ! connected || (refuseAfter >= 0 && accepted >= refuseAfter))
            return false;
        ++accepted;
        waiting.push_back(std::move(message));
        if (writeAtOnce)
            writeAllLocked();
        count = (int) (waiting.size() + waitingAhead.size());
        return true;
    }

    bool sendAhead(MessagePtr message) noexcept override
    {
        std::lock_guard<std::mutex> l(lock);
        if (message == nullptr || ! connected)
            return false;
        waitingAhead.push_back(std::move(message));
        if (writeAtOnce)
            writeAllLocked();
        count = (int) (waiting.size() + waitingAhead.size());
        return true;
    }

    int queuedCount() const noexcept override { return count.load(); }

    int dropFileData(int transferId) noexcept override
    {
        std::lock_guard<std::mutex> l(lock);
        const auto before = waiting.size();
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [&](const MessagePtr& m) {
                                         return m->id() == Msg::AUDIO_FILE_DATA
                                                && m->audio_file_data().transfer_id() == transferId;
                                     }),
                      waiting.end());
        count = (int) (waiting.size() + waitingAhead.size());
        return (int) (before - waiting.size());
    }

    //==========================================================================
    // FileHost
    juce::String getSetting(const juce::String& key) override
    {
        std::lock_guard<std::mutex> l(lock);
        auto it = settings.find(key);
        return it != settings.end() ? it->second : juce::String();
    }

    void post(std::function<void()> work) override
    {
        std::lock_guard<std::mutex> l(lock);
        posted.push_back(std::move(work));
    }

    //==========================================================================
    // The test's side.
    void setSetting(const juce::String& key, const juce::String& value)
    {
        std::lock_guard<std::mutex> l(lock);
        settings[key] = value;
    }

    void setConnected(bool isConnected)
    {
        std::lock_guard<std::mutex> l(lock);
        connected = isConnected;
    }

    // send() refuses every message after n more have been accepted (-1: never).
    void refuseAfterMore(int n)
    {
        std::lock_guard<std::mutex> l(lock);
        refuseAfter = n < 0 ? -1 : accepted + n;
    }

    void setAutoWrite(bool on)
    {
        std::lock_guard<std::mutex> l(lock);
        writeAtOnce = on;
        if (on)
            writeAllLocked();
        count = (int) (waiting.size() + waitingAhead.size());
    }

    // Writes everything waiting, ahead-of-queue messages first.
    void writeAll()
    {
        std::lock_guard<std::mutex> l(lock);
        writeAllLocked();
        count = 0;
    }

    // Messages written so far (copies), and their number.
    std::vector<Msg> written() const
    {
        std::lock_guard<std::mutex> l(lock);
        std::vector<Msg> out;
        for (auto& m : writtenList)
            out.push_back(*m);
        return out;
    }

    // The waiting queue as the writer would take it (copies).
    std::vector<Msg> waitingMessages() const
    {
        std::lock_guard<std::mutex> l(lock);
        std::vector<Msg> out;
        for (auto& m : waitingAhead)
            out.push_back(*m);
        for (auto& m : waiting)
            out.push_back(*m);
        return out;
    }

    // Takes the oldest written message not taken yet; false when there is none.
    bool takeWritten(Msg& out)
    {
        std::lock_guard<std::mutex> l(lock);
        if (taken >= writtenList.size())
            return false;
        out = *writtenList[taken++];
        return true;
    }

    // Waits (running posted work on this thread) until pred() holds.
    bool runPostedUntil(const std::function<bool()>& pred, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            runPosted();
            if (pred())
                return true;
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep(2);
        }
    }

    // Runs the work posted so far; returns how many handlers ran.
    int runPosted()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> l(lock);
            work.swap(posted);
        }
        for (auto& w : work)
            w();
        return (int) work.size();
    }

    int numPosted() const
    {
        std::lock_guard<std::mutex> l(lock);
        return (int) posted.size();
    }

private:
    void writeAllLocked()
    {
        for (auto* q : { &waitingAhead, &waiting })
        {
            for (auto& m : *q)
                writtenList.push_back(m);
            q->clear();
        }
    }

    mutable std::mutex lock;
    bool writeAtOnce;
    bool connected = true;
    int refuseAfter = -1, accepted = 0;
    std::deque<MessagePtr> waiting, waitingAhead;
    std::vector<MessagePtr> writtenList;
    size_t taken = 0;
    std::atomic<int> count { 0 };
    std::map<juce::String, juce::String> settings;
    std::deque<std::function<void()>> posted;
};
} // namespace pwtest
