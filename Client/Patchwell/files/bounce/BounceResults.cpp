// The results list: the files of the server folder "Bounces" (newest first) and of its
// sub-folders (each folder's row, then its files), their painting with state and
// progress, the waveform of the selected file, the right-click menus with their
// questions, and the in-place rename.
#include "BounceComp.h"

#include "LocalPaths.h"
#include "OverlayDialog.h"
#include "PathConstants.h"
#include "Session.h"

#include <algorithm>
#include <limits>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

// Takes no lock itself, so the caller must hold the tree lock, as paintListBoxItem and rowIsBusy
// do. A node without a state reads as an empty string and counts as idle.
bool isBusy(const juce::ValueTree& node)
{
    const auto state = node[FileEntryIds::state].toString();
    return state == "bouncing" || state == "downloading";
}

// Newest first; a file without a time counts as the newest.
std::vector<juce::ValueTree> filesNewestFirst(const juce::ValueTree& folder)
{
    std::vector<juce::ValueTree> files;
    for (const auto& child : folder)
        if (child.hasType(FileEntryIds::fileType))
            files.push_back(child);
    // Maps a missing time to the largest possible value, so creation times 0, 500 and 900 come out
    // in the order 0, 900, 500.
    const auto key = [](const juce::ValueTree& f) {
        const auto created = (juce::int64) f.getProperty(FileEntryIds::createdAt, 0);
        return created == 0 ? std::numeric_limits<juce::int64>::max() : created;
    };
    // The sort is stable, so files with equal times keep their order from the tree and don't swap
    // places between rebuilds.
    std::stable_sort(files.begin(), files.end(),
                     [&](const juce::ValueTree& a, const juce::ValueTree& b) { return key(a) > key(b); });
    return files;
}

juce::String quoted(const juce::String& s)
{
    return "\"" + s + "\"";
}
} // namespace

//==============================================================================
void BounceComp::rebuildResultRows()
{
    // The editor floats over the list at a pixel position worked out from its row number. Once the
    // rows change, that position may belong to another file, so it goes first, and text not yet
    // committed is dropped.
    closeRenameEditor();
    resultRows.clear();
    if (bouncesFolder.isValid())
    {
        // ScopedLock needs some lock to refer to. Without a file manager it takes the local
        // noTree, which nobody else can hold, so the same code runs in both cases. The pattern
        // returns in several methods below.
        auto* files = session.getCFSMgr();
        juce::CriticalSection noTree;
        const juce::ScopedLock sl(files != nullptr ? files->getLock() : noTree);
        // The paths built here are the keys of the whole component: selection, rename, menus,
        // start snapshot and auto-download find a file by this string. Row numbers change with
        // each rebuild, paths don't.
        for (const auto& f : filesNewestFirst(bouncesFolder))
            resultRows.push_back({ f, "Bounces/" + f[FileEntryIds::name].toString(), false });
        for (const auto& child : bouncesFolder)
        {
            // Files of the top folder were added above, so this loop handles the sub-folders
            // alone. It goes one level deep: a folder inside a sub-folder gets no row.
            if (! child.hasType(FileEntryIds::dirType))
                continue;
            const auto folderPath = "Bounces/" + child[FileEntryIds::name].toString();
            resultRows.push_back({ child, folderPath, true });
            for (const auto& f : filesNewestFirst(child))
                resultRows.push_back({ f, folderPath + "/" + f[FileEntryIds::name].toString(), false });
        }
    }

    // The list drops a selection past its new end, which would let go of the path the
    // waveform follows although the file is still listed, just further up.
    const auto wanted = selectedPath;
    // This may call selectedRowsChanged, which overwrites or clears selectedPath. That is why the
    // path is copied before this call and put back after it.
    resultsList.updateContent();
    selectedPath = wanted;
    if (selectedPath.isNotEmpty())
    {
        // Looks the followed file up by path, since a newer bounce may have pushed it from row 0
        // to row 1. Folder rows are passed over because they have no waveform.
        int found = -1;
        for (int i = 0; i < (int) resultRows.size() && found < 0; ++i)
            if (! resultRows[(size_t) i].isFolder && resultRows[(size_t) i].path == selectedPath)
                found = i;
        if (found >= 0)
        {
            // If this changes the selection, selectedRowsChanged runs again and loads the peaks.
            // If the row is already the selected one, the waveform stays as it is.
            resultsList.selectRow(found);
        }
        else
        {
            // The file is no longer listed. The path has to go along with the peaks, or the tick
            // would go on asking for the peaks of a file that has left the list.
            selectedPath.clear();
            waveform.clearPeaks();
        }
    }
    resultsList.repaint();
}

