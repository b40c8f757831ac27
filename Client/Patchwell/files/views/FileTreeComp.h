#pragma once
// The server file tree panel: one FileTreeItem row per entry of the file manager's
// live tree. It rebuilds the rows when the tree changes, keeping which folders are
// open, what is selected and the scroll position (also across runs, through a text its
// owner stores), takes audio files and folders dragged in from the desktop for upload,
// and edits a row's name in place. It sends nothing itself: every action ends in one
// of the callbacks its owner installs.
//
// Threads: everything runs on the message thread except the tree listener, which the
// thread that changes the live tree calls (inside the file manager's lock); it only
// raises the two flags its owner reads on its timer.
#include "FileTreeItem.h"

#include <atomic>
#include <memory>

class FileTreeComp : public juce::Component, public juce::ValueTree::Listener
{
public:
    class FileTreeView : public juce::TreeView
    {
    public:
        FileTreeView() : juce::TreeView(juce::String()) {}

        bool isInterestedInFileDrag(const juce::StringArray& files) override;
        void fileDragEnter(const juce::StringArray& files, int x, int y) override;
        void fileDragMove(const juce::StringArray& files, int x, int y) override;
        void fileDragExit(const juce::StringArray& files) override;
        void filesDropped(const juce::StringArray& files, int x, int y) override;
        void paintOverChildren(juce::Graphics& g) override;

        std::function<bool(const juce::StringArray&)> acceptsFiles;
        std::function<void(const juce::StringArray&, int x, int y)> onFilesDropped;
        juce::Rectangle<int> dropHighlight;
        // The file manager's lock, held while the rows read the live nodes.
        juce::CriticalSection* treeLock = nullptr;
    };

    // treeLock: the lock of the live tree's owner (CFSMgr::getLock()).
    explicit FileTreeComp(juce::CriticalSection* treeLock = nullptr);
    ~FileTreeComp() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Takes a new root (the owner's tick, when the manager's root differs): listens to
    // it instead of the old one and asks for a rebuild. An invalid tree removes the rows
    // at the next rebuild.
    void setTree(const juce::ValueTree& root);
    // Rebuilds the rows, keeping openness, selection and scroll position.
    void refreshTree();
    // The node of the first selected row in tree order, or an invalid tree.
    juce::ValueTree getSelectedEntry();

    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeParentChanged(juce::ValueTree&) override {}
    void valueTreeRedirected(juce::ValueTree&) override {}

    // The in-place rename.
    void startRename(juce::TreeViewItem* row);
    void commitRename();
    void closeRenameEditor();
    void mouseDown(const juce::MouseEvent& e) override;

    // Local paths worth uploading: existing folders and ".wav", ".aif", ".aiff" files.
    static bool isUploadable(const juce::String& path);

    FileTreeCallbacks callbacks;
    std::function<juce::String()> getSavedOpenness;
    std::function<void(const juce::String&)> saveOpenness;
    FileTreeView view;
    juce::ValueTree tree;
    std::unique_ptr<FileTreeItem> rootItem;
    std::unique_ptr<juce::TextEditor> renameEditor;
    juce::String renamePath;
    juce::String renameOldName;
    std::atomic<bool> needsRebuild { false };
    std::atomic<bool> needsRepaint { false };
    bool renameClosing = false;
    bool renamingFile = false;

private:
    void filesDroppedOnView(const juce::StringArray& files, int x, int y);
    void commitAction();
    juce::CriticalSection& lock();

    juce::CriticalSection ownLock; // when no owner lock is given

    JUCE_DECLARE_WEAK_REFERENCEABLE(FileTreeComp)
    JUCE_DECLARE_NON_COPYABLE(FileTreeComp)
};
