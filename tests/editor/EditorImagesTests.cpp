/*
 * Checks how editor pictures are found, decoded and kept, and what gets painted when one is
 * missing. The first test puts one good and one broken file into the picture folder, then draws
 * both slider thumbs to see which uses the picture. The second decodes a file by path, deletes it
 * and asks again, so only a kept copy can answer.
 */
#include <gtest/gtest.h>

#include "EditorImages.h"
#include "MyLookAndFeel.h"
#include "TestEnv.h"

// Its own program: the picture cache is per process and the other look-and-feel
// tests need the pictures to be absent.
TEST(EditorImages, PicturesComeFromTheEditorFolderAndMissingOnesAreInvalid)
{
    SharedLookAndFeel shared;
    auto& lf = shared.get();
    const auto folder = EditorImages::folder();
    ASSERT_TRUE(folder.createDirectory());
    juce::Image red(juce::Image::ARGB, 35, 14, true);
    red.clear(red.getBounds(), juce::Colours::red);
    {
        // A JUCE file stream opens an existing file at its end, so rewinding and truncating stop a
        // picture left by an earlier run from staying in front. The block closes the stream before
        // the file is read.
        juce::FileOutputStream out(folder.getChildFile(EditorImages::thumbHorizontal));
        out.setPosition(0);
        out.truncate();
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(red, out));
    }
    folder.getChildFile(EditorImages::thumbVertical).replaceWithText("not a picture");

    EXPECT_TRUE(EditorImages::get(EditorImages::thumbHorizontal).isValid());
    EXPECT_FALSE(EditorImages::get(EditorImages::thumbVertical).isValid()) << "undecodable";
    EXPECT_FALSE(EditorImages::get("no_such_picture.png").isValid());

    // The horizontal thumb now draws the picture, the vertical one the stand-in.
    juce::Slider s;
    juce::Image img(juce::Image::ARGB, 160, 160, true);
    {
        juce::Graphics g(img);
        lf.drawLinearSliderThumb(g, 10, 20, 100, 100, 50.0f, 0, 0, juce::Slider::LinearHorizontal, s);
    }
    // Opaque red as ARGB. The point is 10 px left of slider position 50 and one row above the
    // box's middle, 20 + 100 / 2 = 70.
    EXPECT_EQ(img.getPixelAt(40, 69).getARGB(), 0xffff0000u);
    img.clear(img.getBounds());
    {
        juce::Graphics g(img);
        lf.drawLinearSliderThumb(g, 10, 20, 100, 100, 50.0f, 0, 0, juce::Slider::LinearVertical, s);
    }
    // Starts as an inside-out box, so the first painted pixel sets all four edges. Both ends are
    // inclusive, hence the + 1 below: columns 49 to 66 give a width of 18.
    int x0 = 160, y0 = 160, x1 = -1, y1 = -1;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            if (img.getPixelAt(x, y).getAlpha() > 0)
            {
                x0 = juce::jmin(x0, x); y0 = juce::jmin(y0, y);
                x1 = juce::jmax(x1, x); y1 = juce::jmax(y1, y);
            }
    EXPECT_EQ(juce::Rectangle<int>(x0, y0, x1 - x0 + 1, y1 - y0 + 1), juce::Rectangle<int>(49, 26, 18, 38))
        << "the stand-in shape in the thumb box";
}

TEST(EditorImages, AnyPictureFileIsDecodedOncePerPath)
{
    const auto dir = pwtest::scratchDir("any_picture");
    const auto file = dir.getChildFile("knob_black_90f.png");
    juce::Image sheet(juce::Image::ARGB, 8, 8 * 90, true);
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(sheet, out));
    }
    const auto first = EditorImages::getFile(file);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.getHeight(), 720);
    // With the file gone, a second decode would fail. Image equality compares the shared pixel
    // data, not the colours, so this also rules out a fresh copy.
    file.deleteFile();
    EXPECT_TRUE(EditorImages::getFile(file) == first) << "the decoded copy is kept";
    EXPECT_FALSE(EditorImages::getFile(dir.getChildFile("absent.png")).isValid());

    // The placeholder is visible where a picture is missing.
    juce::Image img(juce::Image::ARGB, 40, 20, true);
    {
        juce::Graphics g(img);
        EditorImages::drawPlaceholder(g, { 0, 0, 40, 20 });
    }
    // At x = 5 the diagonals of a 40 by 20 box pass y = 2.5 and 17.5, so (5, 15) is background,
    // while (20, 10) is where they meet.
    EXPECT_EQ(img.getPixelAt(5, 15).getAlpha(), 255);
    EXPECT_GT(img.getPixelAt(20, 10).getBrightness(), img.getPixelAt(5, 15).getBrightness()) << "the cross";
}