void BounceComp::selectedRowsChanged(int lastRowSelected)
{
    // A change of selection ends a rename in progress without committing it.
    closeRenameEditor();
    if (lastRowSelected >= 0 && lastRowSelected < (int) resultRows.size()
        && ! resultRows[(size_t) lastRowSelected].isFolder)
    {
        // With several rows selected, the waveform follows the last one reported here. Setting the
        // path before asking for the peaks lets timerTick retry when they have not arrived yet.
        selectedPath = resultRows[(size_t) lastRowSelected].path;
        auto* files = session.getCFSMgr();
        const auto peaks = files != nullptr ? files->getPeaks(selectedPath) : CFSMgr::PeakChannels();
        if (peaks.empty())
            waveform.clearPeaks(); // the tick fetches them again while the path stays chosen
        else
            waveform.setPeaks(peaks);
        return;
    }
    // Reached for a folder row and for -1, which means that nothing is selected.
    waveform.clearPeaks();
    selectedPath.clear();
}

//==============================================================================
void BounceComp::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property)
{
    // Name and creation time decide a row's path and place, so they need a rebuild. Other
    // properties, such as progress or state, change just the look of a row. Both cases raise a
    // flag that timerTick picks up, so a burst of changes costs one rebuild per tick.
    if (property == FileEntryIds::name || property == FileEntryIds::createdAt)
        rowsDirty = true;
    else
        rowsNeedRepaint = true;
}

void BounceComp::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&)
{
    rowsDirty = true;
}

void BounceComp::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int)
{
    rowsDirty = true;
}

// Order matters although the files are sorted by time: sub-folders are listed in tree order, and
// files with equal times keep it too.
void BounceComp::valueTreeChildOrderChanged(juce::ValueTree&, int, int)
{
    rowsDirty = true;
}

