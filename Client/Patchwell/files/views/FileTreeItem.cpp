/*
 * Each row stands for one node of the live tree; it makes its child rows when opened, in
 * sortsBefore order, and deletes them when closed. Nodes belong to a tree that another thread may
 * change, so names, states and parents are read under treeLock(). A right click goes from showMenu
 * through menuChoices to an asynchronous answer, which findRow matches to a current row before
 * handleMenuResult calls the owner's callback. Drags leave as one path string for a single file or
 * as a list of paths, and a drop on a folder row takes the string form only.
 */
#include "FileTreeItem.h"

#include "FileTreeComp.h"
#include "OverlayDialog.h"
#include "PathConstants.h"

#include <algorithm>
#include <limits>

namespace
{
const juce::Identifier nameId("name");
const juce::Identifier stateId("state");
const juce::Identifier progressId("progress");
const juce::Identifier createdAtId("created_at");
const juce::Identifier dirType("dir");

juce::String nameOf(const juce::ValueTree& n)
{
    return n.getProperty(nameId).toString();
}

juce::String stateOf(const juce::ValueTree& n)
{
    return n.getProperty(stateId).toString();
}

// "created_at" as a 64-bit integer; a missing or zero value counts as the largest.
juce::int64 creationKey(const juce::ValueTree& n)
{
    // Reading through text accepts a number as well as a string of digits; a missing property
    // becomes empty text and therefore 0.
    const auto v = n.getProperty(createdAtId).toString().getLargeIntValue();
    return v == 0 ? std::numeric_limits<juce::int64>::max() : v;
}

bool isDir(const juce::ValueTree& n)
{
    // The top node may have another type, so callers that mean "can hold entries" also test for a
    // missing parent.
    return n.hasType(dirType);
}

// The text before the last "/", or the empty path (the root).
juce::String folderPart(const juce::String& path)
{
    // "A/B/c.wav" gives "A/B", and "c.wav" gives the empty path.
    return path.containsChar('/') ? path.upToLastOccurrenceOf("/", false, false) : juce::String();
}

juce::String childPath(const juce::String& folder, const juce::String& name)
{
    // The root is the empty path, so its children get no leading slash, just as getPath() builds
    // them.
    return folder.isEmpty() ? name : folder + "/" + name;
}

// Used when a row is not (yet) in a file tree panel.
juce::CriticalSection& looseRowLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

FileTreeItem::MenuShower& FileTreeItem::menuShower()
{
    // The default shower returns at once and calls done later, so nothing given to done may rely
    // on showMenu's locals or on the row. Handing out a reference lets the shower be replaced.
    static MenuShower shower = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                  std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); };
    return shower;
}

// The callbacks pointer is not owned and is passed on to every child row, so it must outlive the
// whole row tree. It may be null.
FileTreeItem::FileTreeItem(juce::ValueTree n, FileTreeCallbacks* cb) : node(std::move(n)), callbacks(cb) {}

juce::CriticalSection* FileTreeItem::treeLock() const
{
    // A row outside a view has no owner view; the cast then yields null and the shared fallback
    // lock is used.
    if (auto* view = dynamic_cast<FileTreeComp::FileTreeView*>(getOwnerView()))
        if (view->treeLock != nullptr)
            return view->treeLock;
    return &looseRowLock();
}

bool FileTreeItem::isFolder() const
{
    const juce::ScopedLock sl(*treeLock());
    // The top node counts as a folder whatever its type is.
    return isDir(node) || ! node.getParent().isValid();
}

bool FileTreeItem::isBusyState(const juce::String& state)
{
    // Rows in these states show progress, cannot be dragged or opened by a double click, and keep
    // a group from getting the group menu.
    return state == "uploading" || state == "downloading" || state == "bouncing";
}

bool FileTreeItem::mightContainSubItems()
{
    // An empty folder answers true as well, since child nodes are not looked at.
    return isFolder();
}

juce::String FileTreeItem::getUniqueName() const
{
    const juce::ScopedLock sl(*treeLock());
    // The framework cannot keep the openness of a row without a name: the top folder,
    // which the server may send unnamed, is keyed by its type instead.
    const auto name = nameOf(node);
    if (name.isEmpty() && ! node.getParent().isValid())
        return node.getType().toString();
    return name;
}

