/*
 * Checks that text is drawn with the embedded typefaces whatever font name is asked for, without
 * relying on installed fonts. Typefaces are compared by pointer, which shows both that the right
 * one was chosen and that it is made once. Labels are then painted off screen and their dark
 * pixels counted, to prove that glyphs really appear. The last test follows the default
 * look-and-feel through nested holders.
 */
#include <gtest/gtest.h>
#include "EmbeddedFonts.h"

namespace
{
// Paints a component over white and counts the pixels darker than mid grey inside
// and outside a region.
struct DarkCount { int inside = 0; int outside = 0; };

// Returns both counts from one pass, so a caller can require ink in one place and none elsewhere.
// White is filled in first because a transparent image would itself count as dark.
DarkCount countDark(juce::Component& c, juce::Rectangle<int> region)
{
    juce::Image img(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    {
        juce::Graphics g(img);
        g.fillAll(juce::Colours::white);
        c.paintEntireComponent(g, false);
    }
    DarkCount n;
    // The conditional picks which counter to increment; a brightness of exactly 0.5 counts as
    // light.
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt(x, y).getBrightness() < 0.5f)
                (region.contains(x, y) ? n.inside : n.outside)++;
    return n;
}
}

TEST(EmbeddedFont, BothFacesLoadAndDiffer)
{
    auto regular = getEmbeddedSans(false);
    auto bold = getEmbeddedSans(true);
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(bold, nullptr);
    EXPECT_NE(regular.get(), bold.get());
    EXPECT_EQ(regular.get(), getEmbeddedSans(false).get()) << "made once per process";
    EXPECT_TRUE(regular->getName().containsIgnoreCase("Liberation Sans"));
    EXPECT_TRUE(bold->getStyle().containsIgnoreCase("Bold"));

    // Glyphs exist: a string has a real width.
    EXPECT_GT(regular->getStringWidth("Connect"), 0.5f);
}

// The tape counters' face: DSEG7, with the glyphs a counter shows, kept by a font made
// from it while the embedded look-and-feel is the default one.
TEST(EmbeddedFont, SevenSegmentFaceDrawsACounter)
{
    auto segments = getEmbeddedSevenSegment();
    ASSERT_NE(segments, nullptr);
    EXPECT_EQ(segments.get(), getEmbeddedSevenSegment().get()) << "made once per process";
    EXPECT_TRUE(segments->getName().containsIgnoreCase("DSEG7")) << segments->getName();
    EXPECT_NE(segments.get(), getEmbeddedSans(false).get());
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    // Five characters must give five glyphs. Index 0 is by convention the missing-glyph shape, so
    // a face lacking the colon or the minus would fail below.
    segments->getGlyphPositions("01:-9", glyphs, offsets);
    ASSERT_EQ(glyphs.size(), 5);
    for (int g : glyphs)
        EXPECT_GT(g, 0) << "a glyph of its own, not the missing one";

    SharedDefaultLookAndFeel<EmbeddedFontLookAndFeel> shared;
    juce::Label counter({}, "00:-1:-30");
    counter.setFont(juce::Font(segments).withHeight(18.0f));
    counter.setColour(juce::Label::textColourId, juce::Colours::black);
    counter.setBounds(0, 0, 210, 35);
    // The font was made from the typeface itself and not from a name, so it has to keep that face
    // through withHeight and the label, even with the embedded look-and-feel answering name
    // lookups.
    EXPECT_EQ(counter.getFont().getTypefacePtr().get(), segments.get());
    EXPECT_GT(countDark(counter, counter.getLocalBounds()).inside, 50);
}

TEST(EmbeddedFont, LookAndFeelAnswersEveryFontName)
{
    EmbeddedFontLookAndFeel lf;
    struct Case { const char* name; int flags; bool bold; };
    // Only the bold flag decides the face: known, generic and made-up names all give the same two.
    // Bold with italic expects the plain bold face, as there is no italic one among the cases.
    const Case cases[] = {
        { "Arial", juce::Font::plain, false },
        { "Arial", juce::Font::bold, true },
        { "Helvetica Neue", juce::Font::plain, false },
        { "<Sans-Serif>", juce::Font::plain, false },
        { "<Monospaced>", juce::Font::bold, true },
        { "No Such Font At All", juce::Font::bold | juce::Font::italic, true },
    };
    for (const auto& c : cases)
    {
        juce::Font f(c.name, 14.0f, c.flags);
        auto face = lf.getTypefaceForFont(f);
        ASSERT_NE(face, nullptr) << c.name;
        EXPECT_EQ(face.get(), getEmbeddedSans(c.bold).get()) << c.name << " flags " << c.flags;
    }
}

TEST(EmbeddedFont, HeadlessLabelInArialShowsText)
{
    SharedDefaultLookAndFeel<EmbeddedFontLookAndFeel> shared;
    // The label is given no look-and-feel of its own, so it uses the default; the test means
    // nothing unless that is the embedded one.
    ASSERT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &shared.get());

    for (bool bold : { false, true })
    {
        juce::Label label;
        label.setText("Connect 0123", juce::dontSendNotification);
        label.setFont(juce::Font("Arial", 20.0f, bold ? juce::Font::bold : juce::Font::plain));
        label.setColour(juce::Label::textColourId, juce::Colours::black);
        label.setJustificationType(juce::Justification::centredLeft);
        // The order is top, left, bottom, right, so the text starts 4 px in from the left.
        label.setBorderSize({ 0, 4, 0, 0 });
        label.setBounds(0, 0, 240, 40);

        // The text of a 20 px font fits in the left part of the label; nothing
        // should be drawn far to the right.
        auto n = countDark(label, { 0, 0, 160, 40 });
        EXPECT_GT(n.inside, 60) << (bold ? "bold" : "regular");
        EXPECT_EQ(n.outside, 0);
    }
}

TEST(EmbeddedFont, DefaultLookAndFeelComesBackWithTheLastHolder)
{
    // Noted before any holder exists here, as this is the object that must be back at the end.
    auto* before = &juce::LookAndFeel::getDefaultLookAndFeel();
    {
        SharedDefaultLookAndFeel<EmbeddedFontLookAndFeel> first;
        auto* ours = &first.get();
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), ours);
        {
            // The inner holder joins the existing object, raising the count to 2. When its block
            // ends one holder remains, so the default must not change yet; only the outer block's
            // end restores it.
            SharedDefaultLookAndFeel<EmbeddedFontLookAndFeel> second;
            EXPECT_EQ(&second.get(), ours) << "one object per process";
            EXPECT_EQ(first.getNumHolders(), 2);
        }
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), ours)
            << "one holder's end leaves the other's look alone";
    }
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), before);
}
