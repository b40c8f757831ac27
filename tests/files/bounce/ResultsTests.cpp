// The results list: which rows "Bounces" gives and in which order, a busy row's
// progress bar and percentage and the menus it no longer has, the menus of one file,
// a folder and a selection with the questions before an overwrite or a delete, and
// the rename in place (the extension kept, blanks and an unchanged name ignored, one
// commit however it ends, a selection change closing without a rename).
#include "BounceTestSupport.h"
#include "EditorTestSupport.h"
#include "PathConstants.h"

namespace
{
using bouncetest::TabHost;

// 10:00 and 11:00 on a day in 2024, in milliseconds since 1970.
constexpr juce::int64 tenOClock = 1718445600000, elevenOClock = tenOClock + 3600000;

juce::String file(const juce::String& name, juce::int64 createdAt = 0, const juce::String& extra = {})
{
    return "<file name=\"" + name + "\" size=\"1000\" duration_ms=\"1000\""
           + (createdAt > 0 ? " created_at=\"" + juce::String(createdAt) + "\"" : juce::String()) + " " + extra + "/>";
}

juce::String bounces(const juce::String& inner)
{
    return "<root><dir name=\"Bounces\">" + inner + "</dir></root>";
}

class ResultsTest : public ::testing::Test
{
protected:
    ResultsTest()
    {
        userSettingsFile().deleteFile();
        processor = std::make_unique<MainProcessor>();
        host = std::make_unique<TabHost>(processor->getSession());
        downloads = pwtest::scratchDir("bounce-results");
        downloads.deleteRecursively();
        downloads.createDirectory();
        settings().setValue("recorderWavDir", downloads.getFullPathName());
    }

    BounceComp& tab() { return *host->tab; }
    UserSettings& settings() { return processor->getSession().getUserSettings(); }
    CFSMgr& files() { return *processor->getSession().getCFSMgr(); }

    void show(const juce::String& xml)
    {
        host->serverTree(xml);
        host->tick();
    }

    int rowOf(const juce::String& path)
    {
        for (int i = 0; i < (int) tab().resultRows.size(); ++i)
            if (tab().resultRows[(size_t) i].path == path)
                return i;
        return -1;
    }

    // A right click on the row, the menu answered with the item of that text.
    void rightClick(const juce::String& path, const juce::String& choice = {})
    {
        host->answerMenusWith(choice);
        const int row = rowOf(path);
        ASSERT_GE(row, 0) << path;
        tab().listBoxItemClicked(row, bouncetest::rightClick(tab().resultsList));
        pwtest::runLoopFor(30);
    }

    juce::String state(const juce::String& path)
    {
        const juce::ScopedLock sl(files().getLock());
        return files().getEntry(path)["state"].toString();
    }

    bool exists(const juce::String& path) { return files().getEntry(path).isValid(); }

    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<TabHost> host;
    juce::File downloads;
};
} // namespace

TEST_F(ResultsTest, FilesNewestFirstThenEachFolderWithItsFiles)
{
    show(bounces(file("a.wav", tenOClock) + "<dir name=\"D\">" + file("e.wav", tenOClock)
                 + "<dir name=\"Deep\">" + file("hidden.wav") + "</dir>" + file("f.wav", elevenOClock) + "</dir>"
                 + file("b.wav", elevenOClock) + file("c.wav") + "<dir name=\"Empty\"/>"));
    EXPECT_EQ(juce::StringArray({ "Bounces/c.wav", "Bounces/b.wav", "Bounces/a.wav", "Bounces/D/", "Bounces/D/f.wav",
                                  "Bounces/D/e.wav", "Bounces/Empty/" }),
              bouncetest::rows(tab()))
        << "a file inside a sub-folder of a sub-folder is not listed";
    EXPECT_EQ(7, tab().getNumRows());

    // A file added on the server joins its place at the next tick; the selected file
    // stays selected across the rebuild, and is let go once it is gone.
    tab().resultsList.selectRow(rowOf("Bounces/a.wav"));
    EXPECT_EQ(juce::String("Bounces/a.wav"), tab().selectedPath);
    show(bounces(file("a.wav", tenOClock) + file("new.wav", elevenOClock + 1)));
    EXPECT_EQ(juce::StringArray({ "Bounces/new.wav", "Bounces/a.wav" }), bouncetest::rows(tab()));
    EXPECT_EQ(juce::String("Bounces/a.wav"), tab().selectedPath);
    EXPECT_TRUE(tab().resultsList.isRowSelected(1));
    show(bounces(file("new.wav", elevenOClock + 1)));
    EXPECT_EQ(juce::String(), tab().selectedPath);
    show("<root/>");
    EXPECT_EQ(0, tab().getNumRows()) << "no \"Bounces\", no rows";
}