juce::String FileTreeItem::getPath() const
{
    const juce::ScopedLock sl(*treeLock());
    juce::String path;
    // Climbs until it meets the node without a parent, whose name is left out: "kick.wav" becomes
    // "Drums/kick.wav" and stops below the root. The root itself gives the empty path.
    for (auto n = node; n.getParent().isValid(); n = n.getParent())
        path = path.isEmpty() ? nameOf(n) : nameOf(n) + "/" + path;
    return path;
}

void FileTreeItem::itemOpennessChanged(bool isNowOpen)
{
    // Child rows exist only while their folder is open, so code that walks rows does not see the
    // content of closed folders.
    if (isNowOpen)
        buildChildren();
    else
        clearSubItems();
}

bool FileTreeItem::sortsBefore(const juce::ValueTree& a, const juce::ValueTree& b, const juce::String& parentName)
{
    // Directly inside "Bounces" files come before folders and the newest file is first. Because a
    // missing time counts as the largest, a file without one goes to the very top.
    if (parentName == "Bounces")
    {
        if (isDir(a) != isDir(b))
            return ! isDir(a); // files first
        if (isDir(a))
            return nameOf(a).compare(nameOf(b)) < 0;
        const auto ka = creationKey(a), kb = creationKey(b);
        if (ka != kb)
            return ka > kb; // newest first
        return nameOf(a).compare(nameOf(b)) < 0;
    }
    // Elsewhere these two names go last, even after plain files: "Drums", "a.wav", "Bounces",
    // "File Sets". Names compare by case, so "Zoo" comes before "apple".
    const auto late = [](const juce::ValueTree& n) {
        const auto name = nameOf(n);
        return name == "Bounces" || name == "File Sets";
    };
    if (late(a) != late(b))
        return late(b);
    if (isDir(a) != isDir(b))
        return isDir(a);
    return nameOf(a).compare(nameOf(b)) < 0;
}

void FileTreeItem::buildChildren()
{
    clearSubItems();
    // Copying a ValueTree copies a reference to the same node, so this list is cheap and its rows
    // stay bound to the live data.
    std::vector<juce::ValueTree> children;
    juce::String parentName;
    {
        const juce::ScopedLock sl(*treeLock());
        parentName = nameOf(node);
        for (int i = 0; i < node.getNumChildren(); ++i)
            children.push_back(node.getChild(i));
        // The comparison reads names, types and times from the nodes, so the sort stays inside the
        // lock. Entries that compare equal keep their tree order.
        std::stable_sort(children.begin(), children.end(),
                         [&](const juce::ValueTree& a, const juce::ValueTree& b) { return sortsBefore(a, b, parentName); });
    }
    // The parent row takes ownership of each new row. One that starts open builds its own children
    // as it is added to a view.
    for (auto& c : children)
        addSubItem(new FileTreeItem(c, callbacks));
}

//==============================================================================
void FileTreeItem::paintItem(juce::Graphics& g, int width, int height)
{
    juce::String name, state;
    double progress = 0.0;
    bool folder = false;
    {
        // Everything needed is copied first, so the thread that changes the tree does not wait for
        // the drawing.
        const juce::ScopedLock sl(*treeLock());
        name = nameOf(node);
        state = stateOf(node);
        progress = (double) node.getProperty(progressId, 0.0);
        folder = isDir(node) || ! node.getParent().isValid();
    }
    const bool busy = isBusyState(state);
    const float w = (float) width, h = (float) height;
    // Icon size and top margin follow the row height: 24 pixels give an icon of 15.6 with 4.2
    // above it.
    const float s = h * 0.65f, t = (h - s) / 2.0f;

    if (isSelected())
    {
        g.setColour(juce::Colour(0xFFADD8E6).withAlpha((juce::uint8) 0x4C));
        g.fillRect(0, 0, width, height);
    }
    if (busy)
    {
        g.setColour(juce::Colour(0x8C5EAFFF));
        // Progress is a fraction: 0.25 fills 50 pixels of a 200 pixel row. Values outside 0 to 1
        // are clamped, and a missing one fills nothing.
        g.fillRect(0, 0, (int) (w * (float) juce::jlimit(0.0, 1.0, progress)), height);
    }

    if (folder)
    {
        g.setColour(juce::Colour(0xFFADD8E6).withAlpha((juce::uint8) 0xCC));
        g.fillRoundedRectangle(4.0f, t + 0.22f * s, s, s - 0.22f * s, 1.5f);
        // The tab is 2 pixels taller than the space above the body, so the two shapes overlap and
        // leave no gap between their rounded corners.
        g.fillRoundedRectangle(4.0f, t, 0.45f * s, 0.22f * s + 2.0f, 1.5f);
    }
    else
    {
        // The page outline leaves out a corner of this size, and the triangle drawn over it looks
        // like the fold.
        const float c = 0.28f * s;
        juce::Path page;
        page.startNewSubPath(4.0f, t);
        page.lineTo(4.0f + s - c, t);
        page.lineTo(4.0f + s, t + c);
        page.lineTo(4.0f + s, t + s);
        page.lineTo(4.0f, t + s);
        page.closeSubPath();
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0xCC));
        g.fillPath(page);
        juce::Path corner;
        corner.addTriangle(4.0f + s - c, t, 4.0f + s - c, t + c, 4.0f + s, t + c);
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x40));
        g.fillPath(corner);
    }

    g.setColour(busy ? juce::Colours::white.withAlpha((juce::uint8) 0x99) : juce::Colours::white);
    g.setFont(juce::Font(14.0f));
    // startRename uses the same offset for its editor, so change both together.
    const int x = (int) (s + 4.0f + 6.0f);
    g.drawText(name, x, 0, juce::jmax(0, width - x), height, juce::Justification::centredLeft, true);
}