//==============================================================================
void BounceComp::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list box can ask for rows past the end of the data to fill its visible area, so an index
    // out of range is normal here.
    if (row < 0 || row >= (int) resultRows.size())
        return;
    const auto& r = resultRows[(size_t) row];

    juce::String name;
    bool busy = false;
    double progress = 0.0;
    juce::int64 created = 0;
    {
        // Copies what the row needs under the tree lock and draws after releasing it, so that slow
        // painting does not hold up others who wait for the tree.
        auto* files = session.getCFSMgr();
        juce::CriticalSection noTree;
        const juce::ScopedLock sl(files != nullptr ? files->getLock() : noTree);
        name = r.node[FileEntryIds::name].toString();
        // A folder is never painted as busy, even while rowIsBusy reports it as such because of a
        // file inside it.
        busy = ! r.isFolder && isBusy(r.node);
        progress = (double) r.node.getProperty(FileEntryIds::progress, 0.0);
        created = (juce::int64) r.node.getProperty(FileEntryIds::createdAt, 0);
    }

    const juce::Colour white(0xFFFFFFFF), blue(0xFF1E90FF);
    // Folder rows get a fixed tint and show no selection. File rows get the stripe first and the
    // selection tint over it.
    if (r.isFolder)
    {
        g.fillAll(white.withAlpha((juce::uint8) 0x0D));
    }
    else
    {
        if (row % 2 == 1)
            g.fillAll(white.withAlpha((juce::uint8) 0x1A));
        if (selected)
            g.fillAll(juce::Colour(lightBlue).withAlpha((juce::uint8) 0x4C));
    }

    if (busy)
    {
        g.setColour(blue.brighter(0.4f).withAlpha(0.55f));
        // Progress is a fraction from 0 to 1: at 0.25 in a row 400 pixels wide the bar is 100
        // pixels long. It is drawn before icon and text so that they stay readable on top of it.
        g.fillRect(0, 0, (int) (width * progress), height);
    }

    // A second slash marks a file inside a sub-folder. "Bounces/mix.wav" has one slash and stays
    // at the left edge, "Bounces/Set/mix.wav" has two and moves in by 16 pixels. The folder's own
    // row "Bounces/Set" is not indented.
    const float indent = r.path.indexOfChar(r.path.indexOfChar('/') + 1, '/') >= 0 ? 16.0f : 0.0f;
    // The icon takes 65 percent of the row height and is centred: in a row of 20 pixels it
    // measures 13 and starts 3.5 from the top.
    const float s = 0.65f * (float) height;
    const float x = indent + 4.0f;
    const float y = ((float) height - s) * 0.5f;
    if (r.isFolder)
    {
        g.setColour(juce::Colour(lightBlue).withAlpha((juce::uint8) 0xCC));
        g.fillRoundedRectangle(x, y + 0.22f * s, s, s - 0.22f * s, 1.5f);
        // The folder's tab reaches 2 pixels down into the body, so the rounded corners leave no
        // gap between the two shapes.
        g.fillRoundedRectangle(x, y, 0.45f * s, 0.22f * s + 2.0f, 1.5f);
    }
    else
    {
        const float fold = 0.28f * s;
        juce::Path page;
        page.startNewSubPath(x, y);
        page.lineTo(x + s - fold, y);
        page.lineTo(x + s, y + fold);
        page.lineTo(x + s, y + s);
        page.lineTo(x, y + s);
        page.closeSubPath();
        g.setColour(white.withAlpha((juce::uint8) 0xCC));
        g.fillPath(page);
        juce::Path corner;
        // Fills the inner half of the cut corner with a darker shade, which makes it look folded
        // over.
        corner.addTriangle(x + s - fold, y, x + s - fold, y + fold, x + s, y + fold);
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x40));
        g.fillPath(corner);
    }

    const int tx = (int) (x + s + 6.0f);
    const juce::Font nameFont(14.0f, r.isFolder ? juce::Font::bold : juce::Font::plain);
    g.setFont(nameFont);
    g.setColour(busy ? white.withAlpha((juce::uint8) 0x99) : white);
    // File names leave 180 pixels free on the right for the percentage or the date. Folder rows
    // show neither and may use the full width.
    g.drawText(name, tx, 0, width - tx - (r.isFolder ? 0 : 180), height, juce::Justification::centredLeft, true);

    if (r.isFolder)
        return;
    if (busy)
    {
        g.setColour(juce::Colour(lightGreen));
        // The cast cuts off the fraction, so 0.999 still reads 99% and 100% appears only at the
        // full value.
        g.drawText(juce::String((int) (progress * 100.0)) + "%", width - 188, 0, 180, height,
                   juce::Justification::centredRight, true);
    }
    else if (created > 0)
    {
        g.setColour(white.withAlpha((juce::uint8) 0x99));
        g.setFont(juce::Font(12.0f));
        g.drawText(dateText(created), width - 188, 0, 180, height, juce::Justification::centredRight, true);
    }
}

//==============================================================================
bool BounceComp::rowIsBusy(const ResultRow& row) const
{
    auto* files = session.getCFSMgr();
    juce::CriticalSection noTree;
    const juce::ScopedLock sl(files != nullptr ? files->getLock() : noTree);
    if (! row.isFolder)
        return isBusy(row.node);
    // A folder counts as busy as soon as one of its direct children is, which keeps its menu, and
    // with it rename and delete, closed while a file in it is being bounced or downloaded.
    for (const auto& child : row.node)
        if (isBusy(child))
            return true;
    return false;
}

void BounceComp::showRowMenu(juce::PopupMenu& menu, std::function<void(int)> onResult)
{
    // The menu answers later, when this component may be gone. The callers' lambdas capture a
    // plain this, so the null check here must come before onResult. Id 0 means the menu was closed
    // without a choice.
    juce::Component::SafePointer<BounceComp> self(this);
    menuShower()(menu, juce::PopupMenu::Options().withMousePosition().withParentComponent(findParentEditor(this)),
                 [self, onResult](int id) {
                     if (self != nullptr && id != 0)
                         onResult(id);
                 });
}

