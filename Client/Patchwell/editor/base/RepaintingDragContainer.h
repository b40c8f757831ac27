#pragma once
// A drag-and-drop container that repaints, as a drag ends, what its drag image covered.
// A drag image that is a window of its own (the file tree's and the lists' drags, and the
// copy of it that fades out after the drop) leaves, on X11 without a compositor, its
// pixels on the window underneath until something else paints there. When a drag ends,
// the container's window repaints the area of every such window (temporary, ignoring
// clicks) then on the desktop, and again wherever one of them moves, hides or goes.
// Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class RepaintingDragContainer : public juce::DragAndDropContainer
{
public:
    RepaintingDragContainer();
    ~RepaintingDragContainer() override;

protected:
    void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails& details) override;

private:
    class Watcher;
    std::unique_ptr<Watcher> watcher;
};
