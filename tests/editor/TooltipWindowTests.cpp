// The editor's tooltip window in a real window under a virtual display: the pointer is
// moved by the display itself (a warp), so the window hears what a user's hand makes it
// hear, and the tooltip window finds the control under the pointer as the framework's
// does, from the display.
#include <gtest/gtest.h>

#include "RestingTooltipWindow.h"
#include "WindowTestSupport.h"

namespace
{
struct Face : juce::Component
{
    Face()
    {
        tipped.setTooltip("Makes it louder");
        tipped.setBounds(20, 20, 120, 40);
        changing.setTooltip("First words");
        changing.setBounds(20, 90, 120, 40);
        plain.setBounds(200, 20, 120, 40);
        for (auto* b : { &tipped, &changing, &plain })
            addAndMakeVisible(*b);
        setSize(400, 300);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }

    juce::TextButton tipped { "Loud" }, changing { "Words" }, plain { "Plain" };
};

bool waitFor(const std::function<bool()>& state)
{
    return pwtest::runLoopUntil(state, 5000);
}

// Moves the pointer as a hand would: the display's pointer, which the tooltip window asks
// for, and the move its window's peer gets. The round trip that waits for the display to
// have the pointer there also sends JUCE's queued warp, but it reads the display's motion
// event into Xlib's queue, where nothing wakes the event loop for it: the peer is given
// the move itself, as the other window helpers do.
bool moveTo(juce::Component& window, juce::Point<int> screen)
{
    juce::Desktop::setMousePosition(screen);
    if (!waitFor([&] { return juce::Desktop::getMousePosition() == screen; }))
        return false;
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal(screen.toFloat()), {},
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
    return true;
}

bool restOn(juce::Component& c, juce::Point<int> at)
{
    return moveTo(c, c.localPointToGlobal(at));
}
}

TEST(RestingTooltipWindow, ShowsTheTipUnderTheRestingPointerAndLooksUpNothingWhileTheHandIsAway)
{
    if (!wintest::hasDisplay())
        GTEST_SKIP() << "needs a display (the gui test runs it under xvfb-run)";
    wintest::installXErrorHandler();

    Face face;
    face.addToDesktop(0);
    face.setTopLeftPosition(100, 100);
    face.setVisible(true);
    ASSERT_TRUE(waitFor([&] { return face.isShowing(); }));
    // Tips show in the application that has the focus (a bare display gives none).
    face.toFront(true);
    ASSERT_TRUE(waitFor([] { return juce::Process::isForegroundProcess(); }));
    RestingTooltipWindow tips(face, 700);

    // Resting over the face where nothing has a tip: the look-up stops, no tip.
    ASSERT_TRUE(restOn(face, { 300, 250 }));
    ASSERT_EQ(face.getMouseXYRelative(), juce::Point<int>(300, 250));
    EXPECT_TRUE(waitFor([&] { return !tips.isWatching(); })) << "the look-up keeps running at rest";
    EXPECT_FALSE(tips.isVisible());

    // Onto a control with a tip: the move wakes the look-up, the tip shows beside the
    // pointer after the delay, and stays with the look-up running while it shows.
    ASSERT_TRUE(restOn(face, face.tipped.getBounds().getCentre()));
    ASSERT_TRUE(waitFor([&] { return tips.isWatching(); })) << "the move did not wake the look-up";
    const auto movedAt = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(waitFor([&] { return tips.isVisible(); }));
    EXPECT_GE(juce::Time::getMillisecondCounter() - movedAt, 600u) << "the tip showed before its delay";
    EXPECT_TRUE(tips.getBounds().expanded(30).contains(face.tipped.getBounds().getCentre())) << tips.getBounds().toString();
    pwtest::runLoopFor(2000);
    EXPECT_TRUE(tips.isVisible());
    EXPECT_TRUE(tips.isWatching());

    // A press dismisses it; the pointer then rests on a plain control: no tip, and the
    // look-up stops again.
    ASSERT_TRUE(wintest::click(face.tipped));
    EXPECT_TRUE(waitFor([&] { return !tips.isVisible(); }));
    ASSERT_TRUE(restOn(face, face.plain.getBounds().getCentre()));
    EXPECT_TRUE(waitFor([&] { return !tips.isWatching(); }));
    EXPECT_FALSE(tips.isVisible());

    // A shown tip follows its text under a still pointer.
    ASSERT_TRUE(restOn(face, face.changing.getBounds().getCentre()));
    ASSERT_TRUE(waitFor([&] { return tips.isVisible(); }));
    const auto before = tips.getBounds();
    face.changing.setTooltip("Other words, and many more of them than before");
    EXPECT_TRUE(waitFor([&] { return tips.getWidth() > before.getWidth(); })) << "the shown tip kept its old text";

    // Away from the face: the tip goes and the look-up stops.
    ASSERT_TRUE(moveTo(face, { 700, 700 }));
    EXPECT_TRUE(waitFor([&] { return !tips.isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return !tips.isWatching(); }));
}
