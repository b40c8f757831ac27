/*
 * Renders widgets into off-screen images and judges the pixels: the bounds of the ink, counts of
 * matching pixels, or single samples. The helpers at the top take such a picture and measure it;
 * the background is chosen so that the wanted ink stands out, and stays transparent where alpha
 * itself is measured. The fixture gives each test a holder of the shared look, and components
 * without a look of their own find it as JUCE's default. Some tests check layout numbers, the
 * look's lifetime or a hand-driven timer instead.
 */
#include <gtest/gtest.h>

#include "EditorImages.h"
#include "MyLookAndFeel.h"
#include "TestEnv.h"

namespace
{
// Paints the component with its children over a plain background. It need not be visible or on the
// desktop, but it must have its size already, as the image takes its size from it.
juce::Image snapshotOver(juce::Component& c, juce::Colour background)
{
    // At least 1 by 1, because a component without a size would otherwise give an invalid image to
    // draw into.
    juce::Image img(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()), true);
    juce::Graphics g(img);
    g.fillAll(background);
    c.paintEntireComponent(g, false);
    return img;
}

// The smallest rectangle holding every pixel that pred accepts.
template <typename Pred>
juce::Rectangle<int> boundsWhere(const juce::Image& img, Pred pred)
{
    // Starts inside out, so the first accepted pixel sets all four edges. If none is accepted, x1
    // stays -1 and the result is an empty rectangle.
    int x0 = img.getWidth(), y0 = img.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (pred(img.getPixelAt(x, y)))
            {
                x0 = juce::jmin(x0, x);
                y0 = juce::jmin(y0, y);
                x1 = juce::jmax(x1, x);
                y1 = juce::jmax(y1, y);
            }
    // x1 and y1 are the last accepted column and row, hence the + 1: a single pixel at (3, 4)
    // gives (3, 4, 1, 1).
    return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Counts the accepted pixels inside the area; whatever part of the area lies beyond the image is
// cut off first.
template <typename Pred>
int countWhere(const juce::Image& img, juce::Rectangle<int> area, Pred pred)
{
    int n = 0;
    area = area.getIntersection(img.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (pred(img.getPixelAt(x, y)))
                ++n;
    return n;
}

// Accepts any pixel with some alpha, not only full alpha, so bounds measured with it include faint
// antialiased edges.
bool opaque(juce::Colour c) { return c.getAlpha() > 0; }

// Blending rounds; a colour within one step per channel is the same colour.
::testing::AssertionResult sameColour(juce::Colour actual, juce::Colour expected)
{
    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    if (near(actual.getAlpha(), expected.getAlpha()) && near(actual.getRed(), expected.getRed())
        && near(actual.getGreen(), expected.getGreen()) && near(actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString(true) << " is not " << expected.toDisplayString(true);
}

// Holds the shared look for the length of one test. The order of the members matters: lf is bound
// from shared, so shared must be built first.
class LookAndFeelTest : public ::testing::Test
{
protected:
    SharedLookAndFeel shared;
    MyLookAndFeel& lf = shared.get();
};
}

// Faces are compared by address, so getEmbeddedSans must hand out the same object for a weight
// each time. A font that asks for "Arial" by name must still end up with the embedded face.
TEST_F(LookAndFeelTest, IsTheDefaultAndResolvesEveryFontToTheEmbeddedFace)
{
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &lf);
    EXPECT_EQ(juce::Font(14.0f).getTypefacePtr().get(), getEmbeddedSans(false).get());
    EXPECT_EQ(juce::Font("Arial", 14.0f, juce::Font::bold).getTypefacePtr().get(), getEmbeddedSans(true).get());
}

// A lone "+" or "-" button draws its sign in the larger font (18 against 14).
TEST_F(LookAndFeelTest, SignButtonsDrawLargerSigns)
{
    // The ink of a button's text (white on black).
    const auto ink = [](const char* text) {
        // A space beside the sign makes the text more than a lone sign, so "+ " is drawn in the
        // normal font and serves as the measure for "+".
        juce::TextButton b(text);
        b.setBounds(0, 0, 60, 40);
        b.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        const auto img = snapshotOver(b, juce::Colours::black);
        return countWhere(img, img.getBounds(), [](juce::Colour c) { return c.getBrightness() > 0.6f; });
    };
    // About (18 / 14)^2 times the ink of the same sign in the normal font.
    EXPECT_GT(ink("+"), ink("+ ") * 5 / 4);
    // The ratio of the areas is about 1.65; asking for only 1.25 leaves room for antialiasing.
    // With 40 pixels in the normal font, the lone sign needs more than 50.
    EXPECT_GT(ink("-"), ink(" -") * 5 / 4);

    juce::Slider s;
    // The look returns a new label that the caller owns, hence the unique_ptr.
    std::unique_ptr<juce::Label> textBox(lf.createSliderTextBox(s));
    EXPECT_FLOAT_EQ(textBox->getFont().getHeight(), 11.0f);
}

// Menus, tooltips and scroll bars paint in the look's colours.
TEST_F(LookAndFeelTest, MenusTooltipsAndScrollBarsPaintInTheirColours)
{
    // The image starts fully transparent, so a pixel's alpha tells what the draw call itself put
    // there.
    const auto paint = [](int w, int h, const std::function<void(juce::Graphics&)>& draw) {
        juce::Image img(juce::Image::ARGB, w, h, true);
        juce::Graphics g(img);
        draw(g);
        return img;
    };

    const auto menu = paint(100, 40, [this](juce::Graphics& g) { lf.drawPopupMenuBackground(g, 100, 40); });
    EXPECT_TRUE(sameColour(menu.getPixelAt(50, 20), juce::Colour(0xff222222)));

    // The flags say: not a separator, active, highlighted, not ticked, no submenu. The sample at x
    // = 110 lies well to the right of the short text.
    const auto item = paint(120, 24, [this](juce::Graphics& g) {
        lf.drawPopupMenuItem(g, { 0, 0, 120, 24 }, false, true, true, false, false, "Item", {}, nullptr, nullptr);
    });
    EXPECT_TRUE(sameColour(item.getPixelAt(110, 12), juce::Colours::black)) << "the highlighted item";

    const auto tip = paint(80, 24, [this](juce::Graphics& g) { lf.drawTooltip(g, "Tip", 80, 24); });
    EXPECT_TRUE(sameColour(tip.getPixelAt(8, 3), juce::Colour(0xffffffe0)));

    juce::ScrollBar bar(true);
    const auto scroll = paint(12, 100, [&](juce::Graphics& g) {
        // The thumb starts at 20 and is 40 long, so it covers y 20 to 60: the sample at 40 is in
        // its middle, the one at 80 beyond it.
        lf.drawScrollbar(g, bar, 0, 0, 12, 100, true, 20, 40, false, false);
    });
    const auto thumb = scroll.getPixelAt(6, 40);
    // Hue is compared with a tolerance because the thumb is half transparent: stored colours are
    // multiplied by alpha, and reading them back loses some precision.
    EXPECT_NEAR(thumb.getHue(), juce::Colour(0xffe56728).getHue(), 0.02f) << thumb.toDisplayString(true);
    EXPECT_NEAR(thumb.getAlpha(), 0x80, 2);
    EXPECT_EQ(scroll.getPixelAt(6, 80).getAlpha(), 0) << "nothing outside the thumb";
}

TEST_F(LookAndFeelTest, TextIsVisibleOnLabelsAndButtons)
{
    juce::Label label({}, "Account 42");
    label.setFont(juce::Font(14.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setBounds(0, 0, 200, 24);
    auto img = snapshotOver(label, juce::Colours::white);
    EXPECT_GT(countWhere(img, img.getBounds(), [](juce::Colour c) { return c.getBrightness() < 0.5f; }), 40);

    // A text button: its face (drawn even without artwork) and white text on it.
    juce::TextButton button("Connect");
    button.setBounds(0, 0, 122, 30);
    // Over a transparent background the only alpha in the picture comes from the button, so the
    // bounds below are those of its face.
    img = snapshotOver(button, juce::Colours::transparentBlack);
    EXPECT_EQ(boundsWhere(img, opaque), juce::Rectangle<int>(0, 0, 122, 30)) << "the face covers the button";
    // The area leaves out 20 px at each side and 5 px above and below, so bright edges of the face
    // are not taken for text.
    EXPECT_GT(countWhere(img, { 20, 5, 82, 20 }, [](juce::Colour c) { return c.getBrightness() > 0.85f; }), 30);
}

// drawFace is static and needs no button, so both states are drawn straight into images of the
// same size and compared at the centre.
TEST_F(LookAndFeelTest, PressedAndReleasedFacesDiffer)
{
    juce::Image up(juce::Image::ARGB, 122, 30, true), down(juce::Image::ARGB, 122, 30, true);
    {
        juce::Graphics g(up);
        MyLookAndFeel::drawFace(g, { 0, 0, 122, 30 }, false);
    }
    {
        juce::Graphics g(down);
        MyLookAndFeel::drawFace(g, { 0, 0, 122, 30 }, true);
    }
    EXPECT_NE(up.getPixelAt(60, 15), down.getPixelAt(60, 15));
    // Two pictures also differ when one of them is empty; this makes sure the released face was
    // drawn at all.
    EXPECT_GT(up.getPixelAt(60, 15).getAlpha(), 0);
}

TEST_F(LookAndFeelTest, ToggleButtonEnabledAndDisabled)
{
    auto paint = [](bool on, bool enabled) {
        juce::ToggleButton t("Option");
        t.setColour(juce::ToggleButton::textColourId, juce::Colours::white);
        t.setColour(juce::ToggleButton::tickColourId, juce::Colour(0xfffdc714));
        t.setToggleState(on, juce::dontSendNotification);
        t.setEnabled(enabled);
        t.setBounds(0, 0, 200, 28);
        return snapshotOver(t, juce::Colours::black);
    };
    // The tick colour is (253, 199, 20) and passes, while the white text fails on blue. At half
    // opacity over black its red would be about 126 and fail too, so the disabled tick must be
    // drawn stronger than the disabled text.
    const auto isGold = [](juce::Colour c) { return c.getRed() > 180 && c.getGreen() > 120 && c.getBlue() < 90; };
    // Box: c = min(15, 21) * 1.1 = 16.5, d = 5.75; tick box (8, 10.75, 8.5, 6.5).
    const juce::Rectangle<int> tickArea(7, 10, 11, 9);
    // From x = 29 to the right edge, 29 + 171 = 200, which keeps the tick box out of the
    // brightness measured for the text.
    const juce::Rectangle<int> textArea(29, 0, 171, 28);
    // The brightest pixel stands for the text's opacity, since antialiased edges are always darker
    // than the inside of a stroke on black.
    const auto brightest = [](const juce::Image& img, juce::Rectangle<int> area) {
        float m = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                m = juce::jmax(m, img.getPixelAt(x, y).getBrightness());
        return m;
    };

    const auto onEnabled = paint(true, true);
    const auto onDisabled = paint(true, false);
    const auto off = paint(false, true);
    EXPECT_GT(countWhere(onEnabled, tickArea, isGold), 3);
    EXPECT_GT(countWhere(onDisabled, tickArea, isGold), 3) << "a disabled toggle that is on still shows its tick";
    EXPECT_EQ(countWhere(off, tickArea, isGold), 0);
    // The chain of calls gives (0, 0, 28, 28), everything left of the text: a toggle that is off
    // shows no gold anywhere around its box either.
    EXPECT_EQ(countWhere(off, textArea.withWidth(0).withX(0).withWidth(28), isGold), 0);

    EXPECT_GT(brightest(onEnabled, textArea), 0.9f);
    EXPECT_LT(brightest(onDisabled, textArea), 0.6f) << "half opacity text";
    // White at half opacity over black is about 0.5; the lower limit catches text that is missing
    // altogether.
    EXPECT_GT(brightest(onDisabled, textArea), 0.3f);
}

TEST_F(LookAndFeelTest, SliderLayouts)
{
    using S = juce::Slider;
    // w and h are the slider's size, boxW and boxH the text box size asked for; textBox and area
    // are the bounds expected back, which may be smaller than asked.
    struct Case
    {
        const char* what;
        S::SliderStyle style;
        S::TextEntryBoxPosition box;
        int w, h, boxW, boxH;
        juce::Rectangle<int> textBox, area;
    };
    // A vertical track keeps 31 px free at each end: 200 high less a 20 px box leaves 180, and 180
    // - 62 = 118. At a height of 50 that would be -12, so the area stops at 0. A horizontal track
    // keeps 12 px at each end. A box at the side leaves at least 30 px of width: 90 asked for in a
    // slider 100 wide becomes 70.
    const Case cases[] = {
        { "vertical, box below", S::LinearVertical, S::TextBoxBelow, 60, 200, 50, 20, { 5, 180, 50, 20 }, { 0, 31, 60, 118 } },
        { "vertical, box above", S::LinearVertical, S::TextBoxAbove, 60, 200, 50, 20, { 5, 0, 50, 20 }, { 0, 51, 60, 118 } },
        { "vertical, too short", S::LinearVertical, S::NoTextBox, 40, 50, 0, 0, {}, { 0, 31, 40, 0 } },
        { "horizontal, box left", S::LinearHorizontal, S::TextBoxLeft, 200, 30, 50, 20, { 0, 5, 50, 20 }, { 50 + 12, 0, 150 - 24, 30 } },
        { "horizontal, box right too wide", S::LinearHorizontal, S::TextBoxRight, 100, 30, 90, 40, { 30, 0, 70, 30 }, { 12, 0, 30 - 24, 30 } },
        { "box below clamped to h - 15", S::Rotary, S::TextBoxBelow, 80, 40, 60, 30, { 10, 15, 60, 25 }, { 0, 0, 80, 15 } },
        { "rotary, no box", S::RotaryVerticalDrag, S::NoTextBox, 80, 80, 60, 20, {}, { 0, 0, 80, 80 } },
        { "bar", S::LinearBar, S::TextBoxLeft, 100, 20, 40, 20, { 0, 0, 100, 20 }, { 1, 1, 98, 18 } },
        { "inc/dec buttons", S::IncDecButtons, S::TextBoxLeft, 100, 20, 40, 20, { 0, 0, 100, 20 }, {} },
    };
    for (const auto& c : cases)
    {
        S s(c.style, c.box);
        // The size is passed on as asked, even where it does not fit; cutting it down is left to
        // getSliderLayout, which is what the clamped rows check.
        s.setTextBoxStyle(c.box, false, c.boxW, c.boxH);
        s.setBounds(0, 0, c.w, c.h);
        const auto layout = lf.getSliderLayout(s);
        EXPECT_EQ(layout.textBoxBounds, c.textBox) << c.what;
        EXPECT_EQ(layout.sliderBounds, c.area) << c.what;
    }
}

TEST_F(LookAndFeelTest, LinearSliderThumbsAndTracks)
{
    struct Case
    {
        const char* what;
        juce::Slider::SliderStyle style;
        bool enabled;
        juce::Rectangle<int> thumb; // where the thumb is drawn, for p = 50 in a (10, 20, 100, 100) area
        float thumbW, thumbH;
    };
    // The thumb is not centred on the position. For p = 50 the vertical one spans x 49 to 67 and y
    // 26 to 64, with its centre at (58, 45), while the middle of the area is x = 60.
    const Case cases[] = {
        { "vertical", juce::Slider::LinearVertical, true, { 10 + 50 - 11, 50 - 24, 18, 38 }, 18, 38 },
        { "horizontal", juce::Slider::LinearHorizontal, true, { 50 - 18, 20 + 50 - 7, 30, 12 }, 30, 12 },
        { "disabled vertical", juce::Slider::LinearVertical, false, { 10 + 50 - 11, 50 - 24, 18, 38 }, 18, 38 },
    };
    for (const auto& c : cases)
    {
        juce::Slider s(c.style, juce::Slider::NoTextBox);
        s.setEnabled(c.enabled);
        s.setBounds(0, 0, 160, 160);

        // The canvas is larger than the slider area, so a thumb that reaches beyond the area shows
        // in the bounds instead of being cut off.
        juce::Image thumb(juce::Image::ARGB, 160, 160, true);
        {
            juce::Graphics g(thumb);
            lf.drawLinearSliderThumb(g, 10, 20, 100, 100, 50.0f, 0, 0, c.style, s);
        }
        EXPECT_EQ(boundsWhere(thumb, opaque), c.thumb) << c.what;
        // The getters take no style, yet must give 18 by 38 or 30 by 12 according to the case, so
        // they are asked only after this case's thumb has been drawn.
        EXPECT_FLOAT_EQ(lf.getThumbWidth(), c.thumbW);
        EXPECT_FLOAT_EQ(lf.getThumbHeight(), c.thumbH);
        // The highest alpha in the picture is that of the thumb's solid part, whatever its edges
        // look like. Disabled, 0.65 x 255 is about 166.
        const auto maxAlpha = [&] {
            int m = 0;
            for (int y = 0; y < 160; ++y)
                for (int x = 0; x < 160; ++x)
                    m = juce::jmax(m, (int) thumb.getPixelAt(x, y).getAlpha());
            return m;
        }();
        if (c.enabled)
            EXPECT_EQ(maxAlpha, 255) << c.what;
        else
            EXPECT_NEAR(maxAlpha, 166, 3) << c.what << ": drawn at 0.65 opacity";
    }

    // Tracks: vertical is 5.4 wide, from 9.5 above the area to its bottom; horizontal
    // is 6 high, reaching 4.5 beyond each end.
    juce::Slider v(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    juce::Image track(juce::Image::ARGB, 160, 160, true);
    {
        juce::Graphics g(track);
        lf.drawLinearSliderBackground(g, 10, 20, 100, 100, 50.0f, 0, 0, juce::Slider::LinearVertical, v);
    }
    auto b = boundsWhere(track, opaque);
    // The track starts at 20 - 9.5 = 10.5, and a pixel that is half covered still counts, so the
    // first row is 10.
    EXPECT_EQ(b.getY(), 10) << "9.5 above the top";
    EXPECT_EQ(b.getBottom(), 120);
    // A strip 5.4 wide touches 6 or 7 pixel columns, depending on where it starts.
    EXPECT_NEAR(b.getWidth(), 6, 1);

    juce::Slider h(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // Without this the vertical track would still be in the image and widen the bounds of the
    // horizontal one.
    track.clear(track.getBounds());
    {
        juce::Graphics g(track);
        lf.drawLinearSliderBackground(g, 10, 20, 100, 100, 50.0f, 0, 0, juce::Slider::LinearHorizontal, h);
    }
    b = boundsWhere(track, opaque);
    // 10 - 4.5 = 5.5 touches column 5, and 110 + 4.5 = 114.5 ends in column 114, so the right
    // edge, which is exclusive, is 115.
    EXPECT_EQ(b.getX(), 5);
    EXPECT_EQ(b.getRight(), 115);
    EXPECT_EQ(b.getHeight(), 6);
}

// The same limits hold for both heights, so the caret must not move down when the box grows from
// 20 to 30 px.
TEST_F(LookAndFeelTest, ComboCaretSitsAtFixedRows)
{
    for (int height : { 20, 30 })
    {
        juce::ComboBox box;
        box.setBounds(0, 0, 150, height);
        juce::Image img(juce::Image::ARGB, 150, height, true);
        {
            juce::Graphics g(img);
            lf.drawComboBox(g, 150, height, false, 0, 0, 150, height, box);
        }
        // If no caret is drawn the rectangle is empty and starts at y = 0, which fails the first
        // check below.
        const auto caret = boundsWhere(img, [](juce::Colour c) { return c.getBrightness() > 0.8f; });
        EXPECT_GE(caret.getY(), 11) << height;
        EXPECT_LE(caret.getBottom(), 20) << height;
        EXPECT_GE(caret.getX(), 150 - 27) << height;
        EXPECT_LE(caret.getRight(), 150 - 13) << height;
    }
}

TEST_F(LookAndFeelTest, ProgressBar)
{
    // The progress bar keeps a reference to this variable, so it is declared first and outlives
    // the bar. The amounts under test go straight to drawProgressBar.
    double value = 1.0;
    juce::ProgressBar bar(value);
    struct Case { double progress; bool foreground; };
    // Only an amount from 0 to 1 may draw the bar; -1.0 and 1.5 lie on either side of that range
    // and must leave the plain background.
    for (const auto& c : { Case { 1.0, true }, Case { -1.0, false }, Case { 1.5, false } })
    {
        juce::Image img(juce::Image::ARGB, 200, 20, true);
        {
            juce::Graphics g(img);
            lf.drawProgressBar(g, bar, 200, 20, c.progress, "Upload");
        }
        const auto inner = img.getPixelAt(5, 3).getARGB();
        if (c.foreground)
        {
            EXPECT_EQ(inner, 0xff90ee90u);
            // The opposite corner, just inside the edge: at 1.0 the bar fills the whole width.
            EXPECT_EQ(img.getPixelAt(197, 17).getARGB(), 0xff90ee90u);
            // The outline is white at about 30 percent over the dark background: 22 + 0.3 x 233 is
            // about 91 per channel. It is blended, hence the comparison with a tolerance.
            EXPECT_TRUE(sameColour(img.getPixelAt(0, 10),
                                   juce::Colour(0xff161616).overlaidWith(juce::Colour(0x4cffffff))));
            // The bar's green has a brightness of about 0.93 and a saturation of about 0.39, so
            // neither condition takes it for white text.
            EXPECT_GT(countWhere(img, { 60, 2, 80, 16 }, [](juce::Colour p) { return p.getBrightness() > 0.97f && p.getSaturation() < 0.1f; }), 10)
                << "white text";
        }
        else
        {
            EXPECT_EQ(inner, 0xff161616u) << c.progress;
            EXPECT_EQ(img.getPixelAt(0, 10).getARGB(), 0xff161616u) << "no outline either";
        }
    }
}

TEST_F(LookAndFeelTest, TabsFillOnlyTheFrontOneAndDarkenDisabledText)
{
    // All three tabs get the same colour, so a difference in the fill can only come from which tab
    // is in front.
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.addTab("ONE", juce::Colour(0xff336699), -1);
    bar.addTab("TWO", juce::Colour(0xff336699), -1);
    bar.addTab("THREE", juce::Colour(0xff336699), -1);
    bar.setColour(juce::TabbedButtonBar::tabTextColourId, juce::Colours::white);
    bar.setColour(juce::TabbedButtonBar::frontTextColourId, juce::Colours::white);
    bar.setCurrentTabIndex(0);
    bar.getTabButton(2)->setEnabled(false);
    bar.setBounds(0, 0, 300, 30);

    auto img = snapshotOver(bar, juce::Colours::black);
    // Read after setBounds, which lays the tabs out. The bounds are relative to the bar and so
    // match the picture's coordinates.
    const auto b0 = bar.getTabButton(0)->getBounds();
    const auto b1 = bar.getTabButton(1)->getBounds();
    const auto b2 = bar.getTabButton(2)->getBounds();
    EXPECT_EQ(img.getPixelAt(b0.getX() + 2, b0.getY() + 2).getARGB(), 0xff336699u) << "front tab filled";
    EXPECT_EQ(img.getPixelAt(b1.getX() + 2, b1.getY() + 2).getARGB(), 0xff000000u) << "other tabs unfilled";

    const auto brightest = [&](juce::Rectangle<int> r) {
        float m = 0;
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                m = juce::jmax(m, img.getPixelAt(x, y).getBrightness());
        return m;
    };
    EXPECT_GT(brightest(b1), 0.95f);
    EXPECT_LT(brightest(b2), 0.8f) << "disabled tab text is darkened";
    // The tab has no fill, so its brightest pixel is text: darker than on the enabled tab, but
    // still readable.
    EXPECT_GT(brightest(b2), 0.5f);
}

// A white picture on a transparent canvas, so the alpha at the centre is the opacity it was drawn
// with: 255, or about half of that when disabled.
TEST_F(LookAndFeelTest, ImageButtonDisabledAtHalfOpacity)
{
    juce::Image picture(juce::Image::ARGB, 10, 10, true);
    picture.clear(picture.getBounds(), juce::Colours::white);
    juce::ImageButton button;
    button.setBounds(0, 0, 20, 20);
    for (bool enabled : { true, false })
    {
        button.setEnabled(enabled);
        juce::Image img(juce::Image::ARGB, 20, 20, true);
        {
            juce::Graphics g(img);
            lf.drawImageButton(g, &picture, 0, 0, 20, 20, juce::Colours::transparentBlack, 1.0f, button);
        }
        EXPECT_NEAR(img.getPixelAt(10, 10).getAlpha(), enabled ? 255 : 128, 2);
    }
}

TEST_F(LookAndFeelTest, SharedLookSurvivesOneEditorClosing)
{
    struct Editor : juce::Component
    {
        Editor()
        {
            setLookAndFeel(&look.get());
            label.setText("Level", juce::dontSendNotification);
            label.setColour(juce::Label::textColourId, juce::Colours::black);
            addAndMakeVisible(label);
            setSize(120, 30);
            label.setBounds(getLocalBounds());
        }
        // The body runs before the members are destroyed, so the component lets go of the look
        // while its holder still exists.
        ~Editor() override { setLookAndFeel(nullptr); }
        SharedLookAndFeel look;
        juce::Label label;
    };

    auto first = std::make_unique<Editor>();
    auto second = std::make_unique<Editor>();
    EXPECT_EQ(&first->getLookAndFeel(), &second->getLookAndFeel());
    EXPECT_EQ(&first->getLookAndFeel(), &lf);

    // The second editor and the fixture still hold the look, so it must stay alive, remain the
    // default and go on painting text.
    first.reset();
    EXPECT_EQ(&second->getLookAndFeel(), &lf);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &lf);
    auto img = snapshotOver(*second, juce::Colours::white);
    EXPECT_GT(countWhere(img, img.getBounds(), [](juce::Colour c) { return c.getBrightness() < 0.5f; }), 20);
}

TEST_F(LookAndFeelTest, PopupMenuRestFixNudgesOnceAfterRest)
{
    // Records the moves that reach the window, in order and in its own coordinates.
    struct Window : juce::Component
    {
        void mouseMove(const juce::MouseEvent& e) override { moves.add(e.position); }
        juce::Array<juce::Point<float>> moves;
    };
    auto owned = std::make_unique<Window>();
    auto& window = *owned;
    window.setBounds(0, 0, 200, 100);
    window.setVisible(true);
    auto* fix = new PopupMenuRestFix(window); // owns itself, ends with the window
    // With the timer stopped, positions and times come from the table alone and the result does
    // not depend on the machine's speed.
    fix->stopTimer(); // the test drives the ticks

    // One tick each: pointer position, time in ms, whether a button is held, and the total number
    // of moves the window has received by then.
    struct Step { float x, y; juce::uint32 t; bool down; int movesAfter; };
    // The rest counts from the first tick at a spot: 20 ms after 1000 is too short, 45 ms is
    // enough. After a pair, or after a button press as at 1415, the same spot gives nothing more,
    // so the tick at 1500 stays quiet although the pointer has rested for 100 ms.
    const Step steps[] = {
        { 50, 50, 1000, false, 0 },   // a move
        { 50, 50, 1020, false, 0 },   // still, but only 20 ms
        { 51, 50, 1045, false, 2 },   // within 2 px and 45 ms later: one pair
        { 50, 50, 1200, false, 2 },   // resting: nothing more
        { 80, 50, 1300, false, 2 },   // moving in steps of more than 2 px
        { 84, 50, 1350, false, 2 },
        { 88, 50, 1400, false, 2 },
        { 88, 50, 1415, true, 2 },    // a button held: resting, no nudge
        { 88, 50, 1500, false, 2 },
        { 1, 10, 1600, false, 2 },    // near the left edge
        { 1, 10, 1650, false, 4 },    // nudged to the right instead
        { 300, 10, 1700, false, 4 },  // outside the window
        { 300, 10, 1800, false, 4 },
    };
    for (const auto& s : steps)
    {
        fix->tick({ s.x, s.y }, s.t, s.down);
        EXPECT_EQ(window.moves.size(), s.movesAfter) << "at " << s.t;
    }
    ASSERT_EQ(window.moves.size(), 4);
    // Each pair goes 3 px aside and then back to the real position, so the window's last known
    // position is right. At x = 1 a step to the left would leave the window, so it goes to 4
    // instead.
    EXPECT_EQ(window.moves[0], juce::Point<float>(48, 50));
    EXPECT_EQ(window.moves[1], juce::Point<float>(51, 50));
    EXPECT_EQ(window.moves[2], juce::Point<float>(4, 10));
    EXPECT_EQ(window.moves[3], juce::Point<float>(1, 10));

    // The fix ends with its window: a timer tick after that would touch freed memory
    // (a use after free under AddressSanitizer).
    fix->startTimer(15);
    // From here on window and fix are dangling and must not be used. The 60 ms that follow leave
    // room for several 15 ms ticks.
    owned.reset();
    pwtest::runLoopFor(60);
}

TEST_F(LookAndFeelTest, ComboBoxTextAndListPlacement)
{
    juce::Component top;
    top.setSize(300, 200);
    // A layer in between, so that the check can tell the top-level component from the box's direct
    // parent.
    juce::Component middle;
    top.addAndMakeVisible(middle);
    middle.setBounds(0, 0, 300, 200);
    juce::ComboBox box;
    middle.addAndMakeVisible(box);
    box.setBounds(0, 0, 150, 30);
    box.setTextWhenNothingSelected("Choose");
    box.setColour(juce::ComboBox::textColourId, juce::Colours::white);

    // The list opens inside the window, not as a desktop window.
    juce::Label label;
    const auto options = lf.getOptionsForComboBoxPopupMenu(box, label);
    EXPECT_EQ(options.getParentComponent(), &top);
    EXPECT_EQ(options.getTargetComponent(), &box);

    // The text label sits at (7, 1, w - 30, h - 2) with the 14-px font.
    auto* textLabel = dynamic_cast<juce::Label*>(box.getChildComponent(0));
    // The first child of the combo box is its text label; the test stops here if it is not, as the
    // pointer is used from now on.
    ASSERT_NE(textLabel, nullptr);
    EXPECT_EQ(textLabel->getBounds(), juce::Rectangle<int>(7, 1, 120, 28));
    EXPECT_FLOAT_EQ(textLabel->getFont().getHeight(), 14.0f);

    // Nothing selected: the hint is drawn dimmed, indented by the label's left border + 12.
    juce::Image img(juce::Image::ARGB, 150, 30, true);
    {
        juce::Graphics g(img);
        g.fillAll(juce::Colours::black);
        lf.drawComboBoxTextWhenNothingSelected(g, box, *textLabel);
    }
    // A low limit, since the hint is drawn dimmed and its edges are darker still.
    const auto text = boundsWhere(img, [](juce::Colour c) { return c.getBrightness() > 0.1f; });
    EXPECT_GE(text.getX(), textLabel->getBorderSize().getLeft() + 12);
    EXPECT_GT(text.getWidth(), 20);
    float brightest = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 150; ++x)
            brightest = juce::jmax(brightest, img.getPixelAt(x, y).getBrightness());
    // White at half alpha over black is about 0.5, so the brightest pixel must lie between the two
    // limits.
    EXPECT_LT(brightest, 0.6f) << "half the text colour's alpha";
    EXPECT_GT(brightest, 0.3f);
}

// The longest format item of the CONNECTION tab's 205-px box ends clear of the caret.
TEST_F(LookAndFeelTest, LongComboTextStopsBeforeTheCaret)
{
    juce::ComboBox box;
    box.setBounds(0, 0, 205, 30);
    box.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    box.addItem("Compressed, 48kHz, 128kBit", 1);
    box.setSelectedId(1, juce::dontSendNotification);
    const auto img = snapshotOver(box, juce::Colours::black);

    const auto bright = [](juce::Colour c) { return c.getBrightness() > 0.7f; };
    const int caretLeft = 205 - 25 - 1; // stroke of width 2 around x = w - 25
    // The caret is as bright as the text, so the picture is cut before it. The cut starts at (0,
    // 0), which keeps the coordinates those of the box.
    const auto text = boundsWhere(img.getClippedImage({ 0, 0, caretLeft, 30 }), bright);
    // Without this, an item that was not drawn would give an empty rectangle with its right edge
    // at 0 and pass the next check.
    ASSERT_GT(text.getWidth(), 100) << "the item is drawn";
    EXPECT_LE(text.getRight(), caretLeft - 8) << "text reaches x " << text.getRight(); // a clear gap
}

TEST_F(LookAndFeelTest, BarSliderFillsUpToItsValue)
{
    juce::Slider s(juce::Slider::LinearBar, juce::Slider::NoTextBox);
    s.setColour(juce::Slider::thumbColourId, juce::Colour(0xff4080c0));
    s.setBounds(0, 0, 100, 20);
    juce::Image img(juce::Image::ARGB, 100, 20, true);
    {
        juce::Graphics g(img);
        // The 60 is the position of the value in pixels, not the value itself, so the bar ends at
        // x = 60 whatever the slider holds.
        lf.drawLinearSlider(g, 0, 0, 100, 20, 60.0f, 0, 0, juce::Slider::LinearBar, s);
    }
    EXPECT_GT(img.getPixelAt(30, 10).getAlpha(), 150) << "filled left of the value";
    EXPECT_NEAR(img.getPixelAt(30, 10).getAlpha(), 204, 2) << "alpha x 0.8";
    EXPECT_EQ(img.getPixelAt(80, 10).getAlpha(), 0) << "empty right of it";
    // The value line is darker than the bar next to it.
    EXPECT_LT(img.getPixelAt(60, 10).getBrightness(), img.getPixelAt(55, 10).getBrightness());
}