TEST_F(ResultsTest, ABusyRowShowsItsProgressAndHasNoMenu)
{
    show(bounces(file("idle.wav", tenOClock) + file("busy.wav", 0, "state=\"downloading\" progress=\"0.999\"")
                 + "<dir name=\"Set\">" + file("rendering.wav", 0, "state=\"bouncing\" progress=\"0.25\"") + "</dir>"));
    for (const char* path : { "Bounces/busy.wav", "Bounces/Set", "Bounces/Set/rendering.wav" })
    {
        SCOPED_TRACE(path);
        const int before = host->menusShown;
        rightClick(path);
        EXPECT_EQ(before, host->menusShown) << "no menu for a busy file or a folder with one";
    }
    rightClick("Bounces/idle.wav");
    EXPECT_EQ(juce::StringArray({ "Download", "Rename", "Delete" }), host->offered);

    // The bar covers the progress's share of the row, the percentage is truncated.
    const int w = 470, h = 24;
    auto paintRow = [&](const juce::String& path) {
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        tab().paintListBoxItem(rowOf(path), g, w, h, false);
        return image;
    };
    const auto bar = edtest::near(juce::Colour(0x8C5EAFFFu), 30);
    const auto green = [](juce::Colour c) { return c.getGreen() > 0xC0 && c.getRed() < 0xC0 && c.getBlue() < 0xC0; };
    const auto busy = paintRow("Bounces/busy.wav"), quarter = paintRow("Bounces/Set/rendering.wav"),
               idle = paintRow("Bounces/idle.wav");
    EXPECT_TRUE(bar(busy.getPixelAt(w - 3, 1)));
    EXPECT_TRUE(bar(quarter.getPixelAt(w / 4 - 2, 1)));
    EXPECT_FALSE(bar(quarter.getPixelAt(w / 4 + 2, 1)));
    EXPECT_GT(edtest::countPixels(busy, { w - 188, 0, 180, h }, green), 10) << "99% in light green";
    EXPECT_EQ(0, edtest::countPixels(idle, { 0, 0, w, h }, bar));
    EXPECT_EQ(0, edtest::countPixels(idle, { 0, 0, w, h }, green)) << "an idle file shows its date instead";
    // The file in the folder is indented: its icon starts 16 pixels further right.
    const auto icon = [](juce::Colour c) {
        return c.getAlpha() > 0x80 && c.getRed() > 0xE0 && c.getGreen() > 0xE0 && c.getBlue() > 0xE0;
    };
    EXPECT_GT(edtest::countPixels(idle, { 4, 0, 12, h }, icon), 20);
    EXPECT_EQ(0, edtest::countPixels(quarter, { 0, 0, 19, h }, icon));
}

