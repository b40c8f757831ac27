#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PanelTable.h"
#include "TestEnv.h"

#include <map>
#include <set>

namespace
{
struct Run { int exitCode = -1; juce::String output; };

// Runs the tool on a list; with tables (joined as the build joins them) or, when none
// is given, none at all; withBuiltInTables: the tables compiled into the tool.
Run runTool(const juce::File& list, const juce::File& out, const juce::String& tables = {},
            bool withBuiltInTables = false)
{
    juce::StringArray args { PW_STANDIN_ART_TOOL, list.getFullPathName(), out.getFullPathName() };
    if (! withBuiltInTables)
    {
        const auto file = list.getSiblingFile(list.getFileNameWithoutExtension() + "_tables.txt");
        file.replaceWithText(tables);
        args.addArray({ "--tables", file.getFullPathName() });
    }
    juce::ChildProcess p;
    Run r;
    if (! p.start(args))
        return r;
    r.output = p.readAllProcessOutput();
    p.waitForProcessToFinish(120000);
    r.exitCode = (int) p.getExitCode();
    return r;
}

juce::Image load(const juce::File& file)
{
    return juce::ImageFileFormat::loadFrom(file);
}

// Pixels of two pictures of one size that differ, as points of the picture.
std::vector<juce::Point<int>> differingPixels(const juce::Image& a, const juce::Image& b)
{
    std::vector<juce::Point<int>> result;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                result.push_back({ x, y });
    return result;
}

// A panel with a listed background and knob sheet, a button sheet and a meter sheet
// the list does not size, and a hidden control that cuts fewer frames of the knob sheet.
constexpr const char* fixtureList = "Equipment/FIX/face.png 360 130\n"
                                    "Equipment/FIX/knob_big.png 40 40\n";
juce::String fixtureTables(bool withNames)
{
    const auto name = [withNames](const char* n) { return withNames ? juce::String(" name=\"") + n + "\"" : juce::String(); };
    return "@file FIX.panel\n"
           "panel FIX\n"
           "background FIX/face.png\n"
           "control 0 knob" + name("Drive") + " sprite=FIX/knob_big.png frames=31 x=20 y=20\n"
           "control 1 switch" + name("Bypass") + " sprite=FIX/button.png x=120 y=30\n"
           "control 2 stepped" + name("Hidden Mode") + " sprite=FIX/knob_big.png frames=3 flags=hidden\n"
           "meter 0 indicator sprite=FIX/meter.png frames=90 x=180 y=10\n";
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

// The four layers of an endless knob are drawn over each other: only the base and the
// cap are opaque, so the shadow and the highlight never hide the cap and its pointer.
TEST(StandinArt, EndlessKnobLayersStack)
{
    const auto dir = pwtest::scratchDir("standin_layers");
    const auto list = dir.getChildFile("list.txt");
    list.replaceWithText("Equipment/K/1_knob_base.png 84 84\nEquipment/K/2_knob_top_shadow.png 84 84\n"
                         "Equipment/K/3_knob_top.png 84 84\nEquipment/K/4_knob_top_highlight.png 84 84\n");
    const auto out = dir.getChildFile("images");
    const auto r = runTool(list, out);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto maxAlpha = [](const juce::Image& image) {
        int most = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                most = juce::jmax(most, (int) image.getPixelAt(x, y).getAlpha());
        return most;
    };
    const auto base = load(out.getChildFile("Equipment/K/1_knob_base.png"));
    const auto cap = load(out.getChildFile("Equipment/K/3_knob_top.png"));
    ASSERT_TRUE(base.isValid() && cap.isValid());
    EXPECT_EQ(base.getPixelAt(42, 42).getAlpha(), 255);
    EXPECT_LT(maxAlpha(load(out.getChildFile("Equipment/K/2_knob_top_shadow.png"))), 200);
    EXPECT_LT(maxAlpha(load(out.getChildFile("Equipment/K/4_knob_top_highlight.png"))), 200);
    EXPECT_EQ(cap.getPixelAt(42, 24).getARGB(), 0xffffffffu) << "the pointer, upright";
    EXPECT_EQ(cap.getPixelAt(42, 60).getARGB() & 0xffffffu, 0x5c5c5cu);
    EXPECT_EQ(cap.getPixelAt(2, 2).getAlpha(), 0) << "the base shows around the cap";
}

// The pictures of a table: the sheets have the frames the rows cut them into (the list
// gives no count), the sheets the list does not size get a size from their rows; the
// background carries each placed control's name beside the control, never over it.
TEST(StandinArt, TablePicturesAndControlNames)
{
    const auto dir = pwtest::scratchDir("standin_tables");
    const auto list = dir.getChildFile("list.txt");
    list.replaceWithText(fixtureList);
    const auto named = dir.getChildFile("named"), plain = dir.getChildFile("plain");
    const auto r = runTool(list, named, fixtureTables(true));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(runTool(list, plain, fixtureTables(false)).exitCode, 0);

    struct Case { const char* path; int w; int h; };
    const Case cases[] = {
        { "Equipment/FIX/face.png", 360, 130 },
        { "Equipment/FIX/knob_big.png", 40, 40 * 31 }, // the knob's count, not the hidden row's
        { "Equipment/FIX/button.png", 30, 20 * 2 },    // a switch: two states
        { "Equipment/FIX/meter.png", 150, 84 * 90 },   // a needle gauge
    };
    for (const auto& c : cases)
    {
        const auto image = load(named.getChildFile(c.path));
        ASSERT_TRUE(image.isValid()) << c.path;
        EXPECT_EQ(image.getWidth(), c.w) << c.path;
        EXPECT_EQ(image.getHeight(), c.h) << c.path;
    }

    const auto face = load(named.getChildFile("Equipment/FIX/face.png"));
    const auto bare = load(plain.getChildFile("Equipment/FIX/face.png"));
    ASSERT_TRUE(face.isValid() && bare.isValid());
    const auto differing = differingPixels(face, bare);
    ASSERT_FALSE(differing.empty()) << "no names drawn";

    const juce::Rectangle<int> knob(20, 20, 40, 40), button(120, 30, 30, 20), meter(180, 10, 150, 84);
    int nearKnob = 0, nearButton = 0;
    for (const auto& p : differing)
    {
        EXPECT_FALSE(knob.contains(p) || button.contains(p) || meter.contains(p)) << "a name over a widget at " << p.toString();
        nearKnob += knob.expanded(2, 16).contains(p) ? 1 : 0;
        nearButton += button.expanded(2, 16).contains(p) ? 1 : 0;
    }
    EXPECT_GT(nearKnob, 20) << "the knob's name beside it";
    EXPECT_GT(nearButton, 20) << "the button's name beside it";

    // The other sheets are the same with or without names.
    for (auto* path : { "Equipment/FIX/knob_big.png", "Equipment/FIX/button.png" })
        EXPECT_TRUE(differingPixels(load(named.getChildFile(path)), load(plain.getChildFile(path))).empty()) << path;

    // A second run writes the same files, byte for byte.
    const auto again = dir.getChildFile("again");
    ASSERT_EQ(runTool(list, again, fixtureTables(true)).exitCode, 0);
    for (const auto& c : cases)
        EXPECT_TRUE(named.getChildFile(c.path).hasIdenticalContentTo(again.getChildFile(c.path))) << c.path;
}

// A switch's off state shows on a dark face: a light rim round the dark lamp.
TEST(StandinArt, SwitchesShowWhileOff)
{
    const auto dir = pwtest::scratchDir("standin_off");
    const auto list = dir.getChildFile("list.txt");
    list.replaceWithText(fixtureList);
    ASSERT_EQ(runTool(list, dir.getChildFile("out"), fixtureTables(true)).exitCode, 0);
    const auto sheet = load(dir.getChildFile("out/Equipment/FIX/button.png"));
    ASSERT_EQ(sheet.getHeight(), 40);
    int light = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < sheet.getWidth(); ++x)
            light += sheet.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(light, 50) << "the off frame's rim (its outline is 96 pixels)";
}

// A control shown by several rows (a knob and its lamp) is named once, by its first row.
TEST(StandinArt, AControlIsNamedOnce)
{
    const auto dir = pwtest::scratchDir("standin_once");
    const auto list = dir.getChildFile("list.txt");
    list.replaceWithText(fixtureList);
    const auto tables = [](bool lampNamed) {
        return juce::String("@file FIX.panel\n"
                            "panel FIX\n"
                            "background FIX/face.png\n"
                            "control 0 knob name=\"Drive\" sprite=FIX/knob_big.png frames=31 x=20 y=20\n"
                            "control 0 switch")
               + (lampNamed ? " name=\"Drive\"" : "") + " sprite=FIX/lamp.png flags=nomouse x=200 y=30\n";
    };
    ASSERT_EQ(runTool(list, dir.getChildFile("both"), tables(true)).exitCode, 0);
    ASSERT_EQ(runTool(list, dir.getChildFile("knob"), tables(false)).exitCode, 0);
    const auto both = load(dir.getChildFile("both/Equipment/FIX/face.png"));
    const auto knob = load(dir.getChildFile("knob/Equipment/FIX/face.png"));
    ASSERT_TRUE(both.isValid() && knob.isValid());
    EXPECT_TRUE(differingPixels(both, knob).empty()) << "the lamp's row names Drive a second time";
}

// A table background the list does not size holds every widget and its names; a list
// frame count against the tables' and a bad table are reported, and the rest is made.
TEST(StandinArt, UnsizedBackgroundsAndReportedConflicts)
{
    const auto dir = pwtest::scratchDir("standin_unsized");
    const auto list = dir.getChildFile("list.txt");
    list.replaceWithText("Equipment/FIX/knob_big.png 40 40 12\n");
    const auto out = dir.getChildFile("images");
    const auto r = runTool(list, out, fixtureTables(true) + "@file BAD.panel\npanel BAD\ncontrol 0 knob\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.output.contains("knob_big.png")) << r.output;
    EXPECT_TRUE(r.output.contains("BAD.panel:2")) << r.output;

    const auto face = load(out.getChildFile("Equipment/FIX/face.png"));
    ASSERT_TRUE(face.isValid());
    EXPECT_GE(face.getWidth(), 180 + 150);
    EXPECT_GE(face.getHeight(), 20 + 40 + 10);
    EXPECT_EQ(load(out.getChildFile("Equipment/FIX/knob_big.png")).getHeight(), 40 * 31) << "the tables' count wins";
}

// The committed list with the tables built into the tool: every picture any table names
// is made, each sheet with the frames its rows cut it into and the list's frame size.
TEST(StandinArt, EveryPictureTheTablesNameIsMade)
{
    const auto dir = pwtest::scratchDir("standin_all");
    const auto out = dir.getChildFile("images");
    const auto r = runTool(juce::File(PW_STANDIN_ART_LIST), out, {}, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::map<juce::String, juce::Point<int>> sizes; // the list's frame sizes, in points
    juce::StringArray lines;
    juce::File(PW_STANDIN_ART_LIST).readLines(lines);
    for (auto line : lines)
    {
        line = line.upToFirstOccurrenceOf("#", false, false).trim();
        juce::StringArray parts;
        parts.addTokens(line, " \t", "");
        parts.removeEmptyStrings();
        if (parts.size() >= 3)
            sizes[parts[0]] = { parts[1].getIntValue(), parts[2].getIntValue() };
    }

    const auto set = paneltable::parseSet(juce::File(PW_STANDIN_TABLES_TEXT).loadFileAsString());
    ASSERT_TRUE(set.errors.isEmpty()) << set.errors.joinIntoString("\n");
    ASSERT_FALSE(set.tables.empty());

    std::map<juce::String, std::set<int>> cuts; // picture -> the frame counts rows cut it into
    for (const auto& t : set.tables)
    {
        cuts["Equipment/" + t.background].insert(1);
        for (const auto& w : t.widgets)
        {
            if (w.sprite.isNotEmpty())
                cuts["Equipment/" + w.sprite].insert(w.frames > 0 ? w.frames : 2);
            for (const auto& s : w.sprites)
                cuts["Equipment/" + s].insert(2);
        }
        for (const auto& e : t.enables)
            if (e.overlay.isNotEmpty())
                cuts["Equipment/" + e.overlay].insert(1);
        if (t.tabs.has_value() && t.tabs->face.isNotEmpty())
            cuts["Equipment/" + t.tabs->face].insert(1);
        for (const auto& image : t.images())
            EXPECT_TRUE(cuts.count("Equipment/" + image) != 0) << image;
    }

    for (const auto& [path, counts] : cuts)
    {
        SCOPED_TRACE(path.toStdString());
        const auto image = load(out.getChildFile(path));
        ASSERT_TRUE(image.isValid());
        // A sheet that rows cut differently (a hidden stepped control on a shared
        // sheet) has the largest count, the one the shown widget cuts.
        const int frames = *counts.rbegin();
        EXPECT_EQ(image.getHeight() % frames, 0) << frames << " frames";
        const int scale = path.contains("@2x") ? 2 : 1;
        if (const auto it = sizes.find(path); it != sizes.end())
        {
            EXPECT_EQ(image.getWidth(), it->second.x * scale);
            EXPECT_EQ(image.getHeight(), it->second.y * scale * frames);
        }
    }
}

// A face that a panel lays out in its own code gets the names its list lines give;
// a widget line with bad numbers or without a picture above it is reported.
TEST(StandinArt, HandFacesNameTheirWidgets)
{
    const auto dir = pwtest::scratchDir("standin_hand");
    const auto named = dir.getChildFile("named.txt"), plain = dir.getChildFile("plain.txt");
    named.replaceWithText("widget 1 1 5 5 Orphan\n"
                          "Equipment/HAND/face.png 200 80\n"
                          "widget 20 10 40 40 Gain\n"
                          "widget 100 10 12 12\n"
                          "widget 100 x 12 12 Bad\n");
    plain.replaceWithText("Equipment/HAND/face.png 200 80\n"
                          "widget 20 10 40 40\n"
                          "widget 100 10 12 12\n");
    const auto r = runTool(named, dir.getChildFile("named"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.output.contains("named.txt:1")) << r.output;
    EXPECT_TRUE(r.output.contains("named.txt:5")) << r.output;
    ASSERT_EQ(runTool(plain, dir.getChildFile("plain")).exitCode, 0);

    const auto differing = differingPixels(load(dir.getChildFile("named/Equipment/HAND/face.png")),
                                           load(dir.getChildFile("plain/Equipment/HAND/face.png")));
    ASSERT_FALSE(differing.empty());
    const juce::Rectangle<int> knob(20, 10, 40, 40), lamp(100, 10, 12, 12);
    for (const auto& p : differing)
    {
        EXPECT_FALSE(knob.contains(p) || lamp.contains(p)) << p.toString();
        EXPECT_TRUE(knob.expanded(2, 16).contains(p)) << "beside its widget: " << p.toString();
    }
}