void FileTreeItem::paintOpenCloseButton(juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour,
                                        bool isMouseOver)
{
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) (isMouseOver ? 0xFF : 0xB2)));
    // The side margin is 30 percent of the width, used vertically too but capped at half the
    // height so the area cannot turn negative. An area of 20 by 24 leaves 8 by 12.
    const auto r = area.reduced(juce::jmin(area.getWidth() * 0.3f, area.getWidth() / 2.0f),
                                juce::jmin(area.getWidth() * 0.3f, area.getHeight() / 2.0f));
    juce::Path p;
    // Points down when open and to the right when closed.
    if (isOpen())
        p.addTriangle(r.getX(), r.getY(), r.getRight(), r.getY(), r.getCentreX(), r.getBottom());
    else
        p.addTriangle(r.getX(), r.getY(), r.getRight(), r.getCentreY(), r.getX(), r.getBottom());
    g.fillPath(p);
}

//==============================================================================
bool FileTreeItem::inUse(const juce::String& path) const
{
    // Without the callback no path counts as in use.
    return callbacks != nullptr && callbacks->isInUse && callbacks->isInUse(path);
}

// The node and path are parameters because collectDragPaths also asks about child files that may
// have no row. The owner's in-use check runs after this method's lock is released.
bool FileTreeItem::isDraggable(const juce::ValueTree& n, const juce::String& path) const
{
    juce::String state;
    {
        const juce::ScopedLock sl(*treeLock());
        state = stateOf(n);
    }
    return ! isBusyState(state) && ! inUse(path);
}

// paths is filled only when the group menu is returned. showMenu relies on that: an empty list
// means the answer concerns this one row.
std::vector<FileTreeItem::MenuChoice> FileTreeItem::menuChoices(std::vector<juce::String>& paths)
{
    paths.clear();
    auto* view = getOwnerView();

    // Several files, when every selected row is an idle file not in use.
    if (view != nullptr && isSelected() && view->getNumSelectedItems() >= 2)
    {
        bool allFiles = true;
        for (int i = 0; i < view->getNumSelectedItems() && allFiles; ++i)
        {
            auto* row = dynamic_cast<FileTreeItem*>(view->getSelectedItem(i));
            if (row == nullptr)
            {
                allFiles = false;
                break;
            }
            // getPath() takes the same re-entrant lock again; holding it here keeps path, type and
            // state from one moment.
            const juce::ScopedLock sl(*treeLock());
            const auto path = row->getPath();
            allFiles = ! isDir(row->node) && row->node.getParent().isValid() && ! isBusyState(stateOf(row->node))
                       && ! inUse(path);
            if (allFiles)
                paths.push_back(path);
        }
        if (allFiles)
        {
            const auto count = juce::String((int) paths.size());
            return { { downloadFilesId, "Download " + count + " files", true },
                     { deleteFilesId, "Delete " + count + " files", true } };
        }
        // Rows before the one that failed the test have already added their paths, and leaving
        // them would make the single-row menu look like a group.
        paths.clear();
    }

    juce::String name, state;
    bool hasParent = false, dir = false;
    {
        const juce::ScopedLock sl(*treeLock());
        name = nameOf(node);
        state = stateOf(node);
        hasParent = node.getParent().isValid();
        dir = isDir(node);
    }
    const auto path = getPath();
    const bool used = inUse(path);

    // The two special names are tested before state and type, so these entries offer neither
    // rename nor delete.
    if (name == "Bounces")
        return { { newFolderId, "New Folder", true } };
    if (name == "File Sets")
        return { { newFileSetId, "Create New File Set", true } };
    // An upload can only be cancelled. The other two busy states give no choices, and showMenu
    // then opens nothing.
    if (state == "uploading")
        return { { cancelId, "Cancel", true } };
    if (state == "downloading" || state == "bouncing")
        return {};
    // The top folder can be filled but not renamed, deleted or downloaded.
    if (! hasParent)
        return { { newFolderId, "New Folder", true }, { uploadId, "Upload", true } };
    if (dir)
    {
        // When the callback is missing or says no, the entry stays visible but disabled.
        const bool canDownload = callbacks != nullptr && callbacks->canDownloadFolder && callbacks->canDownloadFolder(path);
        return { { newFolderId, "New Folder", true },
                 { uploadId, "Upload", true },
                 { downloadFolderId, "Download", canDownload },
                 { renameId, "Rename", ! used },
                 { deleteId, "Delete", ! used } };
    }
    return { { downloadFileId, "Download", true },
             { duplicateId, "Duplicate", true },
             { renameId, "Rename", ! used },
             { deleteId, "Delete", ! used } };
}

