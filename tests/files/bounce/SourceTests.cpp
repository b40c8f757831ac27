// What a bounce plays: the loaded lanes (one pass, as long as the longest file) or a
// file set (its files while they fit into 75 minutes), the limit texts and the Bounce
// button they lock, the set's key that notices a change on the server, the source
// choices, the channel format that follows the lanes, and the painting of the source
// rows and of the waveform strip.
#include "BounceTestSupport.h"
#include "EditorTestSupport.h"
#include "PathConstants.h"

namespace
{
using bouncetest::TabHost;

// Milliseconds, the unit of duration_ms, so 75 * minute is 4500000.
constexpr juce::int64 minute = 60000;

// One file entry of the server's tree as XML text: 4 * minute gives duration_ms="240000". The name
// goes in unescaped, so a test name must not hold quotes, & or <.
juce::String file(const juce::String& name, juce::int64 durationMs, int channels = 2)
{
    return "<file name=\"" + name + "\" duration_ms=\"" + juce::String(durationMs) + "\" num_channels=\""
           + juce::String(channels) + "\" size=\"1000\"/>";
}

// The loose entries stand beside the "File Sets" folder at the top of the tree, where the lanes'
// bare file names find them.
juce::String sets(const juce::String& inner, const juce::String& loose = {})
{
    return "<root>" + loose + "<dir name=\"File Sets\">" + inner + "</dir></root>";
}

class SourceTest : public ::testing::Test
{
protected:
    SourceTest()
    {
        // Must come before the processor is made, so that no settings file from an earlier test is
        // there when it starts.
        userSettingsFile().deleteFile();
        processor = std::make_unique<MainProcessor>();
        host = std::make_unique<TabHost>(processor->getSession());
    }

    BounceComp& tab() { return *host->tab; }

    // Chooses a source by its text, as the user does in the box.
    void choose(const juce::String& text)
    {
        // The box follows the server's tree on a tick, so this one comes before the search for a
        // set that was sent just before.
        host->tick();
        for (int i = 0; i < tab().sourceBox.getNumItems(); ++i)
            if (tab().sourceBox.getItemText(i) == text)
                tab().sourceBox.setSelectedId(tab().sourceBox.getItemId(i), juce::sendNotificationSync);
        // Fails when no item has this text. ASSERT only leaves this helper, so the calling test
        // goes on after a failure.
        ASSERT_EQ(text, tab().sourceBox.getText());
        host->tick();
    }

    // The tab's rows as name=minutes. Only whole minutes count: 37 min 59 s is 2279000 / 60000 =
    // 37. A row without a duration shows 0.
    juce::String listed()
    {
        juce::StringArray out;
        for (const auto& f : tab().fileSetModel.files)
            out.add(f["name"].toString() + "=" + juce::String((juce::int64) f.getProperty("duration_ms", 0) / minute));
        return out.joinIntoString(",");
    }

    // Declared before host and so destroyed after it: host works on this processor's session.
    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<TabHost> host;
};
} // namespace

