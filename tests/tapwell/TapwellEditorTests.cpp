// The editor built headless: painted into an image with its texts visible, the
// name field and toggle following the processor, and edits reaching it.
#include "TapwellAudioProcessorEditor.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The object env is built during static initialisation, so the variable is set before main runs
// and before a test creates a processor. The last argument of setenv makes it replace an inherited
// value.
struct Env
{
    Env() { setenv("PATCHWELL_COMPANION_PORT", "1", 1); }
} env;

// Pixels in an area that differ clearly from the colour at its top-left corner.
int inkIn(const juce::Image& image, juce::Rectangle<int> area)
{
    // The corner pixel is the reference, so an area has to begin on plain background; starting on
    // a glyph would count the background as ink.
    const auto ground = image.getPixelAt(area.getX(), area.getY());
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            const int d = std::abs(c.getRed() - ground.getRed()) + std::abs(c.getGreen() - ground.getGreen())
                          + std::abs(c.getBlue() - ground.getBlue());
            // The difference is summed over three colour channels: a grey shift of 40 gives 120
            // and is ignored, 41 gives 123 and counts.
            ink += d > 120 ? 1 : 0;
        }
    return ink;
}

// Draws the component with its children into a cleared image, so no window is needed.
juce::Image paint(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}
} // namespace

TEST(TapwellEditor, PaintsItsTextsOverTheDarkBackground)
{
    TapwellAudioProcessor p;
    TapwellAudioProcessorEditor editor(p);
    ASSERT_EQ(editor.getWidth(), 400);
    ASSERT_EQ(editor.getHeight(), 240);
    EXPECT_EQ(editor.getNameLabel().getBounds(), juce::Rectangle<int>(100, 105, 250, 30));
    EXPECT_EQ(editor.getUseTrackNameButton().getBounds(), juce::Rectangle<int>(145, 150, 160, 30));
    EXPECT_EQ(editor.getMonoToggle().getBounds(), juce::Rectangle<int>(120, 70, 240, 25));
    EXPECT_EQ(editor.getStatusLabel().getBounds(), juce::Rectangle<int>(145, 195, 160, 20));

    // Called directly because this test never runs the message loop, so no timer would fire.
    editor.timerCallback();
    EXPECT_EQ(editor.getStatusLabel().getText(), "Not connected");

    const auto image = paint(editor);
    // This point lies inside the 400 by 240 editor but outside the bounds of the controls checked
    // above.
    const auto corner = image.getPixelAt(390, 230);
    EXPECT_LT(corner.getBrightness(), 0.25f) << "dark background";

    struct Area { const char* what; juce::Rectangle<int> area; };
    const Area areas[] = {
        { "version", { 302, 30, 60, 18 } },
        { "caption", { 30, 105, 60, 30 } },
        { "name text", { 102, 107, 120, 26 } },
        { "button text", { 150, 152, 150, 26 } },
        { "toggle text", { 145, 70, 210, 25 } },
        { "status", { 145, 195, 160, 20 } },
        { "logo", { 100, 22, 200, 26 } },
    };
    // An evenly filled area yields 0, so more than 15 differing pixels means something was drawn
    // there.
    for (const auto& a : areas)
        EXPECT_GT(inkIn(image, a.area), 15) << a.what;
}

TEST(TapwellEditor, FollowsTheProcessorAndSendsEdits)
{
    TapwellAudioProcessor p;
    TapwellAudioProcessorEditor editor(p);
    EXPECT_EQ(editor.getNameLabel().getText(), "Source");

    juce::AudioProcessor::TrackProperties t;
    t.name = "Piano";
    p.updateTrackProperties(t);
    p.setMono(true);
    // One callback has to carry both changes, the track name and the mono flag, from the processor
    // to the controls.
    editor.timerCallback();
    EXPECT_EQ(editor.getNameLabel().getText(), "Piano");
    EXPECT_TRUE(editor.getMonoToggle().getToggleState());

    // Typing a name renames at once; a blank one returns to the track name.
    editor.getNameLabel().setText("Grand", juce::sendNotificationSync);
    // The synchronous notification runs the label's handlers inside setText, so the processor can
    // be checked without pumping messages.
    EXPECT_EQ(p.getSourceName(), "Grand");
    editor.getNameLabel().setText("   ", juce::sendNotificationSync);
    EXPECT_EQ(p.getSourceName(), "Piano");
    editor.timerCallback();
    EXPECT_EQ(editor.getNameLabel().getText(), "Piano");

    // triggerClick only posts a message, so the loop must run before the toggle flips from true to
    // false. The wait's result is dropped; the expectation after it decides.
    editor.getMonoToggle().triggerClick();
    pwtest::runLoopUntil([&] { return ! p.getMono(); }, 2000);
    EXPECT_FALSE(p.getMono());

    // Without a typed name first, the source would already be called Piano and the check would
    // pass even if the click did nothing.
    p.setSourceName("Typed");
    editor.getUseTrackNameButton().triggerClick();
    pwtest::runLoopUntil([&] { return p.getSourceName() == "Piano"; }, 2000);
    EXPECT_EQ(p.getSourceName(), "Piano");
}