TEST_F(ResultsTest, MenusOfAFileAFolderAndASelection)
{
    const auto tree = bounces(file("one.wav", tenOClock) + file("two.wav", tenOClock + 1)
                              + file("three.wav", tenOClock + 2) + "<dir name=\"Mix\">" + file("m.wav") + "</dir>");
    show(tree);

    // Three files selected, a right click on one of them: the items for all three.
    tab().resultsList.selectRangeOfRows(0, 2);
    rightClick("Bounces/two.wav");
    EXPECT_EQ(juce::StringArray({ "Download 3 files", "Delete 3 files" }), host->offered);
    // A folder among the selected rows: the clicked row's own menu.
    tab().resultsList.selectRangeOfRows(0, 3);
    rightClick("Bounces/one.wav");
    EXPECT_EQ(juce::StringArray({ "Download", "Rename", "Delete" }), host->offered);
    // A click on a row outside the selection: that row's own menu.
    tab().resultsList.selectRangeOfRows(0, 1);
    rightClick("Bounces/one.wav");
    EXPECT_EQ(juce::StringArray({ "Download", "Rename", "Delete" }), host->offered);
    tab().resultsList.deselectAllRows();

    // Delete: a file at once; a folder and a selection after "Delete" only.
    rightClick("Bounces/three.wav", "Delete");
    EXPECT_FALSE(exists("Bounces/three.wav"));
    host->tick();
    rightClick("Bounces/Mix", "Delete");
    auto* folder = TabHost::dialog("Delete Folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(juce::String("Are you sure you want to delete \"Mix\" and all its contents?"),
              folder->getMessageLabel().getText());
    TabHost::answer(folder, 1);
    EXPECT_TRUE(exists("Bounces/Mix"));
    rightClick("Bounces/Mix", "Delete");
    TabHost::answer(TabHost::dialog("Delete Folder"), 0);
    EXPECT_FALSE(exists("Bounces/Mix"));

    show(tree);
    tab().resultsList.selectRangeOfRows(0, 2);
    rightClick("Bounces/one.wav", "Delete 3 files");
    auto* many = TabHost::dialog("Delete Files");
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(juce::String("Are you sure you want to delete 3 files?"), many->getMessageLabel().getText());
    TabHost::answer(many, 0);
    for (const char* gone : { "Bounces/one.wav", "Bounces/two.wav", "Bounces/three.wav" })
        EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_TRUE(exists("Bounces/Mix/m.wav"));

    // Downloads never replace a local copy unasked: a selection asks once for the files
    // it would replace, and "Skip" fetches the others only.
    show(tree);
    const auto queued = [&] { return files().getBatchCounts().downloadsTotal; };
    ASSERT_TRUE(downloads.getChildFile("two.wav").replaceWithText("mine"));
    tab().resultsList.selectRangeOfRows(0, 2);
    rightClick("Bounces/two.wav", "Download 3 files");
    auto* several = TabHost::dialog("Overwrite Files");
    ASSERT_NE(several, nullptr);
    EXPECT_EQ(juce::String("\"two.wav\" already exists locally. Do you want to overwrite it?"),
              several->getMessageLabel().getText());
    TabHost::answer(several, 1); // "Skip"
    EXPECT_EQ(2, queued());
    EXPECT_EQ(juce::String(), state("Bounces/two.wav"));

    // One file: a local copy asks, "Cancel" downloads nothing; without one, at once.
    tab().resultsList.deselectAllRows();
    rightClick("Bounces/two.wav", "Download");
    auto* overwrite = TabHost::dialog("Overwrite File");
    ASSERT_NE(overwrite, nullptr);
    EXPECT_EQ(juce::String("Are you sure you want to overwrite \"two.wav\" locally?"),
              overwrite->getMessageLabel().getText());
    TabHost::answer(overwrite, 1);
    EXPECT_EQ(2, queued());
    rightClick("Bounces/two.wav", "Download");
    TabHost::answer(TabHost::dialog("Overwrite File"), 0);
    EXPECT_EQ(3, queued());
    rightClick("Bounces/Mix/m.wav", "Download");
    EXPECT_EQ(4, queued());
    EXPECT_EQ(nullptr, TabHost::dialog("Overwrite File"));
    EXPECT_EQ(juce::String("mine"), downloads.getChildFile("two.wav").loadFileAsString()) << "nothing written yet";
}

TEST_F(ResultsTest, RenameInPlace)
{
    struct Case
    {
        const char* name;
        const char* old;
        const char* typed;
        const char* result; // the name on the tree afterwards
    };
    const Case cases[] = {
        { "the extension is added", "take 1.wav", "take 2", "take 2.wav" },
        { "an extension in other case is kept", "take 1.wav", "take 2.WAV", "take 2.WAV" },
        { "blanks around the same name", "take 1.wav", "  take 1.wav ", "take 1.wav" },
        { "an empty name", "take 1.wav", "   ", "take 1.wav" },
        { "a folder without a dot", "notes", "memo", "memo" },
        { "a separator is refused", "take 1.wav", "a/b", "take 1.wav" },
        { "a dot name is refused", "notes", "..", "notes" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::String old(c.old);
        const bool folder = ! old.containsChar('.');
        show(bounces(folder ? "<dir name=\"" + old + "\"/>" : file(old)));
        host->answerMenusWith("Rename");
        tab().listBoxItemClicked(0, bouncetest::rightClick(tab().resultsList));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().renameEditor != nullptr; }, 2000));
        auto& editor = *tab().renameEditor;
        EXPECT_EQ(old, editor.getText());
        EXPECT_EQ(old.length(), editor.getHighlightedRegion().getLength()) << "all text selected";
        editor.setText(c.typed);
        editor.onReturnKey();
        // A click outside before the editor is gone does not commit a second time.
        tab().mouseDown(bouncetest::rightClick(tab()));
        pwtest::runLoopFor(30);
        EXPECT_EQ(nullptr, tab().renameEditor.get());
        EXPECT_EQ(juce::String(c.result), files().getEntry("Bounces/" + juce::String(c.result))["name"].toString());
        host->tick();
        EXPECT_EQ(juce::String("Bounces/") + c.result + (folder ? "/" : ""), bouncetest::row(tab(), 0));
    }

    // A change of selection closes an open editor without renaming; a click outside
    // that finds it open commits.
    show(bounces(file("a.wav", tenOClock) + file("b.wav", elevenOClock)));
    tab().startRename(0);
    ASSERT_NE(nullptr, tab().renameEditor.get());
    tab().renameEditor->setText("changed");
    tab().resultsList.selectRow(1);
    EXPECT_EQ(nullptr, tab().renameEditor.get());
    EXPECT_TRUE(exists("Bounces/b.wav"));
    tab().startRename(1);
    tab().renameEditor->setText("clicked away");
    tab().mouseDown(bouncetest::rightClick(tab()));
    pwtest::runLoopFor(30);
    EXPECT_TRUE(exists("Bounces/clicked away.wav"));
    EXPECT_EQ(nullptr, tab().renameEditor.get());
}

