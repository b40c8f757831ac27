/*
 * Shows a live ValueTree as rows and turns drops, renames and openness changes into callbacks. The
 * listener methods only raise needsRebuild or needsRepaint; refreshTree later replaces the root
 * row and puts the openness back. Whatever walks or swaps the live tree here holds lock(). A
 * rename runs from startRename through commitAction, on Return or on a click elsewhere, to
 * commitRename, and closeRenameEditor follows one message later. Desktop drops pass from the inner
 * view through its two hooks to filesDroppedOnView, which picks the target folder.
 */
#include "FileTreeComp.h"

#include "MessageUtils.h"

namespace
{
const juce::Identifier nameId("name");
const juce::Identifier createdAtId("created_at");
}

//==============================================================================
bool FileTreeComp::FileTreeView::isInterestedInFileDrag(const juce::StringArray& files)
{
    // With no hook installed every drag is refused.
    return acceptsFiles && acceptsFiles(files);
}

void FileTreeComp::FileTreeView::fileDragEnter(const juce::StringArray& files, int x, int y)
{
    fileDragMove(files, x, y);
}

void FileTreeComp::FileTreeView::fileDragMove(const juce::StringArray&, int, int y)
{
    auto* item = getItemAt(y);
    // The position is relative to the view, the space paintOverChildren draws in. Below the last
    // row the rectangle is empty, which removes the highlight.
    dropHighlight = item != nullptr ? item->getItemPosition(true) : juce::Rectangle<int>();
    repaint();
}

void FileTreeComp::FileTreeView::fileDragExit(const juce::StringArray&)
{
    dropHighlight = {};
    repaint();
}

void FileTreeComp::FileTreeView::filesDropped(const juce::StringArray& files, int x, int y)
{
    // A drop is not followed by fileDragExit, so the highlight has to be cleared here as well.
    dropHighlight = {};
    repaint();
    if (onFilesDropped)
        onFilesDropped(files, x, y);
}

void FileTreeComp::FileTreeView::paintOverChildren(juce::Graphics& g)
{
    juce::TreeView::paintOverChildren(g);
    if (dropHighlight.getWidth() <= 0 || dropHighlight.getHeight() <= 0)
        return;
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x26));
    g.fillRect(dropHighlight);
    g.setColour(juce::Colours::white);
    // The fill covers the row only, but the line spans the whole view: a row from y 40 to 64 gets
    // its line at y 63.
    g.fillRect(0, dropHighlight.getBottom() - 1, getWidth(), 1);
}

//==============================================================================
FileTreeComp::FileTreeComp(juce::CriticalSection* treeLock)
{
    // Falling back to the panel's own lock leaves lock() and the rows with a lock to take in
    // either case.
    view.treeLock = treeLock != nullptr ? treeLock : &ownLock;
    // Rows that a restored state does not mention start open.
    view.setDefaultOpenness(true);
    view.setColour(juce::TreeView::backgroundColourId, juce::Colours::transparentBlack);
    view.setColour(juce::TreeView::linesColourId, juce::Colour(0xFF808080).withAlpha((juce::uint8) 0x4C));
    view.setRootItemVisible(true);
    view.setMultiSelectEnabled(true);
    addAndMakeVisible(view);

    // One suitable entry is enough to accept the drag; filesDroppedOnView sorts out the rest.
    // Dragging "a.wav" with "b.txt" is accepted and passes on "a.wav" alone.
    view.acceptsFiles = [](const juce::StringArray& files) {
        for (const auto& f : files)
            if (isUploadable(f))
                return true;
        return false;
    };
    view.onFilesDropped = [this](const juce::StringArray& files, int x, int y) { filesDroppedOnView(files, x, y); };
    callbacks.onStartRename = [this](juce::TreeViewItem* row) { startRename(row); };
}