// Lanes sound at once, so the length is that of the longest file: 70 and 30 minutes count as 70
// and pass, where their sum of 100 would not.
TEST_F(SourceTest, LoadedLanesPlayTogetherWithinTheLimit)
{
    struct Case
    {
        const char* name;
        juce::String tree;
        // In lane order; an empty string leaves that lane free.
        juce::StringArray lanes;
        // The item id of the tail in extendBox. Exactly 75 minutes pass with id 1 and are too long
        // with id 3; 70 minutes still pass with id 9.
        int extendId;
        const char* list;
        const char* limit;
    };
    // A single file gives the row its own name, even on two lanes; different names give "[Multiple
    // Files]". A file the server does not know adds no time: alone it leaves the list empty, while
    // several lanes keep their one row, with 0 minutes if none is known.
    const Case cases[] = {
        { "a stereo file on two lanes", sets({}, file("mix.wav", 4 * minute)), { "mix.wav", "mix.wav" }, 1,
          "mix.wav=4", "" },
        { "two files: the longer one", sets({}, file("a.wav", 70 * minute) + file("b.wav", 30 * minute)),
          { "a.wav", "", "b.wav" }, 9, "[Multiple Files]=70", "" },
        { "exactly 75 minutes", sets({}, file("long.wav", 75 * minute)), { "long.wav" }, 1, "long.wav=75", "" },
        { "75 minutes and a tail", sets({}, file("long.wav", 75 * minute)), { "long.wav" }, 3, "long.wav=75",
          "Maximum time exceeded" },
        { "a lane file the server lacks", sets({}, file("a.wav", minute)), { "gone.wav" }, 1, "", "" },
        { "several, one lacking", sets({}, file("a.wav", 3 * minute)), { "gone.wav", "a.wav" }, 1,
          "[Multiple Files]=3", "" },
        { "several, all lacking", sets({}), { "x.wav", "y.wav" }, 1, "[Multiple Files]=0", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->serverTree(c.tree);
        host->setLanes(c.lanes);
        tab().extendBox.setSelectedId(c.extendId, juce::sendNotificationSync);
        choose("Loaded file(s)");
        EXPECT_EQ(juce::String(c.list), listed());
        EXPECT_EQ(juce::String(c.limit), tab().limitMessage);
        // Text, flag, status line and button must agree: for lanes any limit text means a locked
        // button, unlike for a file set, where a shortened bounce is still allowed.
        EXPECT_EQ(juce::String(c.limit).isNotEmpty(), tab().overTimeLimit);
        EXPECT_EQ(juce::String(c.limit), tab().statusLabel.getText());
        EXPECT_EQ(juce::String(c.limit).isEmpty(), tab().bounceButton.isEnabled());
        EXPECT_EQ(0, tab().setFileCount);
    }
}

// The files of a set play one after another, so their lengths add up, and the list ends before the
// first one that no longer fits.
TEST_F(SourceTest, AFileSetBouncesTheFilesThatFitInOrder)
{
    struct Case
    {
        const char* name;
        juce::String set;
        int extendId;
        const char* list;
        // The files directly in the set, those that do not fit included.
        int count;
        const char* limit;
        // Kept apart from the text: a set that is cut short has a message but can still be
        // bounced.
        bool locked;
    };
    // 30 + 30 = 60 fits and a third file makes 90, so 2 of 3. 37:00 + 37:59 = 74:59 would fit
    // bare, so it is the tails that drop the second file. An 80-minute first file ends the list at
    // once: the one-minute file behind it is not taken in its place. A set without files has
    // neither a message nor a lock.
    const Case cases[] = {
        { "three of 30 minutes", file("1.wav", 30 * minute) + file("2.wav", 30 * minute) + file("3.wav", 30 * minute), 1,
          "1.wav=30,2.wav=30", 3, "Maximum time exceeded, bouncing 2 of 3 files", false },
        { "the tail counts per file", file("1.wav", 37 * minute) + file("2.wav", 37 * minute + 59000), 3, "1.wav=37", 2,
          "Maximum time exceeded, bouncing 1 of 2 files", false },
        { "a first file over the limit", file("long.wav", 80 * minute) + file("short.wav", minute), 1, "", 2,
          "First file is over the 75 min limit", true },
        { "sub-folders are neither listed nor counted",
          "<dir name=\"Old\">" + file("x.wav", minute) + "</dir>" + file("a.wav", minute), 1, "a.wav=1", 1, "", false },
        { "no files", "<dir name=\"Old\"/>", 1, "", 0, "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Keeps the lanes empty, as a new file on a lane would switch the source away from the
        // set.
        host->setLanes({});
        // The set has the same name in each case, so after the first one it is already chosen and
        // the ticks alone bring in its new contents.
        host->serverTree(sets("<dir name=\"Set\">" + c.set + "</dir>"));
        tab().extendBox.setSelectedId(c.extendId, juce::sendNotificationSync);
        choose("Set");
        EXPECT_EQ(juce::String(c.list), listed());
        EXPECT_EQ(c.count, tab().setFileCount);
        EXPECT_EQ(juce::String(c.limit), tab().limitMessage);
        EXPECT_EQ(c.locked, tab().overTimeLimit);
        EXPECT_EQ(! c.locked, tab().bounceButton.isEnabled());
        EXPECT_EQ(juce::String(c.limit), tab().statusLabel.getText());
    }
}

TEST_F(SourceTest, TheSetsKeyFollowsTheServer)
{
    const auto a = file("a.wav", minute), b = file("b.wav", 2 * minute);
    host->serverTree(sets("<dir name=\"Set\">" + a + "<dir name=\"Old\"/></dir>"));
    choose("Set");
    // Each entry is name:duration| in milliseconds. A folder has no duration but is still part of
    // the key, though it is not listed.
    EXPECT_EQ(juce::String("a.wav:60000|Old:|"), tab().fileSetKey());
    EXPECT_EQ(tab().fileSetKey(), tab().lastSetKey);
    EXPECT_EQ(juce::String("a.wav=1"), listed());

    // A file added, renamed or given another duration on the server: the next tick sees it.
    struct Step
    {
        juce::String set;
        const char* list;
    };
    // The third step changes nothing but a duration and the last one only takes an entry away; the
    // key must differ for both.
    const Step steps[] = {
        { a + b + "<dir name=\"Old\"/>", "a.wav=1,b.wav=2" },
        { file("c.wav", minute) + b, "b.wav=2,c.wav=1" }, // a new entry joins the tree at its end
        { file("c.wav", 5 * minute) + b, "b.wav=2,c.wav=5" },
        { b, "b.wav=2" },
    };
    for (const auto& s : steps)
    {
        host->serverTree(sets("<dir name=\"Set\">" + s.set + "</dir>"));
        host->tick();
        EXPECT_EQ(juce::String(s.list), listed());
        EXPECT_EQ(tab().fileSetKey(), tab().lastSetKey);
    }
    // A new tab on the same session has chosen nothing yet. The temporary host lives until the
    // whole statement is done, so its tab is still there for the call.
    EXPECT_EQ(juce::String(), TabHost(processor->getSession()).tab->fileSetKey()) << "no set chosen: no key";
}

// Item ids are positions and change when sets come and go, so the choice has to follow the text.
TEST_F(SourceTest, SourceChoicesFollowTheFileSets)
{
    host->serverTree(sets("<dir name=\"Beta\"/>" + file("stray.wav", 1) + "<dir name=\"Alpha\"/>"));
    host->tick();
    juce::StringArray items;
    for (int i = 0; i < tab().sourceBox.getNumItems(); ++i)
        items.add(tab().sourceBox.getItemText(i) + "#" + juce::String(tab().sourceBox.getItemId(i)));
    // The lanes are id 1 and the sets go on from 2 in the tree's order, not by name. The stray
    // file between them takes no id.
    EXPECT_EQ(juce::StringArray({ "Loaded file(s)#1", "Beta#2", "Alpha#3" }), items);
    EXPECT_EQ(0, tab().sourceBox.getSelectedId()) << "nothing is chosen for the user";

    choose("Alpha");
    // Without Beta, Alpha moves from id 3 to 2. A choice held by its id would now point at
    // nothing.
    host->serverTree(sets("<dir name=\"Alpha\"/>"));
    host->tick();
    EXPECT_EQ(juce::String("Alpha"), tab().sourceBox.getText()) << "kept under its new id";
    EXPECT_EQ(2, tab().sourceBox.getSelectedId());

    // Beta now has id 2, the one Alpha held, so a choice held by its id would jump to a set the
    // user did not pick.
    host->serverTree(sets("<dir name=\"Beta\"/>"));
    host->tick();
    EXPECT_EQ(0, tab().sourceBox.getSelectedId()) << "a chosen set that went leaves no choice";
    EXPECT_EQ(2, tab().sourceBox.getNumItems());
    host->serverTree("<root/>");
    host->tick();
    EXPECT_EQ(1, tab().sourceBox.getNumItems());
}

// Mono is picked for a mono file on lane 1 with the other lanes empty; the other loaded states
// tried here give stereo.
TEST_F(SourceTest, LanesPickTheSourceAndTheChannelFormat)
{
    auto& settings = processor->getSession().getUserSettings();
    host->serverTree(sets("<dir name=\"Set\">" + file("s.wav", minute) + "</dir>",
                          file("mono.wav", minute, 1) + file("stereo.wav", minute, 2)));
    // Starts from a set, so that the first step shows a real switch to the lanes.
    choose("Set");

    struct Step
    {
        const char* name;
        juce::StringArray lanes;
        const char* source;
        bool mono;
    };
    const Step steps[] = {
        { "a new file on a lane switches to the lanes", { "mono.wav" }, "Loaded file(s)", true },
        { "the same mono file on lane 2 only", { "", "mono.wav" }, "Loaded file(s)", false },
        { "a stereo file on lane 1", { "stereo.wav" }, "Loaded file(s)", false },
        { "a mono file with another lane busy", { "mono.wav", "", "", "stereo.wav" }, "Loaded file(s)", false },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.name);
        // The empty lanes need a tick of their own, so that the tab takes the next files as newly
        // loaded.
        host->setLanes({});
        host->tick();
        host->setLanes(s.lanes);
        host->tick();
        EXPECT_EQ(juce::String(s.source), tab().sourceBox.getText());
        EXPECT_EQ(s.mono, tab().monoButton.getToggleState());
        EXPECT_EQ(! s.mono, tab().stereoButton.getToggleState());
        EXPECT_EQ(s.mono ? 1 : 2, settings.getIntValue("bounceChannelFormat"));
    }

    // Removing a file does not switch a chosen set back, nor does the format move for
    // empty lanes.
    choose("Set");
    // Brings the format back to mono, since the last step left it on stereo, and moves the source
    // to the lanes.
    host->setLanes({ "mono.wav" });
    host->tick();
    // The file on lane 1 is no longer new, so the set can be chosen over it and stays chosen.
    choose("Set");
    host->setLanes({});
    host->tick();
    EXPECT_EQ(juce::String("Set"), tab().sourceBox.getText());
    EXPECT_TRUE(tab().monoButton.getToggleState());
}

TEST_F(SourceTest, SourceRowsShowNameAndDuration)
{
    auto& model = tab().fileSetModel;
    juce::ValueTree timed("file"), untimed("file");
    timed.setProperty("name", "timed.wav", nullptr);
    // 3723 s = 1 h + 2 min + 3 s, written as 01:02:03.
    timed.setProperty("duration_ms", (juce::int64) 3723000, nullptr);
    untimed.setProperty("name", "untimed.wav", nullptr);
    model.files = { timed, untimed };

    const int w = 470, h = 24;
    // Each row starts on a fully transparent image, so alpha 0 means that nothing was painted
    // there.
    auto paintRow = [&](int row, bool selected) {
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        model.paintListBoxItem(row, g, w, h, selected);
        return image;
    };
    const auto timeArea = juce::Rectangle<int>(w - 88, 0, 80, h);
    const auto nameArea = juce::Rectangle<int>(8, 0, 100, h);
    // Opaque and bright counts as text. The band of odd rows has alpha 0x1A and stays below the
    // 0x80.
    const auto ink = [](juce::Colour c) { return c.getAlpha() > 0x80 && c.getBrightness() > 0.5f; };
    const auto first = paintRow(0, false), second = paintRow(1, false), selected = paintRow(0, true);
    EXPECT_GT(edtest::countPixels(first, timeArea, ink), 20) << "01:02:03 is written";
    EXPECT_GT(edtest::countPixels(second, nameArea, ink), 20);
    EXPECT_EQ(0, edtest::countPixels(second, timeArea, ink)) << "no duration, no time";
    // The pixel at x = 468 lies right of the time area, which ends at 462, so it shows the row's
    // background without text.
    EXPECT_EQ(0, first.getPixelAt(w - 2, 2).getAlpha()) << "even rows have no band";
    EXPECT_EQ(0x1A, second.getPixelAt(w - 2, 2).getAlpha());
    EXPECT_GT(selected.getPixelAt(w - 2, 2).getBlue(), 0);
    EXPECT_EQ(0, paintRow(2, true).getPixelAt(w / 2, h / 2).getAlpha()) << "rows past the list paint nothing";
}

TEST(BounceWaveform, OneChannelFillsTheHeightTwoAreStacked)
{
    WaveformComp waveform;
    auto columnRange = [&](const juce::Image& image, int x) {
        // The painted rows of the waveform's colour in one column.
        juce::Array<int> rows;
        for (int y = 0; y < image.getHeight(); ++y)
            if (edtest::near(juce::Colour(WaveformComp::peakColour), 50)(image.getPixelAt(x, y)))
                rows.add(y);
        return rows;
    };
    // Each pair spans the full range, so the peaks reach the edges in whichever column is looked
    // at.
    const std::vector<PeakPair> full(50, PeakPair { -1.0f, 1.0f });

    // An even and an odd height: inside the one-pixel border 80 leaves 78 rows, split 39 and 39,
    // and 81 leaves 79, split 39 and 40.
    for (const int height : { 80, 81 })
    {
        SCOPED_TRACE(height);
        waveform.setSize(470, height);
        EXPECT_FALSE(waveform.hasPeaks());
        const auto empty = edtest::snapshot(waveform);
        EXPECT_TRUE(columnRange(empty, 200).isEmpty());
        // Without peaks the middle row is still painted, partly transparent and in a colour that
        // columnRange does not take for a peak.
        EXPECT_EQ(0x66, empty.getPixelAt(200, height / 2).getAlpha());

        waveform.setPeaks({ full });
        auto rows = columnRange(edtest::snapshot(waveform), 200);
        EXPECT_EQ(1, rows.getFirst());
        EXPECT_EQ(height - 2, rows.getLast());

        waveform.setPeaks({ full, full });
        const auto image = edtest::snapshot(waveform);
        rows = columnRange(image, 200);
        const int inner = height - 2, top = inner / 2;
        EXPECT_EQ(1, rows.getFirst());
        EXPECT_EQ(height - 2, rows.getLast());
        // Each half is drawn alone: its rows make one run, the lower one a pixel taller
        // when the inner height is odd.
        int upper = 0, lower = 0;
        // Rows start at 1, so the lower half starts at 1 + top: for height 81, rows 1 to 39 count
        // as upper and 40 to 79 as lower. A gap between the halves would make a count too small.
        for (int y : rows)
            (y < 1 + top ? upper : lower) += 1;
        EXPECT_EQ(top, upper);
        EXPECT_EQ(inner - top, lower);

        waveform.clearPeaks();
        EXPECT_FALSE(waveform.hasPeaks());
    }
}