void BounceComp::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu() || row < 0 || row >= (int) resultRows.size())
        return;

    // A right-click on a row of a multiple selection is meant for the whole selection; on a row
    // outside it, for that row alone.
    const auto selection = resultsList.getSelectedRows();
    if (selection.size() > 1 && selection.contains(row))
    {
        juce::StringArray paths;
        bool plainFiles = true;
        for (int i = 0; i < selection.size() && plainFiles; ++i)
        {
            const int r = selection[i];
            if (r < 0 || r >= (int) resultRows.size())
                continue;
            const auto& rr = resultRows[(size_t) r];
            // One folder or one busy file is enough to stop the loop and give up the group menu.
            // The code then falls through to the menu of the clicked row.
            plainFiles = ! rr.isFolder && ! rowIsBusy(rr);
            paths.add(rr.path);
        }
        if (plainFiles)
        {
            const juce::String n(paths.size());
            juce::PopupMenu menu;
            // The ids match those of the single-row menu. Id 2 is left out because a rename works
            // on one row.
            menu.addItem(1, "Download " + n + " files");
            menu.addItem(3, "Delete " + n + " files");
            showRowMenu(menu, [this, paths](int id) { onMultiMenuResult(paths, id); });
            return;
        }
    }

    const auto& r = resultRows[(size_t) row];
    if (rowIsBusy(r))
        return;
    juce::PopupMenu menu;
    menu.addItem(1, "Download");
    menu.addItem(2, "Rename");
    menu.addItem(3, "Delete");
    // The path is copied because r points into resultRows, which a tick may rebuild while the menu
    // is open. The handlers look the row up again by this path.
    const auto path = r.path;
    if (r.isFolder)
        showRowMenu(menu, [this, path](int id) { onFolderMenuResult(path, id); });
    else
        showRowMenu(menu, [this, path](int id) { onFileMenuResult(path, id); });
}

// Turns a path kept across a menu back into a current row number, or -1 if the entry is gone. The
// folder flag must match too, so a file never stands in for a folder of the same path.
int BounceComp::resultRowOf(const juce::String& path, bool folder) const
{
    for (size_t i = 0; i < resultRows.size(); ++i)
        if (resultRows[i].isFolder == folder && resultRows[i].path == path)
            return (int) i;
    return -1;
}

void BounceComp::onFileMenuResult(const juce::String& path, int id)
{
    auto* files = session.getCFSMgr();
    const int row = resultRowOf(path, false);
    if (files == nullptr || row < 0)
        return;
    juce::String name;
    {
        const juce::ScopedLock sl(files->getLock());
        name = resultRows[(size_t) row].node[FileEntryIds::name].toString();
    }

    if (id == 1)
    {
        const auto folder = setting("recorderWavDir");
        // A juce::File must be given an absolute path. If the setting is empty or relative, target
        // stays an empty File, and the download is queued without a question.
        const auto target =
            juce::File::isAbsolutePath(folder) ? LocalPaths::childOf(juce::File(folder), name) : juce::File();
        if (target == juce::File() || ! target.existsAsFile())
        {
            files->queueDownload(path);
            return;
        }
        juce::Component::SafePointer<BounceComp> self(this);
        OverlayDialog::showQuestion(dialogParent(), "Overwrite File",
                                    "Are you sure you want to overwrite " + quoted(name) + " locally?", "Overwrite",
                                    "Cancel",
                                    [self, path](bool overwrite) {
                                        // Both the component and the file manager are fetched anew
                                        // when the answer comes, since either may have gone while
                                        // the dialog was open.
                                        if (overwrite && self != nullptr)
                                            if (auto* f = self->session.getCFSMgr())
                                                f->queueDownload(path);
                                    },
                                    400, 160);
    }
    else if (id == 2)
    {
        startRename(row);
    }
    else if (id == 3)
    {
        // A single file is deleted at once. Folders and multiple selections ask first.
        files->deleteEntry(path);
    }
}