// The order matters: openness is read while the rows still exist, the view lets go of the root row
// before that row is freed, and the listener is removed under the lock so that no change is being
// reported meanwhile.
FileTreeComp::~FileTreeComp()
{
    if (saveOpenness && rootItem != nullptr)
    {
        const juce::ScopedLock sl(lock());
        if (auto state = view.getOpennessState(true))
            saveOpenness(state->toString());
    }
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    view.setRootItem(nullptr);
    {
        const juce::ScopedLock sl(lock());
        if (tree.isValid())
            tree.removeListener(this);
    }
    renameEditor.reset();
    rootItem.reset();
}

// The lock is re-entrant, so rows built while refreshTree holds it can take it again.
juce::CriticalSection& FileTreeComp::lock()
{
    return *view.treeLock;
}

bool FileTreeComp::isUploadable(const juce::String& path)
{
    // juce::File expects an absolute path, so this test comes before the File is made. The
    // extension test ignores case and does not look whether the file exists.
    if (! juce::File::isAbsolutePath(path))
        return false;
    const juce::File f(path);
    return f.isDirectory() || f.hasFileExtension("wav;aif;aiff");
}

void FileTreeComp::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void FileTreeComp::resized()
{
    view.setBounds(0, 10, getWidth(), juce::jmax(0, getHeight() - 10));
}

//==============================================================================
void FileTreeComp::setTree(const juce::ValueTree& root)
{
    const juce::ScopedLock sl(lock());
    // This compares identity, not content: the same root handed in again neither registers the
    // listener twice nor causes a rebuild.
    if (root == tree)
        return;
    if (tree.isValid())
        tree.removeListener(this);
    tree = root;
    needsRebuild = true;
    if (tree.isValid())
        tree.addListener(this);
}

void FileTreeComp::refreshTree()
{
    // The editor lies over a row that is about to be deleted. Text typed so far is dropped, not
    // committed.
    closeRenameEditor();
    const juce::ScopedLock sl(lock());

    if (! tree.isValid())
    {
        view.setRootItem(nullptr);
        rootItem.reset();
        return;
    }

    std::unique_ptr<juce::XmlElement> state;
    // The first build takes the stored text; later builds take the state of the rows on screen and
    // store it too. If neither gives a state, the default openness applies.
    if (rootItem != nullptr)
    {
        state = view.getOpennessState(true);
        if (state != nullptr && saveOpenness)
            saveOpenness(state->toString());
    }
    else if (getSavedOpenness)
    {
        const auto text = getSavedOpenness();
        if (text.isNotEmpty())
            state = parseXmlFromOutside(text);
    }

    // The view keeps a bare pointer to its root row, so it must let go before the old row is
    // freed.
    view.setRootItem(nullptr);
    auto fresh = std::make_unique<FileTreeItem>(tree, &callbacks);
    rootItem.reset();
    rootItem = std::move(fresh);
    view.setRootItem(rootItem.get());

    if (state != nullptr)
        view.restoreOpennessState(*state, true);
}

juce::ValueTree FileTreeComp::getSelectedEntry()
{
    if (auto* row = dynamic_cast<FileTreeItem*>(view.getSelectedItem(0)))
        return row->node;
    return {};
}

void FileTreeComp::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property)
{
    // These two properties feed the sort order, so a change can move rows. Others, such as state
    // and progress, only alter how a row is painted.
    if (property == nameId || property == createdAtId)
        needsRebuild = true;
    else
        needsRepaint = true;
}

void FileTreeComp::valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&)
{
    needsRebuild = true;
}

void FileTreeComp::valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int)
{
    needsRebuild = true;
}

void FileTreeComp::valueTreeChildOrderChanged(juce::ValueTree&, int, int)
{
    needsRebuild = true;
}

//==============================================================================
void FileTreeComp::filesDroppedOnView(const juce::StringArray& files, int, int y)
{
    if (! callbacks.onUploadFiles)
        return;
    juce::StringArray kept;
    for (const auto& f : files)
        if (isUploadable(f))
            kept.add(f);
    if (kept.isEmpty())
        return;

    // A folder row gives its own path and a file row its parent's, so a drop on "Drums/kick.wav"
    // goes to "Drums". Empty space leaves the empty path, the root.
    juce::String target;
    if (auto* row = dynamic_cast<FileTreeItem*>(view.getItemAt(y)))
    {
        if (row->isFolder())
            target = row->getPath();
        else if (auto* parent = dynamic_cast<FileTreeItem*>(row->getParentItem()))
            target = parent->getPath();
    }
    callbacks.onUploadFiles(kept, target);
}

