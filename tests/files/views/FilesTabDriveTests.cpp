// The FILES page driven through its widgets against the fake audio server, the way a
// user works it: a folder of local files dropped onto the tree is uploaded, its files
// appear as rows and, loaded on a lane, as waveforms; a file is renamed in place, one
// is dragged to another folder, one is deleted from its menu, the folder is deleted
// after its question, and files downloaded from the selection menu come back
// bit-exact. The window is painted into build/screenshots/ along the way.
//
// The harness installs the tree's callbacks as the source tab does; the tab itself
// (placing these components in the editor) is not part of this library.
#include "ChannelComp.h"
#include "ConnectedSession.h"
#include "FileTreeComp.h"
#include "FilesTabComp.h"
#include "LocalFileBrowserComp.h"
#include "MyLookAndFeel.h"
#include "OverlayDialog.h"
#include "PlayheadComp.h"
#include "SourceListComp.h"
#include "TestAudioFiles.h"
#include "UploadWalk.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using pwtest::StreamSpec;
constexpr int waitMs = pwtest::ConnectedSession::waitMs;

juce::File screenshotDir()
{
    if (const char* dir = std::getenv("PW_SCREENSHOT_DIR"))
        return juce::File(juce::String::fromUTF8(dir));
    return pwtest::scratchDir("screenshots");
}

void savePng(juce::Component& c, const juce::String& name)
{
    const auto dir = screenshotDir();
    dir.createDirectory();
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    const auto file = dir.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    EXPECT_TRUE(out.openedOk() && png.writeImageToStream(image, out)) << name;
}

// What the source tab puts around the FILES page: the tree, its two lines, two lanes
// with the playhead over them, and the callbacks of Part of the tab that concern files.
class FilesHarness : public juce::Component
{
public:
    FilesHarness(Session& s) : session(s), files(*s.getCFSMgr()), tree(&files.getLock())
    {
        setLookAndFeel(&lookAndFeel.get());
        setSize(900, 520);
        addAndMakeVisible(page);
        page.setBounds(0, 0, 300, 520);
        info.setColour(juce::Label::textColourId, juce::Colours::white);
        upload.setColour(juce::Label::textColourId, juce::Colour(0xfffdc714));
        for (int i = 0; i < 2; ++i)
        {
            lanes.push_back(std::make_unique<ChannelComp>(i + 1));
            auto& lane = *lanes.back();
            lane.requestPeaks = [this](const juce::String& path) { return files.getPeaks(path); };
            lane.onClear = [this](int index) { lanes[(size_t) index]->clearFile(); };
            addAndMakeVisible(lane);
            lane.setBounds(310, 10 + i * 60, 580, 60);
        }
        playhead.leftInset = 64;
        playhead.rightInset = 70;
        addAndMakeVisible(playhead);
        playhead.setBounds(310, 2, 580, 128);
        addAndMakeVisible(gap);
        gap.setBounds(getLocalBounds());
        addAndMakeVisible(tracks);
        tracks.setBounds(310, 150, 240, 200);
        browser.onFileChosen = [this](const juce::String& path) { uploadInto(juce::StringArray(path), {}); };
        addChildComponent(browser);
        browser.setBounds(150, 120, 600, 380);
        install();
    }

