#pragma once
#include "LogCapture.h"
// Helpers shared by the companion-source tests: log capture, polling waits and a
// stand-in for the session's side of the manager.
#include "AudioSourceMgr.h"
#include "MessageUtils.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

namespace srctest
{
using LogCapture = pwtest::LogCapture;

// Polls pred every 2 ms until it holds or timeoutMs passes.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(2);
    }
    return true;
}

// What the session gives the manager, as a test stands in for it: forwarded messages
// go straight out on a framed connection (when there is one and `connected` holds),
// and capture streams come from a table.
class TestSessionLink : public AudioSourceMgr::SessionLink
{
public:
    explicit TestSessionLink(FramedConnection* serverConnection = nullptr) : connection(serverConnection) {}

    bool sendToServer(std::shared_ptr<ClientAudio::msg_base> message) noexcept override
    {
        if (connection == nullptr || ! connected.load() || message == nullptr)
            return false;
        const auto block = serialiseMessage(*message);
        return block.getSize() > 0 && connection->sendMessage(block);
    }

    std::shared_ptr<AudioSourceMgr::CaptureTarget> findCapture(const juce::String& sourceName) override
    {
        std::lock_guard<std::mutex> l(lock);
        const auto it = captures.find(sourceName);
        return it != captures.end() ? it->second : nullptr;
    }

    void addCapture(const juce::String& sourceName, std::shared_ptr<AudioSourceMgr::CaptureTarget> stream)
    {
        std::lock_guard<std::mutex> l(lock);
        captures[sourceName] = std::move(stream);
    }

    std::atomic<bool> connected { true };

private:
    FramedConnection* connection;
    std::mutex lock;
    std::map<juce::String, std::shared_ptr<AudioSourceMgr::CaptureTarget>> captures;
};
}
