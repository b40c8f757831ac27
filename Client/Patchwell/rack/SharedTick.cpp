#include "SharedTick.h"

#include <algorithm>
#include <vector>

class SharedTick::Clock : public std::enable_shared_from_this<Clock>, private juce::Timer
{
public:
    ~Clock() override { stopTimer(); }

    static std::shared_ptr<Clock> get()
    {
        auto found = current().lock();
        if (found == nullptr)
        {
            found = std::make_shared<Clock>();
            current() = found;
        }
        return found;
    }

    static bool running()
    {
        const auto c = current().lock();
        return c != nullptr && c->isTimerRunning();
    }

    static bool onScreen()
    {
        const auto c = current().lock();
        return c != nullptr && c->isTimerRunning() && c->screenDriven;
    }

    static void blank(double nowMs)
    {
        if (auto c = current().lock())
            c->onBlank(nowMs);
    }

    void add(SharedTick& member)
    {
        members.push_back(&member);
        if (! isTimerRunning())
        {
            screenDriven = false;
            nextDueMs = juce::Time::getMillisecondCounterHiRes() + frameMs;
            startTimer(frameMs);
        }
    }

    void remove(SharedTick& member)
    {
        const auto it = std::find(members.begin(), members.end(), &member);
        if (it != members.end())
            *it = nullptr;
        if (! ticking)
            compact();
    }

private:
    static std::weak_ptr<Clock>& current()
    {
        static std::weak_ptr<Clock> clock;
        return clock;
    }

    // A frame is due every frameMs; on blanks it comes on the first blank no more than
    // half a 60 Hz blank early, so that the frames keep 30 ms on average at any rate.
    static constexpr double blankSlackMs = 8.0;
    static constexpr int watchMs = 500;
    static constexpr double blanksLostMs = 250.0;
    // The first frame after a member's start counts as one of its own only when it comes
    // at least this long after the start, so that its first call lands within half a
    // frame of a period after it.
    static constexpr double firstSlackMs = frameMs / 2.0;

    void compact()
    {
        members.erase(std::remove(members.begin(), members.end(), nullptr), members.end());
        if (members.empty())
            stopTimer();
    }

    void onBlank(double nowMs)
    {
        if (members.empty() || ticking)
            return;
        lastBlankMs = nowMs;
        if (! screenDriven)
        {
            screenDriven = true;
            startTimer(watchMs);
        }
        if (nowMs < nextDueMs - blankSlackMs)
            return;
        nextDueMs += frameMs;
        if (nextDueMs < nowMs) // the blanks stalled: no burst of frames to catch up
            nextDueMs = nowMs + frameMs;
        frame(nowMs);
    }

    void timerCallback() override
    {
        const double nowMs = juce::Time::getMillisecondCounterHiRes();
        if (screenDriven)
        {
            if (nowMs - lastBlankMs < blanksLostMs)
                return;
            screenDriven = false; // the window went, or its blanks stopped
            startTimer(frameMs);
        }
        nextDueMs = nowMs + frameMs;
        frame(nowMs);
    }

    void frame(double nowMs)
    {
        // A member that leaves may hold the last reference: the clock lives to the end
        // of the frame.
        const auto self = shared_from_this();
        ticking = true;
        // Only the members of the frame's start: one added meanwhile waits its period.
        const size_t count = members.size();
        for (size_t i = 0; i < count; ++i)
        {
            auto* member = members[i];
            if (member == nullptr)
                continue;
            if (member->waitingFirst)
            {
                member->waitingFirst = false;
                if (nowMs - member->startedMs < firstSlackMs)
                    continue; // started just before this frame: not one of its own
            }
            if (--member->framesLeft > 0)
                continue;
            member->framesLeft = member->frames;
            try
            {
                member->onTick();
            }
            catch (...)
            {
                // A tick must not take the others (or the framework's timer loop) with
                // it; the member is called again when it is next due.
            }
        }
        ticking = false;
        compact();
    }

    std::vector<SharedTick*> members;
    bool ticking = false;
    bool screenDriven = false;
    double nextDueMs = 0.0, lastBlankMs = 0.0;
};

SharedTick::SharedTick(int periodMs, std::function<void()> callback)
    : frames(juce::jmax(1, (periodMs + frameMs / 2) / frameMs)), onTick(std::move(callback))
{
}

SharedTick::~SharedTick()
{
    stop();
}

void SharedTick::start()
{
    start(juce::Time::getMillisecondCounterHiRes());
}

void SharedTick::start(double nowMs)
{
    if (clock != nullptr)
        return;
    framesLeft = frames;
    waitingFirst = true;
    startedMs = nowMs;
    clock = Clock::get();
    clock->add(*this);
}

void SharedTick::stop()
{
    if (clock == nullptr)
        return;
    const auto c = std::move(clock);
    clock.reset();
    c->remove(*this);
}

bool SharedTick::isClockRunning()
{
    return Clock::running();
}

bool SharedTick::isOnScreenFrames()
{
    return Clock::onScreen();
}

void SharedTick::screenBlank(double nowMs)
{
    Clock::blank(nowMs);
}

SharedTick::ScreenFrames::ScreenFrames(juce::Component& owner)
    : attachment(&owner, [] { screenBlank(juce::Time::getMillisecondCounterHiRes()); })
{
}
