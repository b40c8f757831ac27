// What the file tree's menus and double-clicks do through the tab: downloads and the
// local overwrite questions (one for a selection), deletes of several files, duplicates
// against the storage limit, the menu predicates, names with separators refused, and
// files and live sources put onto lanes by a double-click.
#include "TabTestSupport.h"

namespace
{
using tabtest::TabRig;

// The second argument is the channel count. c.wav has 0 bytes for the storage cases, and Empty
// holds nothing but another empty folder. u.wav gets its uploading state by rewriting the end of
// its element, which works only while file() closes it with "/>".
const juce::String seedTree = tabtest::file("a.wav", 1) + tabtest::file("b.wav", 2) + tabtest::file("c.wav", 1, 1000, 0, 48000, 0)
                              + "<dir name=\"Songs\">" + tabtest::file("v.wav", 2) + "<dir name=\"Deep\">"
                              + tabtest::file("w.wav", 1) + "</dir></dir><dir name=\"Empty\"><dir name=\"Inner\"/></dir>"
                              + "<dir name=\"Busy\">" + tabtest::file("u.wav", 1).replace("/>", " state=\"uploading\"/>")
                              + "</dir>";

// A rig whose tree is filled before the tab opens and whose downloads go to a scratch folder,
// where the tests can plant local copies.
struct FilesRig : TabRig
{
    FilesRig()
    {
        seed(seedTree);
        downloads = pwtest::scratchDir("downloads");
        // The overwrite questions look in the folder named by this setting, so it has to be the
        // one the tests write their "old" files to.
        session().getUserSettings().setValue("recorderWavDir", downloads.getFullPathName());
    }
    // The total grows when a download is queued, so the tests can count without waiting for a file
    // to arrive.
    int downloadsQueued() { return files().getBatchCounts().downloadsTotal; }
    juce::File downloads;
};

TEST(SourceFileActions, DownloadsAskBeforeOverwritingALocalFile)
{
    FilesRig rig;
    auto& tab = rig.tab();
    ASSERT_TRUE(rig.downloads.getChildFile("a.wav").replaceWithText("old"));
    ASSERT_TRUE(rig.downloads.getChildFile("b.wav").createDirectory()); // a folder of that name is no file

    // Queued first so that the counter stands at 1: refusing the question for a.wav must then
    // leave it at 1, accepting it must make it 2.
    tab.downloadServerFile("b.wav");
    EXPECT_EQ(nullptr, rig.dialog());
    EXPECT_EQ(1, rig.downloadsQueued());

    tab.downloadServerFile("a.wav");
    auto* d = rig.dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(juce::String("Overwrite File"), d->getTitleLabel().getText());
    EXPECT_EQ(juce::String("Are you sure you want to overwrite \"a.wav\" locally?"), d->getMessageLabel().getText());
    // Button 1 declines and button 0 confirms, as in the other questions below.
    d->getButton(1)->triggerClick();
    // Declining leaves nothing to wait for, so the loop just runs for a fixed time in which a
    // wrongly queued download could show up.
    pwtest::runLoopFor(30);
    EXPECT_EQ(1, rig.downloadsQueued());
    tab.downloadServerFile("a.wav");
    rig.dialog()->getButton(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.downloadsQueued() == 2; }, 5000));
}

TEST(SourceFileActions, ASelectionAsksOnceAndSkipsOrOverwritesTheLocalCopies)
{
    for (const bool overwrite : { false, true })
    {
        SCOPED_TRACE(overwrite ? "overwrite" : "skip");
        FilesRig rig;
        auto& tab = rig.tab();
        ASSERT_TRUE(rig.downloads.getChildFile("a.wav").replaceWithText("old"));
        // Local copies are found by bare name: Songs/v.wav collides with v.wav directly in the
        // download folder. With a.wav that makes 2 of the 3.
        ASSERT_TRUE(rig.downloads.getChildFile("v.wav").replaceWithText("old"));
        tab.downloadServerFiles({ "a.wav", "b.wav", "Songs/v.wav" });
        auto* d = rig.dialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(juce::String("2 of the 3 files already exist locally. Do you want to overwrite them?"),
                  d->getMessageLabel().getText());
        d->getButton(overwrite ? 0 : 1)->triggerClick();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.dialog() == nullptr; }, 5000));
        // Skipping drops only the files with a local copy, so b.wav is still queued; overwriting
        // queues all three.
        EXPECT_EQ(overwrite ? 3 : 1, rig.downloadsQueued());
    }

    // Nothing there yet: all at once, without a question.
    FilesRig rig;
    rig.tab().downloadServerFiles({ "a.wav", "b.wav", "Songs/v.wav" });
    EXPECT_EQ(nullptr, rig.dialog());
    EXPECT_EQ(3, rig.downloadsQueued());
}

