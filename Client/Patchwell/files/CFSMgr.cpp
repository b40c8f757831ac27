#include "CFSMgr.h"

CFSMgr::CFSMgr(std::shared_ptr<Sender> s, UserSettings& us)
    : sender(std::move(s)), settings(us)
{
    juce::ignoreUnused(settings);
}

CFSMgr::~CFSMgr() = default;

void CFSMgr::setNoticeCallback(NoticeCallback cb)
{
    const juce::ScopedLock sl(lock);
    noticeCallback = std::move(cb);
}

bool CFSMgr::isBouncing()
{
    const juce::ScopedLock sl(lock);
    return bouncingSticky;
}

bool CFSMgr::hasQueuedUploads()
{
    const juce::ScopedLock sl(lock);
    return false;
}

bool CFSMgr::hasPendingDownloads()
{
    const juce::ScopedLock sl(lock);
    return false;
}

void CFSMgr::clear()
{
    const juce::ScopedLock sl(lock);
    bounceRequested = false;
    bouncingSticky = false;
}

void CFSMgr::notify(const juce::String& text)
{
    NoticeCallback cb;
    {
        const juce::ScopedLock sl(lock);
        cb = noticeCallback;
    }
    if (cb)
        cb(text);
}