//==============================================================================
void FileTreeComp::startRename(juce::TreeViewItem* row)
{
    closeRenameEditor();
    auto* item = dynamic_cast<FileTreeItem*>(row);
    if (item == nullptr)
        return;

    const auto rowArea = item->getItemPosition(true);
    const int h = item->getItemHeight();
    // Must match the text position in FileTreeItem::paintItem, so that the editor covers the name
    // but not the icon: a 24 pixel row gives 15.6 + 10, cut to 25.
    const int offset = (int) ((float) h * 0.65f + 4.0f + 6.0f);
    {
        const juce::ScopedLock sl(lock());
        // Path and name are copied because the commit must not depend on the row, which a rebuild
        // can delete.
        renamePath = item->getPath();
        renameOldName = item->node.getProperty(nameId).toString();
    }
    renamingFile = ! item->isFolder();
    renameClosing = false;

    renameEditor = std::make_unique<juce::TextEditor>(juce::String(), (juce::juce_wchar) 0);
    renameEditor->setText(renameOldName, juce::dontSendNotification);
    renameEditor->selectAll();
    renameEditor->setFont(juce::Font(14.0f));
    renameEditor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::black);
    renameEditor->setColour(juce::TextEditor::textColourId, juce::Colours::white);
    renameEditor->setColour(juce::TextEditor::outlineColourId, juce::Colour(0xFFADD8E6));
    renameEditor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xFFADD8E6));
    renameEditor->onReturnKey = [this] { commitAction(); };
    renameEditor->setBounds(view.getX() + rowArea.getX() + offset, view.getY() + rowArea.getY(),
                            rowArea.getWidth() - offset, h);
    addAndMakeVisible(*renameEditor);
    renameEditor->grabKeyboardFocus();
    // A global listener, so that mouseDown also hears clicks on components outside this panel.
    juce::Desktop::getInstance().addGlobalMouseListener(this);
}

void FileTreeComp::commitAction()
{
    // Return followed by a click before the posted close has run would otherwise send the rename
    // twice.
    if (renameClosing || renameEditor == nullptr)
        return;
    renameClosing = true;
    commitRename();
    juce::WeakReference<FileTreeComp> self(this);
    // Return calls this from inside the editor, so deleting the editor must wait until that call
    // is over. The weak reference covers a panel deleted before the message arrives.
    juce::MessageManager::callAsync([self] {
        if (auto* c = self.get())
            c->closeRenameEditor();
    });
}

void FileTreeComp::mouseDown(const juce::MouseEvent& e)
{
    if (renameEditor == nullptr || renameClosing)
        return;
    auto* clicked = e.eventComponent;
    if (clicked == renameEditor.get() || renameEditor->isParentOf(clicked))
        return;
    commitAction();
}

void FileTreeComp::commitRename()
{
    if (renameEditor == nullptr)
        return;
    auto newName = renameEditor->getText().trim();
    if (newName.isEmpty() || newName == renameOldName)
        return;
    if (renamingFile)
    {
        // A file keeps its extension: for "kick.wav", typing "snare" gives "snare.wav",
        // "snare.WAV" stays as typed and "snare.aif" becomes "snare.aif.wav".
        const int dot = renameOldName.lastIndexOfChar('.');
        const auto extension = dot >= 0 ? renameOldName.substring(dot) : juce::String();
        if (extension.isNotEmpty() && ! newName.endsWithIgnoreCase(extension))
            newName += extension;
    }
    if (callbacks.onRename)
        callbacks.onRename(renamePath, newName);
}

void FileTreeComp::closeRenameEditor()
{
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    // Keeps commitAction from acting until startRename clears the flag for a new editor.
    renameClosing = true;
    renameEditor.reset();
}
