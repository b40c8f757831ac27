// The server file tree panel and its rows over a real file manager's tree: the order
// of rows, the menus and what their items call, drags and drops, the in-place rename,
// desktop file drops, and what survives a rebuild.
#include "CFSMgr.h"
#include "FileLinkStub.h"
#include "FileTreeComp.h"
#include "OverlayDialog.h"
#include "TestEnv.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using Msg = ClientAudio::msg_base;

using viewtest::findDialog;

juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods, int clicks = 1)
{
    return viewtest::mouseEvent(target, at, mods, at, clicks);
}

// What the tests lean on: b.wav is both in Mix and in Mix/Old, File Set 2 is free between 1 and 3,
// Alpha holds New Folder and New Folder 2, the bounces have a date, the date 0 or none, notes has
// no ending, and up.wav and down.wav are busy.
const char* const sampleTree =
    "<root>"
    "<dir name=\"Mix\"><file name=\"b.wav\"/><file name=\"A.wav\"/><dir name=\"Old\"><file name=\"b.wav\"/></dir></dir>"
    "<dir name=\"File Sets\"><dir name=\"File Set 1\"/><dir name=\"File Set 3\"/></dir>"
    "<dir name=\"Bounces\"><dir name=\"z\"/><file name=\"old.wav\" created_at=\"100\"/>"
    "<file name=\"new.wav\" created_at=\"300\"/><file name=\"zero.wav\" created_at=\"0\"/><file name=\"undated.wav\"/></dir>"
    "<file name=\"top.wav\"/><file name=\"take.wav\"/><file name=\"notes\"/>"
    "<file name=\"up.wav\" state=\"uploading\" progress=\"0.5\"/><file name=\"down.wav\" state=\"downloading\"/>"
    "<dir name=\"Alpha\"><dir name=\"New Folder\"/><dir name=\"New Folder 2\"/></dir>"
    "</root>";

// The callbacks only write what they were called with into calls, one text per call, and change
// nothing in the tree. A test can therefore act on the same entry again and again, and compare
// calls with the expected text.
class TreeTest : public ::testing::Test
{
protected:
    TreeTest()
    {
        // Fills the manager's tree before the panel gets it and builds its rows at the end of this
        // constructor.
        status(sampleTree);
        window.setSize(600, 800);
        window.addAndMakeVisible(panel);
        panel.setBounds(0, 0, 300, 780);
        // Mix/A.wav is the one file in use and Mix the one folder that may be downloaded; the
        // menus and drags below depend on both.
        panel.callbacks.isInUse = [](const juce::String& p) { return p == "Mix/A.wav"; };
        panel.callbacks.canDownloadFolder = [](const juce::String& p) { return p == "Mix"; };
        // Dialogs open inside window, where findDialog() looks for them.
        panel.callbacks.getDialogParent = [this] { return &window; };
        panel.callbacks.onMove = [this](const juce::String& s, const juce::String& t) { calls.add("move " + s + " -> " + t); };
        panel.callbacks.onDelete = [this](const juce::String& p) { calls.add("delete " + p); };
        panel.callbacks.onRename = [this](const juce::String& p, const juce::String& n) { calls.add("rename " + p + " -> " + n); };
        panel.callbacks.onCreateFolder = [this](const juce::String& p, const juce::String& n) { calls.add("new " + p + " / " + n); };
        // Notes file names only, so that the expected text does not depend on where the scratch
        // folder is.
        panel.callbacks.onUploadFiles = [this](const juce::StringArray& f, const juce::String& t) {
            juce::StringArray names;
            for (auto& x : f)
                names.add(juce::File(x).getFileName());
            calls.add("upload " + names.joinIntoString(",") + " -> " + t);
        };
        panel.callbacks.onFileDoubleClicked = [this](const juce::String& p, bool alt) {
            calls.add("double " + p + (alt ? " alt" : ""));
        };
        panel.callbacks.onDownloadFiles = [this](const std::vector<juce::String>& paths) {
            juce::StringArray a;
            for (auto& p : paths)
                a.add(p);
            calls.add("download " + a.joinIntoString(","));
        };
        panel.setTree(mgr.getTree());
        panel.refreshTree();
    }

    // Detaches the panel while it and window still exist.
    ~TreeTest() override { window.removeAllChildren(); }