TEST(SourceFileActions, DeleteSeveralFilesAfterOneQuestion)
{
    FilesRig rig;
    auto& tab = rig.tab();
    tab.confirmDeleteFiles({ "a.wav", "b.wav", "Songs/v.wav" });
    auto* d = rig.dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(juce::String("Delete Files"), d->getTitleLabel().getText());
    EXPECT_EQ(juce::String("Are you sure you want to delete 3 files?"), d->getMessageLabel().getText());
    d->getButton(0)->triggerClick();
    // Only a.wav is waited for. The other two are checked without a further wait, so the deletions
    // must have taken effect together by then.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! rig.files().getEntry("a.wav").isValid(); }, 5000));
    EXPECT_FALSE(rig.files().getEntry("b.wav").isValid());
    EXPECT_FALSE(rig.files().getEntry("Songs/v.wav").isValid());
    EXPECT_TRUE(rig.files().getEntry("c.wav").isValid());
}

// A duplicate is refused when the used bytes plus the size of the file exceed the limit: 5000 +
// 1000 is more than 5000, 5000 + 0 is not. Unknown figures, a limit that is not enforced and a
// limit of 0 let it through.
TEST(SourceFileActions, DuplicatesStayWithinTheStorageLimit)
{
    struct Case
    {
        const char* what;
        StorageInfo info;
        juce::String path;
        bool refused;
    };
    const Case cases[] = {
        { "used equal to the limit, a file of 1000 bytes", { true, 5000, 5000, -1, true }, "a.wav", true },
        { "the same with a file of 0 bytes", { true, 5000, 5000, -1, true }, "c.wav", false },
        { "no figures yet", { false, 5000, 5000, -1, true }, "a.wav", false },
        { "the limit not enforced", { true, 5000, 5000, -1, false }, "a.wav", false },
        { "a limit below 1", { true, 5000, 0, -1, true }, "a.wav", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FilesRig rig;
        rig.files().setStorageInfo(c.info);
        rig.tab().duplicateServerFile(c.path);
        auto* d = rig.dialog();
        EXPECT_EQ(c.refused, d != nullptr);
        if (d != nullptr)
        {
            EXPECT_EQ(juce::String("Notice"), d->getTitleLabel().getText());
            // Only the start of the message is compared. The name can be fixed because a.wav is
            // the file in the one refused case, and its 1000 bytes read as "about 1 KB".
            EXPECT_TRUE(d->getMessageLabel().getText().startsWith("Could not duplicate \"a.wav\". It needs about 1 KB"));
            // Closes the dialog and lets the loop finish with it before the rig goes away at the
            // end of the round.
            d->dismiss();
            pwtest::runLoopFor(10);
        }
    }
}

TEST(SourceFileActions, MenuPredicatesAndNames)
{
    FilesRig rig;
    auto& tab = rig.tab();
    EXPECT_TRUE(tab.canDownloadFolder("Songs"));
    EXPECT_FALSE(tab.canDownloadFolder("Empty")); // only empty folders below
    EXPECT_FALSE(tab.canDownloadFolder("Busy"));  // an upload runs below
    EXPECT_FALSE(tab.canDownloadFolder("Nowhere"));

    // One file on a lane marks each folder above it as well. "Song" shows that whole path parts
    // must match and not just the beginning of the text, "songs" that case counts.
    tab.dropOnLane(3, "Songs/Deep/w.wav");
    for (const auto& [path, onLane] : std::vector<std::pair<juce::String, bool>> {
             { "Songs/Deep/w.wav", true }, { "Songs/Deep", true }, { "Songs", true }, { "Song", false }, { "songs", false },
             { "a.wav", false } })
        EXPECT_EQ(onLane, tab.isOnLane(path)) << path;

    // Names are one name: a separator or dots are refused, the tree stays, and a refused
    // rename says why.
    struct Refused
    {
        juce::String name, reason;
    };
    // Each "\\" in these literals is a single backslash, so the second name is x\y.wav.
    const Refused refused[] = {
        { "x/y.wav", "A name cannot hold / or \\." },
        { "x\\y.wav", "A name cannot hold / or \\." },
        { "..", "A name cannot be \".\" or \"..\"." },
        { ".", "A name cannot be \".\" or \"..\"." },
        { "", "A name cannot be empty." },
    };
    for (const auto& bad : refused)
    {
        SCOPED_TRACE(bad.name);
        tab.renameServerEntry("Songs/v.wav", bad.name);
        auto* d = rig.dialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(juce::String("Unable to Rename"), d->getTitleLabel().getText());
        EXPECT_EQ("Could not rename \"v.wav\" to \"" + bad.name + "\". " + bad.reason, d->getMessageLabel().getText());
        d->dismiss();
        pwtest::runLoopFor(10);
        // The dialog of the rename had to be dismissed first, since this check expects none:
        // creating a folder under the same bad name stays silent.
        tab.createServerFolder("", bad.name);
        EXPECT_EQ(nullptr, rig.dialog()) << "the tree chooses the names of new folders";
    }
    EXPECT_TRUE(rig.files().getEntry("Songs/v.wav").isValid());
    // Valid names still go through, and the tree shows the results at once, without running the
    // loop.
    tab.renameServerEntry("a.wav", "z.wav");
    tab.createServerFolder("Songs", "New");
    EXPECT_TRUE(rig.files().getEntry("z.wav").isValid());
    EXPECT_TRUE(rig.files().getEntry("Songs/New").isValid());
}

TEST(SourceFileActions, DoubleClicksPutFilesAndSourcesOnLanes)
{
    FilesRig rig;
    auto& tab = rig.tab();
    // The flag stands for Alt: false loads from lane 0 on, true takes the first free pair, which
    // is 2 and 3 for the next file.
    tab.loadServerFileOntoLane("b.wav", false);
    EXPECT_EQ(juce::String("0=b.wav/0 1=b.wav/1"), rig.lanes());
    tab.loadServerFileOntoLane("Songs/v.wav", true);
    EXPECT_EQ(juce::String("0=b.wav/0 1=b.wav/1 2=Songs/v.wav/0 3=Songs/v.wav/1"), rig.lanes());
    // A path that is not in the tree changes nothing. The DAW input finding lanes 4 and 5 free
    // right after this shows it.
    tab.loadServerFileOntoLane("missing.wav", true);

    // The DAW input from the TRACKS list: with Alt onto the first free pair, else 0 and 1.
    tab.addSourceToLanes("src://daw", true);
    EXPECT_EQ(juce::String("4:daw0 5:daw1"), rig.routes());
    EXPECT_EQ(juce::String("0=b.wav/0 1=b.wav/1 2=Songs/v.wav/0 3=Songs/v.wav/1 4=DAW.L 5=DAW.R"), rig.lanes());
    // The DAW input is moved, not doubled: it leaves 4 and 5 and takes 0 and 1 from b.wav.
    tab.addSourceToLanes("src://daw", false);
    EXPECT_EQ(juce::String("0=DAW.L 1=DAW.R 2=Songs/v.wav/0 3=Songs/v.wav/1"), rig.lanes());

    // A companion that left since the list was drawn is not routed.
    rig.addCompanion("Bass", 2);
    rig.dropCompanion(0);
    // Lanes 4 and 5 are free again, so the unchanged routes are due to the missing companion and
    // not to a lack of room.
    tab.addSourceToLanes("src://tw/Bass", true);
    EXPECT_EQ(juce::String("0:daw0 1:daw1"), rig.routes());
}
} // namespace