    ~FilesHarness() override
    {
        removeAllChildren();
        setLookAndFeel(nullptr);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff202020)); }

    // The editor's 250 ms tick, as far as the files view goes.
    void tick()
    {
        const auto root = files.getTree();
        if (root != tree.tree)
            tree.setTree(root);
        if (tree.needsRebuild.exchange(false))
            tree.refreshTree();
        if (tree.needsRepaint.exchange(false))
            tree.view.repaint();
        for (auto& lane : lanes)
            lane->loadPeaks();
        const auto counts = files.getBatchCounts();
        upload.setVisible(counts.uploadsTotal > 1);
        upload.setText("Uploading file " + juce::String(counts.uploadsDone + 1) + " of " + juce::String(counts.uploadsTotal),
                       juce::dontSendNotification);
        const auto selected = tree.getSelectedEntry();
        info.setText(selected.isValid() ? selected["name"].toString() + "\n" + selected["samples"].toString() + " samples"
                                        : juce::String(),
                     juce::dontSendNotification);
    }

    // Ticks until the condition holds.
    bool tickUntil(const std::function<bool()>& done)
    {
        return pwtest::runLoopUntil([&] {
            tick();
            return done();
        }, waitMs);
    }

    FileTreeItem* row(const juce::String& path) { return viewtest::findRow(tree.view, path); }
    OverlayDialog* dialog() { return viewtest::findDialog(*this); }

    Session& session;
    CFSMgr& files;
    SharedLookAndFeel lookAndFeel;
    FileTreeComp tree;
    juce::Label upload, info;
    FilesTabComp page { &tree, &upload, &info };
    std::vector<std::unique_ptr<ChannelComp>> lanes;
    PlayheadComp playhead;
    GapOverlay gap { &lanes };
    SourceListComp tracks { &session };
    LocalFileBrowserComp browser;

private:
    // The tab's folder walk: the server folders first, then one upload per file.
    void uploadInto(const juce::StringArray& local, const juce::String& target)
    {
        const auto items = UploadWalk::collect(local, target);
        for (const auto& item : items)
            UploadWalk::ensureServerFolder(files, item.serverFolder);
        for (const auto& item : items)
            files.queueUpload(item.localPath,
                              UploadWalk::joinServerPath(item.serverFolder, juce::File(item.localPath).getFileName()));
    }

    void install()
    {
        auto& cb = tree.callbacks;
        cb.onMove = [this](const juce::String& s, const juce::String& t) { files.moveEntry(s, t); };
        cb.onDelete = [this](const juce::String& p) { files.deleteEntry(p); };
        cb.onRename = [this](const juce::String& p, const juce::String& n) { files.renameEntry(p, n); };
        cb.onCreateFolder = [this](const juce::String& p, const juce::String& n) { files.createFolder(p, n); };
        cb.onUploadFiles = [this](const juce::StringArray& local, const juce::String& target) { uploadInto(local, target); };
        cb.onDownloadFile = [this](const juce::String& path) {
            const auto local = juce::File(session.getUserSettings().getValue("recorderWavDir"))
                                   .getChildFile(files.getEntry(path)["name"].toString());
            if (! local.exists())
            {
                files.queueDownload(path);
                return;
            }
            OverlayDialog::showQuestion(this, "Overwrite File",
                                        "Are you sure you want to overwrite \"" + local.getFileName() + "\" locally?",
                                        "Overwrite", "Cancel",
                                        [this, path](bool yes) {
                                            if (yes)
                                                files.queueDownload(path);
                                        },
                                        400, 160);
        };
        cb.onDownloadFiles = [this](const std::vector<juce::String>& paths) {
            for (const auto& p : paths)
                files.queueDownload(p);
        };
        cb.onDuplicate = [this](const juce::String& p) { files.duplicateEntry(p); };
        cb.isInUse = [this](const juce::String& p) {
            for (auto& lane : lanes)
                if (lane->filePath.isNotEmpty() && (lane->filePath == p || lane->filePath.startsWith(p + "/")))
                    return true;
            return false;
        };
        cb.onFileDoubleClicked = [this](const juce::String& path, bool) {
            const bool stereo = files.getEntry(path)["num_channels"].toString().getIntValue() == 2;
            lanes[0]->setFile(path, 0, juce::Colour(0xffe56728), true);
            if (stereo)
            {
                lanes[1]->setFile(path, 1, juce::Colour(0xffe56728), false);
                lanes[1]->showControls = false; // the second lane of one file
                lanes[1]->updateLayout();
            }
            gap.repaint();
        };
        cb.canDownloadFolder = [this](const juce::String& path) {
            const juce::ScopedLock sl(files.getLock());
            const auto entry = CFSMgr::findEntry(files.tree, path);
            return entry.isValid() && CFSMgr::hasFiles(entry) && ! CFSMgr::hasBusyEntries(entry);
        };
        cb.getDialogParent = [this] { return this; };
        tree.getSavedOpenness = [this] { return session.getUserSettings().getValue("fileTreeOpenness"); };
        tree.saveOpenness = [this](const juce::String& t) { session.getUserSettings().setValue("fileTreeOpenness", t); };
    }
};