    // Feeds the manager a server message that holds a whole tree as XML. The tests call
    // refreshTree() afterwards to bring the rows up to date.
    void status(const juce::String& xml)
    {
        auto m = std::make_shared<Msg>();
        m->set_id(Msg::AUDIO_FILE_STATUS);
        m->mutable_audio_file_status()->set_status(xml.toStdString());
        mgr.handleMessage(m);
    }

    // Looks the row up afresh at each use. A rebuild replaces the row objects, so a pointer must
    // not be kept across refreshTree(). A missing row fails the test here but is still returned as
    // null.
    FileTreeItem* row(const juce::String& path)
    {
        auto* r = viewtest::findRow(panel.view, path);
        EXPECT_NE(r, nullptr) << path;
        return r;
    }

    // The names under a row in the order shown; the empty path is the root.
    juce::String childNames(const juce::String& path)
    {
        juce::StringArray names;
        auto* r = row(path);
        for (int i = 0; r != nullptr && i < r->getNumSubItems(); ++i)
            names.add(dynamic_cast<FileTreeItem*>(r->getSubItem(i))->node["name"].toString());
        return names.joinIntoString(",");
    }

    // The menu of this row as "id text", with " (off)" behind disabled items. The paths that the
    // menu would act on are dropped here.
    juce::String menu(const juce::String& path)
    {
        std::vector<juce::String> paths;
        juce::StringArray out;
        for (const auto& c : row(path)->menuChoices(paths))
            out.add(juce::String(c.id) + " " + c.text + (c.enabled ? "" : " (off)"));
        return out.joinIntoString(", ");
    }

    static juce::DragAndDropTarget::SourceDetails drag(const juce::var& description)
    {
        return { description, nullptr, {} };
    }

    juce::Component window;
    // The order matters: mgr uses link and panel uses mgr's lock, so panel has to be destroyed
    // before mgr, and mgr before link.
    pwtest::FileLinkStub link;
    CFSMgr mgr { link, link };
    FileTreeComp panel { &mgr.getLock() };
    juce::StringArray calls;
};

