#pragma once
// The session's side of the file manager's interfaces: messages go to the server
// link's Sender, settings come from user.xml and work runs on the "Session" thread.
// Internal to the session (Session.cpp).
#include "Session.h"
#include "Sender.h"

class Session::FilesLink final : public FileOutbox, public FileHost
{
public:
    explicit FilesLink(Session& s) : session(s) {}

    bool send(MessagePtr message) noexcept override
    {
        auto* s = session.sender.get();
        return s != nullptr && s->send(std::move(message));
    }

    bool sendAhead(MessagePtr message) noexcept override
    {
        auto* s = session.sender.get();
        return s != nullptr && s->sendAhead(std::move(message));
    }

    int queuedCount() const noexcept override
    {
        auto* s = session.sender.get();
        return s != nullptr ? s->queuedCount() : 0;
    }

    int dropFileData(int transferId) noexcept override
    {
        auto* s = session.sender.get();
        return s != nullptr ? s->dropFileData(transferId) : 0;
    }

    juce::String getSetting(const juce::String& key) override { return session.userSettings.getValue(key); }

    void post(std::function<void()> work) override { session.post(std::move(work)); }

private:
    Session& session;
};