TEST(FilesTab, AUserUploadsAFolderWorksItsFilesAndDownloadsThemBack)
{
    pwtest::ConnectedSession rig;
    ASSERT_TRUE(rig.connect());
    auto& files = rig.files();
    const auto scratch = pwtest::scratchDir("files-tab");
    const auto folder = scratch.getChildFile("Session A");
    const auto back = scratch.getChildFile("Downloads");
    ASSERT_TRUE(folder.createDirectory() && back.createDirectory());
    rig.session().getUserSettings().setValue("recorderWavDir", back.getFullPathName());

    const std::pair<const char*, StreamSpec> locals[] = {
        { "kick.wav", { 1, 24, false, 48000, 48000 } },
        { "pad.wav", { 2, 32, true, 48000, 96000 } },
        { "vox.aif", { 2, 16, false, 44100, 60000 } },
    };
    unsigned seed = 70;
    for (const auto& [name, spec] : locals)
    {
        auto samples = pwtest::makeSamples(spec, seed++);
        // Something that looks like audio in the waveforms: a decaying tone.
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const double t = (double) (i / (size_t) spec.channels);
            const double v = std::sin(t * 0.02) * std::exp(-t / (double) spec.frames * 3.0) * 0.8;
            if (spec.isFloat)
            {
                const float f = (float) v;
                std::memcpy(&samples[i], &f, sizeof(f));
            }
            else
                samples[i] = (int32_t) (v * (double) ((1 << (spec.bits - 1)) - 1));
        }
        ASSERT_TRUE(pwtest::writeAudioFile(folder.getChildFile(name), spec, samples));
    }

    FilesHarness tab(rig.session());
    ASSERT_TRUE(tab.tickUntil([&] { return tab.row("") != nullptr; }));

    // The folder dropped below the rows goes to the top of the store.
    auto& view = tab.tree.view;
    ASSERT_TRUE(view.isInterestedInFileDrag({ folder.getFullPathName() }));
    view.fileDragEnter({ folder.getFullPathName() }, 20, view.getHeight() - 5);
    view.filesDropped({ folder.getFullPathName() }, 20, view.getHeight() - 5);
    ASSERT_TRUE(tab.tickUntil([&] {
        return ! files.hasQueuedUploads() && tab.row("Session A/kick.wav") != nullptr && tab.row("Session A/pad.wav") != nullptr
               && tab.row("Session A/vox.aif") != nullptr;
    })) << rig.server.files().problems().joinIntoString("\n");

    // Double-clicked, the stereo file fills two lanes with its waveform.
    tab.row("Session A/pad.wav")->setSelected(true, true);
    tab.row("Session A/pad.wav")->itemDoubleClicked(viewtest::doubleClick(view));
    ASSERT_TRUE(tab.tickUntil([&] { return ! tab.lanes[0]->peaks.empty() && ! tab.lanes[1]->peaks.empty(); }));
    tab.playhead.setPlayhead(0.3f);
    savePng(tab, "files-tab-uploaded.png");

    // The "Upload..." picker over the tab, at the local folder.
    tab.browser.showFolder(folder);
    savePng(tab, "files-tab-local-browser.png");
    tab.browser.setVisible(false);

    // Rename in place from the row's menu: Return commits; the extension stays.
    std::vector<juce::String> paths;
    auto choices = tab.row("Session A/kick.wav")->menuChoices(paths);
    ASSERT_TRUE(std::any_of(choices.begin(), choices.end(), [](auto& c) { return c.id == FileTreeItem::renameId && c.enabled; }));
    tab.row("Session A/kick.wav")->handleMenuResult(FileTreeItem::renameId);
    ASSERT_NE(tab.tree.renameEditor, nullptr);
    tab.tree.renameEditor->setText("kick drum");
    tab.tree.renameEditor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(tab.tickUntil([&] { return tab.row("Session A/kick drum.wav") != nullptr
                                           && rig.server.files().file("Session A/kick drum.wav").has_value(); }));

    // The file on the lanes cannot be renamed or deleted.
    choices = tab.row("Session A/pad.wav")->menuChoices(paths);
    for (const auto& c : choices)
        if (c.id == FileTreeItem::renameId || c.id == FileTreeItem::deleteId)
            EXPECT_FALSE(c.enabled);

    // Dragged onto the top row, vox.aif moves there.
    const juce::DragAndDropTarget::SourceDetails dragged { tab.row("Session A/vox.aif")->getDragSourceDescription(), &view, {} };
    ASSERT_TRUE(tab.row("")->isInterestedInDragSource(dragged));
    tab.row("")->itemDropped(dragged, 0);
    ASSERT_TRUE(tab.tickUntil([&] { return tab.row("vox.aif") != nullptr && rig.server.files().file("vox.aif").has_value(); }));

    // Download two files from the selection's menu; they come back bit-exact.
    tab.row("Session A/kick drum.wav")->setSelected(true, true);
    tab.row("vox.aif")->setSelected(true, false);
    choices = tab.row("vox.aif")->menuChoices(paths);
    ASSERT_EQ(2u, choices.size());
    EXPECT_EQ(juce::String("Download 2 files"), choices[0].text);
    tab.row("vox.aif")->handleMenuResult(choices[0].id, paths);
    ASSERT_TRUE(tab.tickUntil([&] { return ! files.hasPendingDownloads(); }));
    EXPECT_TRUE(pwtest::readAudioFile(back.getChildFile("kick drum.wav")) == pwtest::readAudioFile(folder.getChildFile("kick.wav")));
    EXPECT_TRUE(pwtest::readAudioFile(back.getChildFile("vox.aif")) == pwtest::readAudioFile(folder.getChildFile("vox.aif")));

    // Downloading one of them again asks before overwriting the local copy.
    tab.row("vox.aif")->handleMenuResult(FileTreeItem::downloadFileId);
    auto* question = tab.dialog();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(juce::String("Overwrite File"), question->getTitleLabel().getText());
    question->getButton(0)->triggerClick();
    ASSERT_TRUE(tab.tickUntil([&] { return tab.dialog() == nullptr && ! files.hasPendingDownloads(); }));
    EXPECT_TRUE(pwtest::readAudioFile(back.getChildFile("vox.aif")) == pwtest::readAudioFile(folder.getChildFile("vox.aif")));

    // Delete a file from its menu (no question), then, with the lanes cleared, the folder
    // after its question.
    tab.row("vox.aif")->handleMenuResult(FileTreeItem::deleteId);
    ASSERT_TRUE(tab.tickUntil([&] { return tab.row("vox.aif") == nullptr && ! rig.server.files().file("vox.aif"); }));
    savePng(tab, "files-tab-edited.png");
    for (auto& lane : tab.lanes)
        lane->onClear(lane->laneNumber - 1);
    tab.row("Session A")->handleMenuResult(FileTreeItem::deleteId);
    question = tab.dialog();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(juce::String("Are you sure you want to delete \"Session A\" and all its contents?"),
              question->getMessageLabel().getText());
    question->getButton(0)->triggerClick();
    ASSERT_TRUE(tab.tickUntil([&] { return tab.row("Session A") == nullptr; }));
    EXPECT_TRUE(rig.server.files().listing().isEmpty());
    EXPECT_TRUE(rig.server.files().problems().isEmpty()) << rig.server.files().problems().joinIntoString("\n");
    EXPECT_FALSE(rig.session().isTransferBusy());
}
} // namespace
