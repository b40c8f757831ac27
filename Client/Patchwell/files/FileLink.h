#pragma once
// What the file manager and its transfers need of the session that owns them, as two
// small interfaces of this library that the session implements: the way out to the
// server (FileOutbox) and what the manager asks of the session (FileHost). The files
// library knows nothing else of the session, its Sender or its settings.
#include "ClientAudioIntf.pb.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class FileOutbox
{
public:
    using MessagePtr = std::shared_ptr<ClientAudio::msg_base>;

    virtual ~FileOutbox() = default;

    // Queues a message behind everything waiting; the link's one writer sends them in
    // order. False, and the message is dropped, when the link is down or the queue is
    // full. Never waits for the write and never throws: safe inside the callbacks of a
    // C library.
    virtual bool send(MessagePtr message) noexcept = 0;

    // Queues a message ahead of everything still waiting (a transfer's cancel); the
    // same writer sends it, so it never interleaves with another frame. Refused like
    // send while the link is down.
    virtual bool sendAhead(MessagePtr message) noexcept = 0;

    // Messages of any kind waiting to be written; read without a lock, may be stale.
    virtual int queuedCount() const noexcept = 0;

    // Removes every waiting AUDIO_FILE_DATA of one transfer, keeping the order of the
    // rest; returns how many went.
    virtual int dropFileData(int transferId) noexcept = 0;
};

class FileHost
{
public:
    virtual ~FileHost() = default;

    // The text of a setting; empty when absent.
    virtual juce::String getSetting(const juce::String& key) = 0;

    // Runs work later, one handler at a time, on the session's work thread. Work posted
    // while the session closes may never run (and is then destroyed unrun).
    virtual void post(std::function<void()> work) = 0;
};
