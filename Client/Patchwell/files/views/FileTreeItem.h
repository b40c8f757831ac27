#pragma once
// One row of the server file tree: an entry (folder or file) of the file manager's
// live tree. It paints the entry (icon, name, transfer progress, selection), builds
// its children's rows in the browser's order when it opens, offers the right-click
// menu of a row or of a selection of files, describes what is dragged away from it,
// takes a dragged file on a folder row, and asks before a move overwrites a file and
// before a folder is deleted. Every effect is a call of the panel's FileTreeCallbacks.
//
// Message thread only. The rows read their nodes only while they hold the file
// manager's lock (through their tree view), because the "Session" thread changes
// the same nodes in place under it.
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

struct FileTreeCallbacks
{
    using String = juce::String;

    std::function<void(const String& source, const String& targetFolder)> onMove;
    std::function<void(const String& path)> onDelete;
    std::function<void(const String& path, const String& newName)> onRename;
    std::function<void(juce::TreeViewItem* row)> onStartRename;
    std::function<void(const juce::StringArray& localFiles, const String& targetFolder)> onUploadFiles;
    std::function<void(const String& parentPath, const String& name)> onCreateFolder;
    std::function<void(const String& path)> onDownloadFile;
    std::function<void(const String& path)> onDownloadFolder;
    std::function<bool(const String& path)> canDownloadFolder;
    std::function<void(const String& path, bool altDown)> onFileDoubleClicked;
    std::function<void(const String& path)> onDuplicate;
    std::function<bool(const String& path)> isInUse;
    std::function<void(const String& folderPath)> onUploadInto;
    std::function<void(const String& path)> onCancelUpload;
    std::function<void(const std::vector<String>& paths)> onDeleteFiles;
    std::function<void(const std::vector<String>& paths)> onDownloadFiles;
    std::function<juce::Component*()> getDialogParent;
};

class FileTreeItem : public juce::TreeViewItem
{
public:
    // Menu item ids.
    enum MenuId
    {
        renameId = 1,
        deleteId = 2,
        newFolderId = 3,
        downloadFileId = 4,
        newFileSetId = 5,
        duplicateId = 6,
        uploadId = 7,
        cancelId = 8,
        downloadFolderId = 9,
        downloadFilesId = 11,
        deleteFilesId = 12
    };

    struct MenuChoice
    {
        int id = 0;
        juce::String text;
        bool enabled = true;
    };

    FileTreeItem(juce::ValueTree node, FileTreeCallbacks* callbacks);

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    void itemOpennessChanged(bool isNowOpen) override;
    void paintItem(juce::Graphics& g, int width, int height) override;
    void paintOpenCloseButton(juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour backgroundColour,
                              bool isMouseOver) override;
    void itemClicked(const juce::MouseEvent& e) override;
    void itemDoubleClicked(const juce::MouseEvent& e) override;
    juce::var getDragSourceDescription() override;
    bool isInterestedInDragSource(const juce::DragAndDropTarget::SourceDetails& details) override;
    void itemDropped(const juce::DragAndDropTarget::SourceDetails& details, int insertIndex) override;

    // The entry's server path: the names from the root's child down, joined by "/".
    juce::String getPath() const;
    // The row of the tree view that shows the entry at this path, when it is of this
    // kind (folder or file); null when there is none.
    static FileTreeItem* findRow(juce::TreeView& view, const juce::String& path, bool folder);
    // Deletes the child rows and makes one per child node, sorted.
    void buildChildren();
    // The menu this row offers now; for several selected files, paths gets their list.
    std::vector<MenuChoice> menuChoices(std::vector<juce::String>& paths);
    void handleMenuResult(int id, const std::vector<juce::String>& paths = {});
    bool isDraggable(const juce::ValueTree& n, const juce::String& path) const;
    static void collectDragPaths(FileTreeItem& row, std::vector<juce::String>& paths);

    // A folder row (a "dir" node, or the root); any other node counts as a file.
    bool isFolder() const;
    static bool isBusyState(const juce::String& state);
    // Whether a sorts before b among the children of a folder named parentName.
    static bool sortsBefore(const juce::ValueTree& a, const juce::ValueTree& b, const juce::String& parentName);
    // The first free name of the given kind among the node's children.
    static juce::String freeName(const juce::ValueTree& folder, bool fileSet);

    // How the rows show their menu: asynchronously with these options, the chosen id
    // (0 when dismissed) to the callback. Tests replace it to answer a menu.
    using MenuShower = std::function<void(juce::PopupMenu&, const juce::PopupMenu::Options&,
                                          std::function<void(int)>)>;
    static MenuShower& menuShower();

    juce::ValueTree node;
    FileTreeCallbacks* callbacks;

private:
    juce::CriticalSection* treeLock() const;
    juce::Component* dialogParent() const;
    bool inUse(const juce::String& path) const;
    void showMenu();

    JUCE_DECLARE_NON_COPYABLE(FileTreeItem)
};