void FileTreeItem::itemClicked(const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showMenu();
}

void FileTreeItem::showMenu()
{
    std::vector<juce::String> paths;
    const auto choices = menuChoices(paths);
    if (choices.empty())
        return;
    juce::PopupMenu menu;
    for (const auto& c : choices)
        menu.addItem(c.id, c.text, c.enabled, false);

    // The rows may be rebuilt while the menu is open (every added or renamed entry does
    // it), and a new row can take the place of this one: the answer goes to the entry
    // the menu was opened for, found again by its path and kind, and to the selected
    // files that are still there.
    juce::WeakReference<juce::Component> view(getOwnerView());
    const auto path = getPath();
    const bool folder = isFolder();
    menuShower()(menu, juce::PopupMenu::Options().withMousePosition().withParentComponent(findParentEditor(getOwnerView())),
                 [view, path, folder, paths](int id) {
                     auto* tree = dynamic_cast<juce::TreeView*>(view.get());
                     // An id of 0 means the menu was dismissed without a choice. The view is held
                     // weakly because it can be deleted while the menu is open.
                     if (id == 0 || tree == nullptr)
                         return;
                     if (paths.empty())
                     {
                         if (auto* row = findRow(*tree, path, folder))
                             row->handleMenuResult(id);
                         return;
                     }
                     // Entries that vanished in the meantime are dropped and the rest go ahead.
                     // The root row can carry out the action because the group ids use only the
                     // list, not the row's own path.
                     std::vector<juce::String> still;
                     for (const auto& p : paths)
                         if (findRow(*tree, p, false) != nullptr)
                             still.push_back(p);
                     auto* root = dynamic_cast<FileTreeItem*>(tree->getRootItem());
                     if (! still.empty() && root != nullptr)
                         root->handleMenuResult(id, still);
                 });
}

// Walks down from the root one name at a time: "Drums/kick.wav" looks for "Drums" among the root's
// rows, then "kick.wav" among that row's. The empty path gives the root. Only existing rows are
// searched, so an entry in a closed folder is not found.
FileTreeItem* FileTreeItem::findRow(juce::TreeView& view, const juce::String& path, bool folder)
{
    auto* row = dynamic_cast<FileTreeItem*>(view.getRootItem());
    if (row != nullptr && path.isNotEmpty())
    {
        for (const auto& name : juce::StringArray::fromTokens(path, "/", ""))
        {
            FileTreeItem* next = nullptr;
            {
                const juce::ScopedLock sl(*row->treeLock());
                for (int i = 0; i < row->getNumSubItems() && next == nullptr; ++i)
                    if (auto* child = dynamic_cast<FileTreeItem*>(row->getSubItem(i));
                        child != nullptr && nameOf(child->node) == name)
                        next = child;
            }
            row = next;
            if (row == nullptr)
                return nullptr;
        }
    }
    // An entry replaced by one of the same name but the other kind does not match, so a choice
    // made for a file cannot reach a folder.
    return row != nullptr && row->isFolder() == folder ? row : nullptr;
}

