#pragma once
// CFSMgr: the client's model of the server's file system, its uploads, downloads and
// bounce flags. One manager lives inside each Session, which gives it the shared Sender
// and its UserSettings and installs a notice callback for user-facing texts.
//
// For now the manager holds what the session's life cycle needs: the callback, the
// bounce flags and the transfer queues' state. The file model comes with the files tab.
#include <juce_core/juce_core.h>
#include <functional>
#include <memory>

class Sender;
class UserSettings;

class CFSMgr
{
public:
    using NoticeCallback = std::function<void(const juce::String&)>;

    CFSMgr(std::shared_ptr<Sender> sender, UserSettings& settings);
    ~CFSMgr();

    // Texts for the user; the session queues each non-empty one as a notice.
    void setNoticeCallback(NoticeCallback cb);

    // True while a bounce runs on the server (see the bounce flags below).
    bool isBouncing();
    bool hasQueuedUploads();
    bool hasPendingDownloads();

    // Forgets everything learnt from the server; called when the link is lost.
    void clear();

    // Set by the bounce commands, cleared by the bounce completion (under getLock()).
    bool bounceRequested = false;
    bool bouncingSticky = false;

    juce::CriticalSection& getLock() noexcept { return lock; }

protected:
    // Hands a text to the installed notice callback, if any.
    void notify(const juce::String& text);

private:
    std::shared_ptr<Sender> sender;
    UserSettings& settings;
    juce::CriticalSection lock;
    NoticeCallback noticeCallback;

    JUCE_DECLARE_NON_COPYABLE(CFSMgr)
};
