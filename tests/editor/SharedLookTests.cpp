#include <gtest/gtest.h>

#include "BareProcessor.h"
#include "MyLookAndFeel.h"
#include "SharedLook.h"
#include "TestEnv.h"

namespace
{
// A panel's own look-and-feel as the panels build theirs: the framework's dark scheme
// with only the two shared operations of the editor's look.
class PanelLook : public juce::LookAndFeel_V4
{
public:
    void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool, bool) override
    {
        sharedlook::drawTabButton(*this, button, g);
    }
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label) override
    {
        return sharedlook::comboBoxPopupOptions(juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu(box, label), box);
    }
};

juce::Image drawTab(juce::LookAndFeel& lf, juce::TabBarButton& button)
{
    juce::Image img(juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g(img);
    g.fillAll(juce::Colours::black);
    lf.drawTabButton(button, g, false, false);
    return img;
}

class EditorWith : public juce::AudioProcessorEditor
{
public:
    explicit EditorWith(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) { setSize(400, 300); }
};
} // namespace

// Every tab, front or not, enabled or not, on each side of the bar, is drawn the same
// by a bare panel look-and-feel as by the editor's.
TEST(SharedLook, TabsMatchTheEditorLook)
{
    SharedLookAndFeel shared; // the editor's look, the default one (its typeface for every font)
    PanelLook panel;
    for (auto orientation : { juce::TabbedButtonBar::TabsAtTop, juce::TabbedButtonBar::TabsAtLeft,
                              juce::TabbedButtonBar::TabsAtRight })
    {
        SCOPED_TRACE((int) orientation);
        juce::TabbedButtonBar bar(orientation);
        bar.addTab("LIMITER", juce::Colour(0xff444444), -1);
        bar.addTab("COLOR", juce::Colour(0xff444444), -1);
        bar.addTab("CLIPPER", juce::Colour(0xff444444), -1);
        bar.setColour(juce::TabbedButtonBar::frontTextColourId, juce::Colours::white);
        bar.setCurrentTabIndex(0);
        bar.getTabButton(2)->setEnabled(false);
        bar.setBounds(0, 0, bar.isVertical() ? 40 : 300, bar.isVertical() ? 300 : 30);

        for (int i = 0; i < bar.getNumTabs(); ++i)
        {
            auto& button = *bar.getTabButton(i);
            const auto mine = drawTab(shared.get(), button), theirs = drawTab(panel, button);
            int differing = 0, lit = 0;
            for (int y = 0; y < mine.getHeight(); ++y)
                for (int x = 0; x < mine.getWidth(); ++x)
                {
                    differing += mine.getPixelAt(x, y) != theirs.getPixelAt(x, y) ? 1 : 0;
                    lit += mine.getPixelAt(x, y) != juce::Colour(juce::Colours::black) ? 1 : 0;
                }
            EXPECT_EQ(differing, 0) << "tab " << i;
            EXPECT_GT(lit, 10) << "tab " << i << " drew its name";
        }
    }
}

// The combo list opens inside the plug-in's editor when there is one, else inside the
// box's window; a box without a parent is its own.
TEST(SharedLook, ComboListsOpenInTheEditor)
{
    PanelLook panel;
    juce::Label label;

    pwtest::BareProcessor processor;
    EditorWith editor(processor);
    juce::Component page;
    editor.addAndMakeVisible(page);
    juce::ComboBox inEditor;
    page.addAndMakeVisible(inEditor);

    juce::Component window, inner;
    window.addAndMakeVisible(inner);
    juce::ComboBox inWindow;
    inner.addAndMakeVisible(inWindow);

    juce::ComboBox alone;

    struct Case { juce::ComboBox* box; juce::Component* parent; };
    for (const auto& c : { Case { &inEditor, &editor }, Case { &inWindow, &window }, Case { &alone, &alone } })
    {
        const auto options = panel.getOptionsForComboBoxPopupMenu(*c.box, label);
        EXPECT_EQ(options.getParentComponent(), c.parent);
        EXPECT_EQ(options.getTargetComponent(), c.box) << "the framework's own options kept";
    }
    EXPECT_EQ(sharedlook::popupParentFor(nullptr), nullptr);
}