// New results arrive newest first while a menu is open and shift the rows under it: the
// answer acts on the result the menu was opened for, found again by its path and kind,
// and does nothing when it is gone.
TEST_F(ResultsTest, AMenuActsOnTheResultItWasOpenedFor)
{
    std::function<void(int)> answer;
    BounceComp::menuShower() = [&](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        answer = std::move(done);
    };
    const auto tree = file("one.wav", tenOClock) + file("two.wav", tenOClock + 1) + "<dir name=\"Mix\">" + file("m.wav")
                      + "</dir>";
    const auto newer = file("new 1.wav", elevenOClock) + file("new 2.wav", elevenOClock + 1);
    // The results as they began. A status keeps the kind of an entry it finds by name,
    // so the folder that took a file's place goes first.
    const auto reset = [&] {
        show(bounces({}));
        show(bounces(tree));
    };
    const auto open = [&](const juce::String& path) {
        answer = nullptr;
        const int row = rowOf(path);
        ASSERT_GE(row, 0) << path;
        tab().listBoxItemClicked(row, bouncetest::rightClick(tab().resultsList));
        ASSERT_TRUE(answer != nullptr) << path;
    };

    struct Case
    {
        const char* what;
        const char* path;
        juce::String treeWhenAnswered;
        juce::StringArray gone; // after "Delete" (and "Delete" in a folder's question)
        juce::String treeBetween = {}; // a status before that one, when not empty
    };
    const Case cases[] = {
        { "a file, new results above it", "Bounces/one.wav", tree + newer, { "Bounces/one.wav" } },
        { "a folder, new results above it", "Bounces/Mix", tree + newer, { "Bounces/Mix", "Bounces/Mix/m.wav" } },
        { "a file that is gone", "Bounces/one.wav", newer + file("two.wav", tenOClock + 1), {} },
        { "a folder of that name took its place", "Bounces/one.wav",
          "<dir name=\"one.wav\">" + file("inner.wav") + "</dir>" + newer, {}, newer },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        reset();
        open(c.path);
        if (c.treeBetween.isNotEmpty())
            show(bounces(c.treeBetween));
        show(bounces(c.treeWhenAnswered));
        const auto rowsBefore = bouncetest::rows(tab());
        answer(3);
        if (auto* question = TabHost::dialog("Delete Folder"))
        {
            EXPECT_EQ(juce::String("Are you sure you want to delete \"Mix\" and all its contents?"),
                      question->getMessageLabel().getText());
            TabHost::answer(question, 0);
        }
        host->tick();
        juce::StringArray removed;
        for (const auto& r : rowsBefore)
            if (! exists(r.trimCharactersAtEnd("/")))
                removed.add(r.trimCharactersAtEnd("/"));
        EXPECT_EQ(c.gone.joinIntoString("|"), removed.joinIntoString("|"));
    }

    // "Rename" edits the result it was opened for.
    reset();
    open("Bounces/two.wav");
    show(bounces(tree + newer));
    answer(2);
    ASSERT_NE(tab().renameEditor, nullptr);
    EXPECT_EQ(juce::String("Bounces/two.wav"), tab().renamePath);
    EXPECT_EQ(juce::String("two.wav"), tab().renameEditor->getText());
    tab().closeRenameEditor();

    // Several files: only those still listed.
    reset();
    tab().resultsList.selectRangeOfRows(0, 1);
    open("Bounces/one.wav");
    show(bounces(newer + file("one.wav", tenOClock) + "<dir name=\"Mix\">" + file("m.wav") + "</dir>"));
    answer(3);
    auto* many = TabHost::dialog("Delete Files");
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(juce::String("Are you sure you want to delete 1 files?"), many->getMessageLabel().getText());
    TabHost::answer(many, 0);
    EXPECT_FALSE(exists("Bounces/one.wav"));
    EXPECT_TRUE(exists("Bounces/new 1.wav"));
    EXPECT_TRUE(exists("Bounces/new 2.wav"));
}
