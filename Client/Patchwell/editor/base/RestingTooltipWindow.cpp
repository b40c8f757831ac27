#include "RestingTooltipWindow.h"

namespace
{
// The framework window's look-up period (its constructor starts it).
constexpr int lookUpMs = 123;
}

// Any mouse event of the parent or a child wakes the look-up; the timer ends it once the
// pointer has rested.
class RestingTooltipWindow::Events : public juce::MouseListener, public juce::Timer
{
public:
    explicit Events(RestingTooltipWindow& w) : owner(w) {}

    void mouseEnter(const juce::MouseEvent&) override { owner.wake(); }
    void mouseExit(const juce::MouseEvent&) override { owner.wake(); }
    void mouseMove(const juce::MouseEvent&) override { owner.wake(); }
    void mouseDown(const juce::MouseEvent&) override { owner.wake(); }
    void mouseDrag(const juce::MouseEvent&) override { owner.wake(); }
    void mouseUp(const juce::MouseEvent&) override { owner.wake(); }
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override { owner.wake(); }
    void mouseMagnify(const juce::MouseEvent&, float) override { owner.wake(); }

    void timerCallback() override { owner.rested(); }

private:
    RestingTooltipWindow& owner;
};

RestingTooltipWindow::RestingTooltipWindow(juce::Component& p, int delayMs)
    : juce::TooltipWindow(&p, delayMs), parent(&p), events(std::make_unique<Events>(*this)),
      restMs(delayMs + 2 * lookUpMs + 250)
{
    // The framework's window listens to every window's mouse events and looks up the
    // component under the pointer from its constructor on, when the pointer can hover
    // (it does neither otherwise). Its own handlers (a press or a wheel dismisses a tip)
    // now hear the editor's events only.
    auto& desktop = juce::Desktop::getInstance();
    if (!desktop.getMainMouseSource().canHover())
        return;
    desktop.removeGlobalMouseListener(this);
    p.addMouseListener(this, true);
    p.addMouseListener(events.get(), true);
    // The pointer may already rest over the editor: the look-up runs for one rest time.
    wake();
}

RestingTooltipWindow::~RestingTooltipWindow()
{
    if (parent != nullptr)
    {
        parent->removeMouseListener(events.get());
        parent->removeMouseListener(this);
    }
    events->stopTimer();
}

// The framework's window keeps its look-up timer as a private base; a C-style cast is
// the one conversion the language allows to an inaccessible base.
juce::Timer& RestingTooltipWindow::lookUp()
{
    return *(juce::Timer*) this;
}

const juce::Timer& RestingTooltipWindow::lookUp() const
{
    return *(const juce::Timer*) this;
}

bool RestingTooltipWindow::isWatching() const
{
    return lookUp().isTimerRunning();
}

void RestingTooltipWindow::wake()
{
    if (!lookUp().isTimerRunning())
        lookUp().startTimer(lookUpMs);
    events->startTimer(restMs);
}

void RestingTooltipWindow::rested()
{
    // A shown tip keeps the look-up: its text may change under a still pointer.
    if (isVisible())
        return;
    events->stopTimer();
    lookUp().stopTimer();
}
