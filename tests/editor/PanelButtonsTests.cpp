// Panels shown in the editor: their coloured and plain-text buttons draw in their own
// colours, not with the editor look's button face (which headless panels never meet).
#include "MyLookAndFeel.h"
#include "RackTestSupport.h"

#include "BRIC_M7.h"

#include <gtest/gtest.h>

namespace
{
juce::TextButton* buttonWithText(juce::Component& c, const juce::String& text)
{
    for (auto* child : c.getChildren())
    {
        if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText() == text)
            return b;
        if (auto* found = buttonWithText(*child, text))
            return found;
    }
    return nullptr;
}

// The panel inside a component of the editor's look, painted.
struct Shown
{
    explicit Shown(const char* type)
        : unit(racktest::makeUnit(type, racktest::shortNameOf(type), 7, 8)),
          panel(racktest::creatorOf(type)(s, unit, s.list(racktest::shortNameOf(type)), {}))
    {
        host.setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
        host.addAndMakeVisible(*panel);
    }
    juce::Image paint() { return host.createComponentSnapshot(host.getLocalBounds(), false, 1.0f); }

    SharedLookAndFeel look; // the editor's, the default look while held
    racktest::RecordingSession s;
    std::shared_ptr<Equip> unit;
    juce::Component host;
    std::unique_ptr<EquipComp> panel;
};
} // namespace

TEST(PanelButtonsInTheEditor, ColouredButtonsKeepTheirColour)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    Shown shown("IA_LH95");
    auto* buy = buttonWithText(*shown.panel, "Buy");
    ASSERT_NE(buy, nullptr);
    const auto image = shown.paint();
    // Left of the text, inside the rounded corners: the button's dark red.
    const auto pixel = image.getPixelAt(buy->getX() + 5, buy->getBounds().getCentreY());
    EXPECT_GT(pixel.getRed(), 0x40);
    EXPECT_LT(pixel.getGreen(), 0x20);
    EXPECT_LT(pixel.getBlue(), 0x20);
}

TEST(PanelButtonsInTheEditor, PlainTextButtonsShowTheFaceUnderThem)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    Shown shown("BRIC_M7");
    auto& menu = dynamic_cast<BRIC_M7&>(*shown.panel).getPresetButton();
    ASSERT_TRUE(menu.isVisible());
    const auto with = shown.paint();
    menu.setVisible(false);
    const auto without = shown.paint();
    // Beside the text the face shows through: no button picture under the words.
    for (const auto& p : { juce::Point<int>(menu.getX() + 2, menu.getBounds().getCentreY()),
                           juce::Point<int>(menu.getRight() - 3, menu.getBounds().getCentreY()),
                           juce::Point<int>(menu.getBounds().getCentreX(), menu.getY() + 1) })
    {
        const auto a = with.getPixelAt(p.x, p.y), b = without.getPixelAt(p.x, p.y);
        EXPECT_LE(std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) + std::abs(a.getBlue() - b.getBlue()), 12)
            << p.toString() << ": " << a.toDisplayString(true) << " over " << b.toDisplayString(true);
    }
}