void BounceComp::onFolderMenuResult(const juce::String& path, int id)
{
    auto* files = session.getCFSMgr();
    const int row = resultRowOf(path, true);
    if (files == nullptr || row < 0)
        return;

    if (id == 1)
    {
        session.downloadServerFolder(path); // asks on its own when the local folder exists
    }
    else if (id == 2)
    {
        startRename(row);
    }
    else if (id == 3)
    {
        // The name is for the question only. The deletion itself goes by the path, which the
        // lambda holds as its own copy.
        juce::String name;
        {
            const juce::ScopedLock sl(files->getLock());
            name = resultRows[(size_t) row].node[FileEntryIds::name].toString();
        }
        juce::Component::SafePointer<BounceComp> self(this);
        OverlayDialog::showQuestion(dialogParent(), "Delete Folder",
                                    "Are you sure you want to delete " + quoted(name) + " and all its contents?",
                                    "Delete", "Cancel",
                                    [self, path](bool remove) {
                                        if (remove && self != nullptr)
                                            if (auto* f = self->session.getCFSMgr())
                                                f->deleteEntry(path);
                                    },
                                    400, 160);
    }
}

void BounceComp::onMultiMenuResult(const juce::StringArray& selected, int id)
{
    // Only the files that are still listed: some may have gone while the menu was open.
    juce::StringArray paths;
    for (const auto& p : selected)
        if (resultRowOf(p, false) >= 0)
            paths.add(p);
    if (paths.isEmpty())
        return;
    if (id == 1)
    {
        downloadResults(paths);
    }
    else if (id == 3)
    {
        juce::Component::SafePointer<BounceComp> self(this);
        // Counts the files still listed: if five were selected and one has gone since, the
        // question speaks of 4.
        OverlayDialog::showQuestion(dialogParent(), "Delete Files",
                                    "Are you sure you want to delete " + juce::String(paths.size()) + " files?",
                                    "Delete", "Cancel",
                                    [self, paths](bool remove) {
                                        if (remove && self != nullptr)
                                            if (auto* f = self->session.getCFSMgr())
                                                for (const auto& p : paths)
                                                    f->deleteEntry(p);
                                    },
                                    400, 160);
    }
}

void BounceComp::downloadResults(const juce::StringArray& paths)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;

    // Each file goes straight into the download folder under its own name.
    const auto folder = setting("recorderWavDir");
    juce::StringArray fresh, existing;
    for (const auto& path : paths)
    {
        // The local copy has no sub-folder: "Bounces/Set/mix.wav" is looked for as "mix.wav"
        // directly in the download folder.
        const auto name = path.fromLastOccurrenceOf("/", false, false);
        const auto target =
            juce::File::isAbsolutePath(folder) ? LocalPaths::childOf(juce::File(folder), name) : juce::File();
        (target != juce::File() && target.existsAsFile() ? existing : fresh).add(path);
    }
    // No local file would be replaced, so there is nothing to ask.
    if (existing.isEmpty())
    {
        for (const auto& p : fresh)
            files->queueDownload(p);
        return;
    }

    // One question for the whole selection: overwrite the local copies, or leave them
    // and download the others.
    const auto text = existing.size() == 1
                          ? quoted(existing[0].fromLastOccurrenceOf("/", false, false))
                                + " already exists locally. Do you want to overwrite it?"
                          : juce::String(existing.size()) + " of the " + juce::String(paths.size())
                                + " files already exist locally. Do you want to overwrite them?";
    juce::Component::SafePointer<BounceComp> self(this);
    // With five files of which two exist locally, "Overwrite" queues all 5 and "Skip" queues the 3
    // fresh ones. The lists are captured by value because this method has returned long before the
    // answer.
    OverlayDialog::showQuestion(dialogParent(), "Overwrite Files", text, "Overwrite", "Skip",
                                [self, paths, fresh](bool overwrite) {
                                    if (self == nullptr)
                                        return;
                                    if (auto* f = self->session.getCFSMgr())
                                        for (const auto& p : overwrite ? paths : fresh)
                                            f->queueDownload(p);
                                },
                                400, 160);
}