// The caller must hold the tree lock while this reads the children. It returns the first gap: with
// "File Set 1" and "File Set 3" present the result is "File Set 2". Folders start without a
// number, so the second one is "New Folder 2".
juce::String FileTreeItem::freeName(const juce::ValueTree& folder, bool fileSet)
{
    const auto taken = [&](const juce::String& candidate) {
        for (int i = 0; i < folder.getNumChildren(); ++i)
            if (nameOf(folder.getChild(i)) == candidate)
                return true;
        return false;
    };
    if (fileSet)
    {
        for (int n = 1;; ++n)
            if (! taken("File Set " + juce::String(n)))
                return "File Set " + juce::String(n);
    }
    if (! taken("New Folder"))
        return "New Folder";
    for (int n = 2;; ++n)
        if (! taken("New Folder " + juce::String(n)))
            return "New Folder " + juce::String(n);
}

juce::Component* FileTreeItem::dialogParent() const
{
    // The view serves as parent when the owner names no other component.
    if (callbacks != nullptr && callbacks->getDialogParent)
        if (auto* parent = callbacks->getDialogParent())
            return parent;
    return getOwnerView();
}

// Only the two group ids read paths; the others act on this row's own path.
void FileTreeItem::handleMenuResult(int id, const std::vector<juce::String>& paths)
{
    if (callbacks == nullptr)
        return;
    auto& cb = *callbacks;
    const auto path = getPath();
    switch (id)
    {
        case renameId:
            if (cb.onStartRename)
                cb.onStartRename(this);
            break;
        case deleteId:
        {
            if (! cb.onDelete)
                break;
            // A file is deleted without a question; a folder asks first because its contents go
            // with it.
            if (! isFolder())
            {
                cb.onDelete(path);
                break;
            }
            juce::String name;
            {
                const juce::ScopedLock sl(*treeLock());
                name = nameOf(node);
            }
            if (name.isEmpty())
                name = path.containsChar('/') ? path.fromLastOccurrenceOf("/", false, false) : path;
            // The answer comes later, when this row may have been rebuilt, so the dialog gets
            // copies of the callback and the path instead of the row.
            auto onDelete = cb.onDelete;
            OverlayDialog::showQuestion(
                dialogParent(), "Delete Folder", "Are you sure you want to delete \"" + name + "\" and all its contents?",
                "Delete", "Cancel", [onDelete, path](bool yes) {
                    if (yes)
                        onDelete(path);
                },
                400, 160);
            break;
        }
        case newFolderId:
        // Both ids create a folder inside this one and differ only in the name freeName picks. The
        // lock is released before the callback runs.
        case newFileSetId:
            if (cb.onCreateFolder)
            {
                juce::String name;
                {
                    const juce::ScopedLock sl(*treeLock());
                    name = freeName(node, id == newFileSetId);
                }
                cb.onCreateFolder(path, name);
            }
            break;
        case downloadFileId:
            if (cb.onDownloadFile)
                cb.onDownloadFile(path);
            break;
        case duplicateId:
            if (cb.onDuplicate)
                cb.onDuplicate(path);
            break;
        case uploadId:
            if (cb.onUploadInto)
                cb.onUploadInto(path);
            break;
        case cancelId:
            if (cb.onCancelUpload)
                cb.onCancelUpload(path);
            break;
        case downloadFolderId:
            if (cb.onDownloadFolder)
                cb.onDownloadFolder(path);
            break;
        case downloadFilesId:
            if (cb.onDownloadFiles)
                cb.onDownloadFiles(paths);
            break;
        case deleteFilesId:
            if (cb.onDeleteFiles)
                cb.onDeleteFiles(paths);
            break;
        default:
            break;
    }
}

void FileTreeItem::itemDoubleClicked(const juce::MouseEvent& e)
{
    // A double click on a folder does nothing. Files that are uploading, downloading or bouncing
    // are ignored further down.
    if (isFolder() || callbacks == nullptr || ! callbacks->onFileDoubleClicked)
        return;
    juce::String state;
    {
        const juce::ScopedLock sl(*treeLock());
        state = stateOf(node);
    }
    if (! isBusyState(state))
        callbacks->onFileDoubleClicked(getPath(), e.mods.isAltDown());
}