// ----------------------------------------------------------------------------
TEST_F(TreeTest, RowsFollowTheBrowsersOrder)
{
    struct Case
    {
        const char* folder;
        const char* children;
    };
    // Folders come first, then files, both sorted without regard to case, with Bounces and File
    // Sets at the very end. Inside Bounces it is turned round: files before folders, those with no
    // date or the date 0 on top, then the newest, 300 before 100.
    const Case cases[] = {
        { "", "Alpha,Mix,down.wav,notes,take.wav,top.wav,up.wav,Bounces,File Sets" },
        { "Mix", "Old,A.wav,b.wav" },
        { "Bounces", "undated.wav,zero.wav,new.wav,old.wav,z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(juce::String(c.children), childNames(c.folder)) << c.folder;
}

TEST_F(TreeTest, MenusOfRowsAndSelections)
{
    struct Case
    {
        const char* path;
        const char* items;
    };
    // The number is the id that handleMenuResult() gets. The root, Bounces and File Sets cannot be
    // renamed or deleted. Alpha may not be downloaded and Mix/A.wav is in use, so those items are
    // there but off. A file being uploaded can just be cancelled, and one being downloaded has no
    // items.
    const Case cases[] = {
        { "", "3 New Folder, 7 Upload" },
        { "Bounces", "3 New Folder" },
        { "File Sets", "5 Create New File Set" },
        { "Mix", "3 New Folder, 7 Upload, 9 Download, 1 Rename, 2 Delete" },
        { "Alpha", "3 New Folder, 7 Upload, 9 Download (off), 1 Rename, 2 Delete" },
        { "Mix/b.wav", "4 Download, 6 Duplicate, 1 Rename, 2 Delete" },
        { "Mix/A.wav", "4 Download, 6 Duplicate, 1 Rename (off), 2 Delete (off)" },
        { "up.wav", "8 Cancel" },
        { "down.wav", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(juce::String(c.items), menu(c.path)) << c.path;

    // Three idle files selected: the menu is about all three, clicked on any of them.
    row("top.wav")->setSelected(true, true);
    // The second argument tells whether the other rows are deselected first: true starts a new
    // selection, false adds to it.
    row("take.wav")->setSelected(true, false);
    row("Mix/b.wav")->setSelected(true, false);
    EXPECT_EQ(juce::String("11 Download 3 files, 12 Delete 3 files"), menu("take.wav"));
    std::vector<juce::String> paths;
    // menuChoices() also fills paths, which the action then works on. Mix/b.wav comes first
    // although it was selected last, because Mix stands above the loose files.
    row("take.wav")->menuChoices(paths);
    row("take.wav")->handleMenuResult(FileTreeItem::downloadFilesId, paths);
    EXPECT_EQ(juce::String("download Mix/b.wav,take.wav,top.wav"), calls.joinIntoString("|")) << "in tree order";

    // A folder, a busy or an in-use file among them: the clicked row's own menu.
    for (const char* odd : { "Mix", "up.wav", "Mix/A.wav" })
    {
        // Added to the three files and taken out again, so that each odd row is tried alone.
        row(odd)->setSelected(true, false);
        EXPECT_EQ(juce::String("4 Download, 6 Duplicate, 1 Rename, 2 Delete"), menu("take.wav")) << odd;
        row(odd)->setSelected(false, false);
    }
}

TEST_F(TreeTest, MenuActionsCallTheirCallbacks)
{
    // New names take the first free number: Alpha has New Folder and New Folder 2, so it gets 3;
    // the sets have 1 and 3, so the new one is 2.
    row("Alpha")->handleMenuResult(FileTreeItem::newFolderId);
    row("File Sets")->handleMenuResult(FileTreeItem::newFileSetId);
    row("Mix/b.wav")->handleMenuResult(FileTreeItem::deleteId);
    EXPECT_EQ(juce::String("new Alpha / New Folder 3|new File Sets / File Set 2|delete Mix/b.wav"),
              calls.joinIntoString("|")) << "files go without a question";
    calls.clear();

    // A folder asks first; only "Delete" deletes, and the answer still works after the
    // rows were rebuilt under it.
    for (int button : { 1, 0 })
    {
        // Button 1 comes first and must delete nothing: the check after the loop finds a single
        // delete, the one from button 0.
        row("Mix")->handleMenuResult(FileTreeItem::deleteId);
        auto* dialog = findDialog(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(juce::String("Delete Folder"), dialog->getTitleLabel().getText());
        EXPECT_EQ(juce::String("Are you sure you want to delete \"Mix\" and all its contents?"),
                  dialog->getMessageLabel().getText());
        EXPECT_EQ(juce::String("Delete"), dialog->getButton(0)->getButtonText());
        // Replaces the row that asked while its dialog is still open, so the answer cannot rest on
        // that row object.
        panel.refreshTree();
        dialog->getButton(button)->triggerClick();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return dialog == nullptr || findDialog(window) == nullptr; }));
        // Gives an action that runs only after the dialog has closed time to happen, so that a
        // wrong delete from button 1 would show as well.
        pwtest::runLoopFor(50);
    }
    EXPECT_EQ(juce::String("delete Mix"), calls.joinIntoString("|"));
}

// A menu answers after the rows were rebuilt under it (uploads, bounces and captures
// add entries all the time): it acts on the entry it was opened for, found again by its
// path and kind, and does nothing when that entry is gone.
TEST_F(TreeTest, AMenuActsOnTheEntryItWasOpenedFor)
{
    // Holds the callback of the menu opened last. Calling it stands for picking an item, at a
    // moment the test chooses.
    std::function<void(int)> answer;
    // Replaces the shower used by the rows, so no real menu appears. The lambda refers to the
    // local answer and must not stay in place after this test.
    FileTreeItem::menuShower() = [&](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        answer = std::move(done);
    };
    struct RestoreShower
    {
        // Runs also when an ASSERT leaves the test early. Without it the lambda would outlive
        // answer, and the next menu would write to a variable that is gone.
        ~RestoreShower()
        {
            FileTreeItem::menuShower() = [](juce::PopupMenu& m, const juce::PopupMenu::Options& o,
                                            std::function<void(int)> done) { m.showMenuAsync(o, std::move(done)); };
        }
    } restoreShower;

    panel.callbacks.onDownloadFile = [this](const juce::String& p) { calls.add("get " + p); };
    panel.callbacks.onDeleteFiles = [this](const std::vector<juce::String>& paths) {
        juce::StringArray a;
        for (auto& p : paths)
            a.add(p);
        calls.add("delete " + a.joinIntoString(","));
    };

    // The tree as it began. A status keeps the kind of an entry it finds by name, so
    // the folder that took a file's place goes first.
    const auto reset = [&] {
        status("<root/>");
        status(sampleTree);
        panel.refreshTree();
    };

    // Entries that sort before the clicked ones, so that every row moves.
    const juce::String before = "<file name=\"0.wav\"/><file name=\"1.wav\"/><dir name=\"00\"><file name=\"x.wav\"/></dir>";
    // The added entries go both to the top and into Mix, so that rows move on both levels.
    const juce::String withMore = juce::String(sampleTree)
                                      .replace("<root>", "<root>" + before)
                                      .replace("<dir name=\"Mix\">", "<dir name=\"Mix\">" + before);
    struct Case
    {
        const char* what;
        const char* path;
        int id;
        juce::String treeWhenAnswered;
        const char* expected;
        juce::String treeBetween = {}; // a status before that one, when not empty
    };
    // In the fourth case b.wav leaves Mix while Mix/Old/b.wav stays: the entry is found by its
    // path, so the other file of that name must not be deleted. In the last case take.wav vanishes
    // first and then comes back as a folder; without the status between, the entry would have
    // stayed a file. The path is the same but the kind is not, so nothing may happen.
    const Case cases[] = {
        { "delete, entries added before it", "Mix/b.wav", FileTreeItem::deleteId, withMore, "delete Mix/b.wav" },
        { "download, entries added before it", "take.wav", FileTreeItem::downloadFileId, withMore, "get take.wav" },
        { "new folder in a folder, entries added", "Alpha", FileTreeItem::newFolderId, withMore,
          "new Alpha / New Folder 3" },
        { "the file is gone", "Mix/b.wav", FileTreeItem::deleteId,
          juce::String(sampleTree).replace("<file name=\"b.wav\"/><file name=\"A.wav\"/>", "<file name=\"A.wav\"/>"), "" },
        { "a folder of that name took its place", "take.wav", FileTreeItem::deleteId,
          juce::String(sampleTree).replace("<file name=\"take.wav\"/>", "<dir name=\"take.wav\"/>"), "",
          juce::String(sampleTree).replace("<file name=\"take.wav\"/>", "") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        reset();
        calls.clear();
        // Cleared, so that the ASSERT below proves that this very click opened a menu.
        answer = nullptr;
        row(c.path)->itemClicked(mouseEvent(panel.view, {}, juce::ModifierKeys::rightButtonModifier));
        ASSERT_TRUE(answer != nullptr);
        if (c.treeBetween.isNotEmpty())
            status(c.treeBetween);
        // The server's change and the rebuild fall between opening the menu and answering it, so
        // the clicked row object has been replaced by then.
        status(c.treeWhenAnswered);
        panel.refreshTree();
        answer(c.id);
        EXPECT_EQ(juce::String(c.expected), calls.joinIntoString("|"));
    }

    // "Rename" edits the entry it was opened for.
    reset();
    row("take.wav")->itemClicked(mouseEvent(panel.view, {}, juce::ModifierKeys::rightButtonModifier));
    status(withMore);
    panel.refreshTree();
    answer(FileTreeItem::renameId);
    ASSERT_NE(panel.renameEditor, nullptr);
    // The editor belongs to take.wav although other entries now stand where its row was when the
    // menu opened.
    EXPECT_EQ(juce::String("take.wav"), panel.renamePath);
    EXPECT_EQ(juce::String("take.wav"), panel.renameEditor->getText());
    // Takes the editor away before the tree is reset for the next part.
    panel.closeRenameEditor();

    // Several files: those still there, nothing when none is.
    for (const bool oneGone : { false, true })
    {
        reset();
        calls.clear();
        row("top.wav")->setSelected(true, true);
        row("take.wav")->setSelected(true, false);
        // The menu is opened with both files selected, and that settles which files it is about.
        // The answer then leaves out top.wav if it has gone and keeps take.wav.
        row("take.wav")->itemClicked(mouseEvent(panel.view, {}, juce::ModifierKeys::rightButtonModifier));
        auto later = withMore;
        if (oneGone)
            later = later.replace("<file name=\"top.wav\"/>", "");
        status(later);
        panel.refreshTree();
        answer(FileTreeItem::deleteFilesId);
        EXPECT_EQ(juce::String(oneGone ? "delete take.wav" : "delete take.wav,top.wav"), calls.joinIntoString("|"));
    }
    reset();
    calls.clear();
    row("top.wav")->setSelected(true, true);
    row("take.wav")->setSelected(true, false);
    row("take.wav")->itemClicked(mouseEvent(panel.view, {}, juce::ModifierKeys::rightButtonModifier));
    // Takes both files away. An empty list handed to onDeleteFiles would show up in calls as
    // "delete ", so the check at the end means that the callback is not called at all.
    status(juce::String(sampleTree).replace("<file name=\"top.wav\"/><file name=\"take.wav\"/>", ""));
    panel.refreshTree();
    answer(FileTreeItem::deleteFilesId);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(TreeTest, DragsAndDrops)
{
    // Builds the form in which a folder's files or a selection travel: an array of paths, even for
    // one file. A single file row gives its path as plain text instead.
    auto list = [](std::initializer_list<const char*> items) {
        juce::Array<juce::var> a;
        for (auto* i : items)
            a.add(juce::String(i));
        return juce::var(a);
    };
    EXPECT_EQ(juce::var("Mix/b.wav"), row("Mix/b.wav")->getDragSourceDescription());
    EXPECT_TRUE(row("Mix/A.wav")->getDragSourceDescription().isVoid()) << "in use";
    EXPECT_TRUE(row("up.wav")->getDragSourceDescription().isVoid()) << "busy";
    // Mix/A.wav is left out because it is in use, and the file in Mix/Old does not count as one of
    // Mix. Alpha holds folders only, so it has nothing to drag.
    EXPECT_EQ(list({ "Mix/b.wav" }), row("Mix")->getDragSourceDescription()) << "a folder drags its idle files";
    EXPECT_TRUE(row("Alpha")->getDragSourceDescription().isVoid());
    row("top.wav")->setSelected(true, true);
    row("Mix")->setSelected(true, false);
    // The selected folder adds its idle file to the selected one, in tree order, so Mix/b.wav
    // stands before the clicked row's own file.
    EXPECT_EQ(list({ "Mix/b.wav", "top.wav" }), row("top.wav")->getDragSourceDescription());

    struct Case
    {
        const char* target;
        juce::var description;
        bool accepted;
    };
    const Case cases[] = {
        { "", "Mix/b.wav", true },
        { "Mix", "Mix/b.wav", false },          // already there
        { "", "top.wav", false },               // already at the top
        { "Alpha", list({ "top.wav" }), false }, // several files go to lanes only
        { "Alpha", "src://daw", false },
        { "Mix/b.wav", "top.wav", false },      // a file row takes nothing
        { "Mix/Old", "Mix", false },            // a folder never into itself
        { "Mix", "Mix", false },
        { "Alpha", "Mix", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, row(c.target)->isInterestedInDragSource(drag(c.description)))
            << c.target << " <- " << c.description.toString();

    // The top folder has no b.wav, so the move goes ahead without a question. Its path is empty,
    // hence nothing after the arrow.
    row("")->itemDropped(drag("Mix/b.wav"), 0);
    EXPECT_EQ(juce::String("move Mix/b.wav -> "), calls.joinIntoString("|"));
    calls.clear();

    // A name that is taken asks first.
    for (int button : { 1, 0 })
    {
        // Mix/Old already holds a b.wav. Button 1 comes first and must move nothing, as the single
        // move after the loop shows.
        row("Mix/Old")->itemDropped(drag("Mix/b.wav"), 0);
        auto* dialog = findDialog(window);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(juce::String("Overwrite File"), dialog->getTitleLabel().getText());
        EXPECT_EQ(juce::String("Do you want to overwrite \"b.wav\"?"), dialog->getMessageLabel().getText());
        dialog->getButton(button)->triggerClick();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return findDialog(window) == nullptr; }));
        pwtest::runLoopFor(50);
    }
    EXPECT_EQ(juce::String("move Mix/b.wav -> Mix/Old"), calls.joinIntoString("|"));
}

TEST_F(TreeTest, DoubleClicks)
{
    // A busy file and a folder report nothing, so the expected text holds just the two idle files,
    // with Alt passed on for the first.
    row("up.wav")->itemDoubleClicked(mouseEvent(panel, {}, {}, 2));
    row("Mix")->itemDoubleClicked(mouseEvent(panel, {}, {}, 2));
    row("top.wav")->itemDoubleClicked(mouseEvent(panel, {}, juce::ModifierKeys::altModifier, 2));
    row("take.wav")->itemDoubleClicked(mouseEvent(panel, {}, {}, 2));
    EXPECT_EQ(juce::String("double top.wav alt|double take.wav"), calls.joinIntoString("|"));
}

TEST_F(TreeTest, RebuildsKeepOpennessSelectionAndTheSavedState)
{
    juce::String saved;
    panel.saveOpenness = [&](const juce::String& s) { saved = s; };
    // A closed folder and a selected file both differ from what a panel without saved text starts
    // with, so finding them again shows that they were carried over.
    row("Mix")->setOpen(false);
    row("take.wav")->setSelected(true, true);

    // A change of state only repaints; a name or an added entry rebuilds.
    panel.needsRebuild = panel.needsRepaint = false;
    // The tree's change sets the flags by itself, before a refresh: progress alters how a row
    // looks, not which rows there are.
    mgr.getEntry("take.wav").setProperty("progress", 0.5, nullptr);
    EXPECT_TRUE(panel.needsRepaint.load());
    EXPECT_FALSE(panel.needsRebuild.load());
    // A new name can change the sort order, so repainting would not do and the rows must be built
    // again.
    mgr.renameEntry("top.wav", "top2.wav");
    EXPECT_TRUE(panel.needsRebuild.load());

    panel.refreshTree();
    EXPECT_FALSE(row("Mix")->isOpen());
    EXPECT_TRUE(row("take.wav")->isSelected());
    EXPECT_EQ(juce::String("take.wav"), panel.getSelectedEntry()["name"].toString());
    EXPECT_TRUE(saved.contains("SELECTED"));

    // A new panel starts from the saved text; an unreadable one opens everything. The
    // text comes from user.xml: one cut off inside a reference must not be read past
    // its end (AddressSanitizer sees it).
    FileTreeComp restored(&mgr.getLock());
    restored.setBounds(0, 0, 300, 700);
    // Set before the first refresh, so that the saved text can be had when the rows are built.
    restored.getSavedOpenness = [&] { return saved; };
    restored.setTree(mgr.getTree());
    restored.refreshTree();
    EXPECT_EQ(juce::String("take.wav"), restored.getSelectedEntry()["name"].toString());
    for (const juce::String unreadable : { "<not xml", "<OPEN id=\"/\">&#x", "<OPEN id=\"/\"><SELECTED id=\"/a\"/>&#X4" })
    {
        // A new panel for each text, so that none starts with the openness left by the one before.
        FileTreeComp fresh(&mgr.getLock());
        fresh.getSavedOpenness = [unreadable] { return unreadable; };
        fresh.setTree(mgr.getTree());
        fresh.refreshTree();
        // Row 1 under the root is Mix, behind Alpha. It is closed in the first panel, so being
        // open here shows the default and not a state taken over.
        EXPECT_TRUE(fresh.view.getRootItem()->getSubItem(1)->isOpen()) << unreadable;
        // The last text names a selected entry before it breaks off; that part must not be used
        // either.
        EXPECT_FALSE(fresh.getSelectedEntry().isValid()) << unreadable;
    }

    // An invalid tree removes every row.
    panel.setTree({});
    panel.refreshTree();
    EXPECT_EQ(nullptr, panel.view.getRootItem());
}

TEST_F(TreeTest, RenameInPlace)
{
    struct Case
    {
        const char* path;
        const char* typed;
        const char* sent; // null: nothing sent
    };
    // A typed name without an ending gets the old one, while a typed ending is kept as it is. A
    // folder, or a file that had no ending, gets nothing added. Blank or unchanged text sends no
    // rename.
    const Case cases[] = {
        { "take.wav", "vocal", "rename take.wav -> vocal.wav" },
        { "take.wav", "vocal.WAV", "rename take.wav -> vocal.WAV" },
        { "Mix", "Mix 2", "rename Mix -> Mix 2" },
        { "notes", "memo", "rename notes -> memo" },
        { "take.wav", "   ", nullptr },
        { "take.wav", "take.wav", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        calls.clear();
        // onRename only notes the call, so take.wav still has its name when the next case starts.
        row(c.path)->handleMenuResult(FileTreeItem::renameId);
        ASSERT_NE(panel.renameEditor, nullptr);
        EXPECT_EQ(row(c.path)->getUniqueName(), panel.renameEditor->getText());
        EXPECT_EQ(panel.renameEditor->getText(), panel.renameEditor->getHighlightedText()) << "all selected";
        panel.renameEditor->setText(c.typed);
        // The Return key commits at once: calls is checked before the message loop has run again.
        // The editor may go away later, hence the wait at the end of the loop.
        panel.renameEditor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        // A click elsewhere in the same turn does not commit a second time.
        panel.mouseDown(mouseEvent(window, { 500, 500 }, juce::ModifierKeys::leftButtonModifier));
        EXPECT_EQ(c.sent != nullptr ? juce::StringArray(c.sent) : juce::StringArray(), calls);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return panel.renameEditor == nullptr; }));
    }

    // A click outside commits; a rebuild closes the editor without renaming.
    calls.clear();
    row("take.wav")->handleMenuResult(FileTreeItem::renameId);
    panel.renameEditor->setText("outside");
    // The event has the editor as its component, which tells this click from one elsewhere in the
    // window.
    panel.mouseDown(mouseEvent(*panel.renameEditor, { 2, 2 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE(calls.isEmpty()) << "a click inside the editor is the editor's";
    panel.mouseDown(mouseEvent(window, { 500, 500 }, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(juce::StringArray("rename take.wav -> outside.wav"), calls);
    pwtest::runLoopUntil([&] { return panel.renameEditor == nullptr; });
    row("take.wav")->handleMenuResult(FileTreeItem::renameId);
    panel.renameEditor->setText("lost");
    // Nothing waits for the message loop here: the editor must be closed when the rebuild returns,
    // and "lost" must not be sent, so calls keeps its one entry from before.
    panel.refreshTree();
    EXPECT_EQ(nullptr, panel.renameEditor);
    EXPECT_EQ(1, calls.size());
}

TEST_F(TreeTest, DesktopFilesDroppedOnThePanel)
{
    const auto scratch = pwtest::scratchDir("tree-drops");
    const auto folder = scratch.getChildFile("takes");
    ASSERT_TRUE(folder.createDirectory());
    // Only the folder is made on disk. a.wav and b.txt are mere paths, so a.wav is accepted for
    // its ending alone.
    const auto a = scratch.getChildFile("a.wav").getFullPathName();
    const auto b = scratch.getChildFile("b.txt").getFullPathName();

    auto& view = panel.view;
    // One usable path is enough for the whole drag to be accepted.
    EXPECT_TRUE(view.isInterestedInFileDrag({ b, a }));
    EXPECT_TRUE(view.isInterestedInFileDrag({ folder.getFullPathName() }));
    EXPECT_FALSE(view.isInterestedInFileDrag({ b }));

    // Over a file row inside Mix: the highlight follows the row, the target is Mix.
    const auto area = row("Mix/b.wav")->getItemPosition(true);
    // The height is taken from the row's own position, so the test does not depend on how tall the
    // rows are.
    view.fileDragEnter({ a }, 10, area.getCentreY());
    EXPECT_EQ(area, view.dropHighlight);
    // b.txt is left out without stopping the others, and the folder is passed on as one path,
    // hence "a.wav,takes".
    view.filesDropped({ a, b, folder.getFullPathName() }, 10, area.getCentreY());
    EXPECT_TRUE(view.dropHighlight.isEmpty());
    // Below the last row: the top folder.
    view.filesDropped({ a }, 10, view.getHeight() - 2);
    // An exit that comes after the drop must not add a call.
    view.fileDragExit({ a });
    EXPECT_EQ(juce::String("upload a.wav,takes -> Mix|upload a.wav -> "), calls.joinIntoString("|"));
}
} // namespace