//==============================================================================
void BounceComp::startRename(int row)
{
    closeRenameEditor();
    if (row < 0 || row >= (int) resultRows.size())
        return;
    const auto& r = resultRows[(size_t) row];
    // Path and old name are stored because the commit happens later and must not depend on a row
    // number.
    renamePath = r.path;
    {
        auto* files = session.getCFSMgr();
        juce::CriticalSection noTree;
        const juce::ScopedLock sl(files != nullptr ? files->getLock() : noTree);
        renameOldName = r.node[FileEntryIds::name].toString();
    }
    // Has to come after closeRenameEditor, which sets the flag to true. Left at true,
    // commitFromEditor would ignore Return and outside clicks.
    renameClosing = false;

    auto* viewport = resultsList.getViewport();
    const int rowHeight = resultsList.getRowHeight();
    renameEditor = std::make_unique<juce::TextEditor>();
    // The editor is a child of this component, not of the list, so the offsets of list and
    // viewport are added and the scroll position taken off. Row 10 at 24 pixels a row, scrolled by
    // 100, lies 140 below the top of the viewport.
    renameEditor->setBounds(resultsList.getX() + viewport->getX() + 8,
                            resultsList.getY() + viewport->getY() + row * rowHeight - viewport->getViewPositionY(),
                            viewport->getViewWidth() - 16, rowHeight);
    renameEditor->setFont(juce::Font(14.0f));
    renameEditor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::black);
    renameEditor->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    renameEditor->setColour(juce::TextEditor::outlineColourId, juce::Colour(lightBlue));
    renameEditor->setText(renameOldName, false);
    renameEditor->onReturnKey = [this] { commitFromEditor(); };
    addAndMakeVisible(*renameEditor);
    // A component can take the focus only once it is showing, so this follows addAndMakeVisible.
    renameEditor->grabKeyboardFocus();
    renameEditor->selectAll();
    // Makes clicks on other components arrive in mouseDown too, which is how a click outside the
    // editor commits the name. closeRenameEditor removes the listener again.
    juce::Desktop::getInstance().addGlobalMouseListener(this);
}

void BounceComp::commitFromEditor()
{
    // Return and an outside click both lead here, and the editor lives on until the posted close
    // runs. The flag keeps a second event in that gap from sending the rename twice.
    if (renameEditor == nullptr || renameClosing)
        return;
    renameClosing = true;
    commitRename();

    // Never deleted from inside its own callback: a later turn closes it, unless that
    // editor has gone (or been replaced) by then.
    juce::Component::SafePointer<BounceComp> self(this);
    // This pointer is compared and never followed, so it does no harm if the editor has been
    // deleted by the time the message runs.
    auto* editor = renameEditor.get();
    juce::MessageManager::callAsync([self, editor] {
        if (self != nullptr && self->renameEditor.get() == editor)
            self->closeRenameEditor();
    });
}

void BounceComp::mouseDown(const juce::MouseEvent& e)
{
    // Clicks on this component itself arrive here as well, with or without a rename in progress,
    // hence the null check.
    if (renameEditor == nullptr || renameClosing)
        return;
    auto* clicked = e.eventComponent;
    // A text editor has child components of its own which receive the clicks, so a click on one of
    // them must count as inside.
    if (clicked == renameEditor.get() || renameEditor->isParentOf(clicked))
        return;
    commitFromEditor();
}

void BounceComp::commitRename()
{
    auto* files = session.getCFSMgr();
    if (renameEditor == nullptr || files == nullptr)
        return;
    auto text = renameEditor->getText().trim();
    // An empty or unchanged name counts as giving up: no request and no message.
    if (text.isEmpty() || text == renameOldName)
        return;
    if (text.containsAnyOf("/\\"))
    {
        // A separator would make the one name a path on the server and in the tree.
        log("bounce, rename refused, a name with a separator: " + text);
        showCheckFailure("A name cannot hold / or \\");
        return;
    }
    if (text == "." || text == "..")
    {
        // The server refuses them: they name a folder and its parent, not an entry.
        log("bounce, rename refused, a dot name: " + text);
        showCheckFailure("A name cannot be . or ..");
        return;
    }
    if (renameOldName.containsChar('.'))
    {
        // Keeps the file type when the user leaves it out: renaming "mix.wav" to "final" gives
        // "final.wav", while "final.WAV" stays as typed because the comparison ignores case.
        const auto extension = renameOldName.fromLastOccurrenceOf(".", true, false);
        if (extension.isNotEmpty() && ! text.endsWithIgnoreCase(extension))
            text += extension;
    }
    files->renameEntry(renamePath, text);
}

// May be called with no editor open: removing an absent listener and resetting an empty pointer do
// nothing. It never commits, so callers that want the name kept must go through commitFromEditor.
void BounceComp::closeRenameEditor()
{
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    renameClosing = true;
    renameEditor.reset();
}