//==============================================================================
void FileTreeItem::collectDragPaths(FileTreeItem& row, std::vector<juce::String>& paths)
{
    // A file adds itself. A folder adds the files directly inside it but not those in its
    // subfolders, so the list holds file paths only.
    const auto path = row.getPath();
    if (! row.isFolder())
    {
        if (row.isDraggable(row.node, path) && std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
        return;
    }
    // A folder's files are collected apart so that sorting them leaves the order of paths from
    // earlier rows alone.
    std::vector<juce::String> taken;
    std::vector<std::pair<juce::ValueTree, juce::String>> files;
    {
        const juce::ScopedLock sl(*row.treeLock());
        for (int i = 0; i < row.node.getNumChildren(); ++i)
        {
            const auto c = row.node.getChild(i);
            if (! isDir(c))
                files.emplace_back(c, childPath(path, nameOf(c)));
        }
    }
    // A file may be reached twice: with "Drums" and "Drums/kick.wav" both selected,
    // "Drums/kick.wav" is listed once.
    for (const auto& [c, p] : files)
        if (row.isDraggable(c, p) && std::find(paths.begin(), paths.end(), p) == paths.end()
            && std::find(taken.begin(), taken.end(), p) == taken.end())
            taken.push_back(p);
    std::sort(taken.begin(), taken.end(), [](const juce::String& a, const juce::String& b) { return a.compare(b) < 0; });
    paths.insert(paths.end(), taken.begin(), taken.end());
}

juce::var FileTreeItem::getDragSourceDescription()
{
    std::vector<juce::String> paths;
    auto* view = getOwnerView();
    const auto asList = [&]() -> juce::var {
        // A void result tells the tree view not to start a drag, for instance when all the files
        // are busy or in use.
        if (paths.empty())
            return {};
        juce::Array<juce::var> list;
        for (const auto& p : paths)
            list.add(p);
        return juce::var(list);
    };
    // Dragging a row outside the selection moves that row alone and leaves the selected ones out.
    if (view != nullptr && isSelected() && view->getNumSelectedItems() > 1)
    {
        for (int i = 0; i < view->getNumSelectedItems(); ++i)
            if (auto* row = dynamic_cast<FileTreeItem*>(view->getSelectedItem(i)))
                collectDragPaths(*row, paths);
        return asList();
    }
    if (isFolder())
    {
        // A folder travels as a list of its files, even if there is just one, and never as its own
        // path.
        collectDragPaths(*this, paths);
        return asList();
    }
    const auto path = getPath();
    return isDraggable(node, path) ? juce::var(path) : juce::var();
}

bool FileTreeItem::isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails& details)
{
    // Lists from group and folder drags are not strings, so they are refused here.
    if (! isFolder() || ! details.description.isString())
        return false;
    const auto source = details.description.toString();
    // Tree paths contain no "://", so text in URI form from another drag source is turned away.
    if (source.isEmpty() || source.contains("://"))
        return false;
    // "Drums/kick.wav" is refused by "Drums" but accepted by the root, whose path is empty. The
    // added slash keeps the last test to whole names: "A" cannot go into "A/B", but it can go into
    // "AB".
    const auto target = getPath();
    // Not into the folder that holds it already, and a folder never into itself or
    // below itself.
    return folderPart(source) != target && target != source && ! target.startsWith(source + "/");
}

void FileTreeItem::itemDropped(const juce::DragAndDropTarget::SourceDetails& details, int)
{
    if (callbacks == nullptr || ! callbacks->onMove || ! isInterestedInDragSource(details))
        return;
    const auto source = details.description.toString();
    const auto target = getPath();
    auto fileName = source.fromLastOccurrenceOf("/", false, false);
    if (! source.containsChar('/') || fileName.isEmpty())
        fileName = source;

    // Looks for a direct child with exactly the same name, be it a file or a folder. Without one
    // the move starts at once; otherwise the user is asked first.
    bool clash = false;
    {
        const juce::ScopedLock sl(*treeLock());
        for (int i = 0; i < node.getNumChildren() && ! clash; ++i)
            clash = nameOf(node.getChild(i)) == fileName;
    }
    // Copied because the row may be gone by the time the question is answered. The callback
    // receives the target folder, not the full new path.
    auto onMove = callbacks->onMove;
    if (! clash)
    {
        onMove(source, target);
        return;
    }
    OverlayDialog::showQuestion(
        dialogParent(), "Overwrite File", "Do you want to overwrite \"" + fileName + "\"?", "Overwrite", "Cancel",
        [onMove, source, target](bool yes) {
            if (yes)
                onMove(source, target);
        },
        400, 160);
}
