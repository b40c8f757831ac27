#pragma once
// Helpers of the files components' tests: mouse events made by hand, the rows of a
// file tree by path, and the question a window shows.
#include "FileTreeItem.h"
#include "OverlayDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace viewtest
{
inline juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<int> at, juce::ModifierKeys mods = {},
                                   juce::Point<int> downAt = {}, int clicks = 1)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent(source, at.toFloat(), mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                            &target, &target, juce::Time::getCurrentTime(), downAt.toFloat(), juce::Time::getCurrentTime(),
                            clicks, false);
}

inline juce::MouseEvent doubleClick(juce::Component& target, juce::ModifierKeys mods = {})
{
    return mouseEvent(target, {}, mods, {}, 2);
}

// The row of a server path in a file tree, or null.
inline FileTreeItem* findRow(juce::TreeView& view, const juce::String& path)
{
    std::function<FileTreeItem*(juce::TreeViewItem*)> find = [&](juce::TreeViewItem* item) -> FileTreeItem* {
        auto* r = dynamic_cast<FileTreeItem*>(item);
        if (r != nullptr && r->getPath() == path)
            return r;
        for (int i = 0; item != nullptr && i < item->getNumSubItems(); ++i)
            if (auto* f = find(item->getSubItem(i)))
                return f;
        return nullptr;
    };
    return find(view.getRootItem());
}

// The unanswered question shown over a window, if any.
inline OverlayDialog* findDialog(juce::Component& window)
{
    for (auto* c : window.getChildren())
        if (auto* d = dynamic_cast<OverlayDialog*>(c); d != nullptr && ! d->isAnswered())
            return d;
    return nullptr;
}
} // namespace viewtest
