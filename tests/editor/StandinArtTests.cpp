#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TestEnv.h"

#include <set>

namespace
{
struct Run { int exitCode = -1; juce::String output; };

Run runTool(const juce::File& list, const juce::File& out)
{
    juce::ChildProcess p;
    Run r;
    if (! p.start(juce::StringArray { PW_STANDIN_ART_TOOL, list.getFullPathName(), out.getFullPathName() }))
        return r;
    r.output = p.readAllProcessOutput();
    p.waitForProcessToFinish(60000);
    r.exitCode = (int) p.getExitCode();
    return r;
}
}

TEST(StandinArt, WritesSheetsOfTheListedSizes)
{
    const auto dir = pwtest::scratchDir("standin_sizes");
    const auto list = dir.getChildFile("list.txt");
    list.replaceWithText("# comment line\n"
                         "\n"
                         "Editor/button_pressed.png 122 30   # trailing comment\n"
                         "Equipment/knob_black_90f.png 64 64\n"
                         "Equipment/switch_3f@2x.png 20 30\n"
                         "Servers/Backgrounds/site.jpg 200 100\n"
                         "Equipment/plain_f.png 10 10\n");
    const auto out = dir.getChildFile("images");
    const auto r = runTool(list, out);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    struct Case { const char* path; int w; int h; };
    const Case cases[] = {
        { "Editor/button_pressed.png", 122, 30 },
        { "Equipment/knob_black_90f.png", 64, 64 * 90 },
        { "Equipment/switch_3f@2x.png", 40, 60 * 3 },
        { "Servers/Backgrounds/site.jpg", 200, 100 },
        { "Equipment/plain_f.png", 10, 10 },
    };
    for (const auto& c : cases)
    {
        const auto file = out.getChildFile(c.path);
        const auto image = juce::ImageFileFormat::loadFrom(file);
        ASSERT_TRUE(image.isValid()) << c.path;
        EXPECT_EQ(image.getWidth(), c.w) << c.path;
        EXPECT_EQ(image.getHeight(), c.h) << c.path;
    }
    // The JPEG really is one.
    juce::FileInputStream in(out.getChildFile("Servers/Backgrounds/site.jpg"));
    EXPECT_TRUE(juce::JPEGImageFormat().canUnderstand(in));

    // Frames of a knob sheet differ (the pointer turns).
    const auto knob = juce::ImageFileFormat::loadFrom(out.getChildFile("Equipment/knob_black_90f.png"));
    int differing = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (knob.getPixelAt(x, y) != knob.getPixelAt(x, y + 64 * 89))
                ++differing;
    EXPECT_GT(differing, 20);
}

TEST(StandinArt, BadLinesAreReportedAndTheRestIsWritten)
{
    const auto dir = pwtest::scratchDir("standin_bad");
    const auto list = dir.getChildFile("list.txt");
    list.replaceWithText("good.png 10 10\n"
                         "missing_height.png 10\n"
                         "words.png ten 10\n"
                         "zero.png 0 10\n"
                         "../escape.png 10 10\n"
                         "/absolute.png 10 10\n"
                         "also_good.png 12 12\n");
    const auto out = dir.getChildFile("images");
    const auto r = runTool(list, out);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(out.getChildFile("good.png").existsAsFile());
    EXPECT_TRUE(out.getChildFile("also_good.png").existsAsFile());
    EXPECT_FALSE(dir.getChildFile("escape.png").existsAsFile());
    EXPECT_FALSE(juce::File("/absolute.png").existsAsFile());
    for (auto* name : { "missing_height.png", "words.png", "zero.png" })
        EXPECT_FALSE(out.getChildFile(name).existsAsFile()) << name;
    EXPECT_TRUE(r.output.contains("list.txt:2")) << r.output;
}

// The editor and the panels write their own texts over backgrounds ("Credits:" on the
// main window, titles on the dialog panel): a stand-in background holds no text, only
// its gradient, a faint grid and a small corner mark.
TEST(StandinArt, BackgroundsCarryNoText)
{
    const auto dir = pwtest::scratchDir("standin_plain");
    const auto list = dir.getChildFile("list.txt");
    list.replaceWithText("Editor/background.png 1330 900\n"
                         "Editor/dialog_panel.png 670 500\n");
    const auto out = dir.getChildFile("images");
    const auto r = runTool(list, out);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    for (auto* path : { "Editor/background.png", "Editor/dialog_panel.png" })
    {
        SCOPED_TRACE(path);
        const auto image = juce::ImageFileFormat::loadFrom(out.getChildFile(path));
        ASSERT_TRUE(image.isValid());
        int rowsWithMore = 0;
        for (int y = 10; y < image.getHeight(); ++y)
        {
            std::set<juce::uint32> colours; // the row's shade and the grid lines across it
            for (int x = 0; x < image.getWidth(); ++x)
                colours.insert(image.getPixelAt(x, y).getARGB());
            if (colours.size() > 2)
                ++rowsWithMore;
        }
        EXPECT_EQ(rowsWithMore, 0);
        // The corner mark is there.
        EXPECT_NE(image.getPixelAt(1, 1).getARGB(), image.getPixelAt(20, 1).getARGB());
    }
}
