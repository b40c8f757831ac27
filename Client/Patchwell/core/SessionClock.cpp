/*
 * Provides one shared clock, built on first use, whose pause sleeps the calling thread.
 */
#include "SessionClock.h"

#include <juce_core/juce_core.h>

namespace
{
class WallClock final : public SessionClock
{
public:
    void pause(int ms) override { juce::Thread::sleep(ms); }
};
} // namespace

SessionClock& SessionClock::wallClock()
{
    static WallClock clock;
    return clock;
}
