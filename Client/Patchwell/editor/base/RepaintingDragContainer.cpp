/*
 * Repaints the window beneath leftover drag-image windows when a drag ends and for as long as
 * those windows live. dragOperationEnded scans the desktop for windows of the drag-image style and
 * passes them to the Watcher, which repaints at once and then listens to each one. The Watcher
 * remembers where each image last was, because a move callback arrives when the old position can
 * no longer be read from the component. Entries leave the list when their image is deleted.
 */
#include "RepaintingDragContainer.h"

#include <algorithm>
#include <vector>

// Follows the image windows of ended drags and repaints the window under each of them.
class RepaintingDragContainer::Watcher : private juce::ComponentListener
{
public:
    ~Watcher() override
    {
        // An image may outlive the container, so the listener must come off before this object
        // goes; SafePointers of deleted images are null and are skipped.
        for (auto& w : watched)
            if (auto* c = w.image.getComponent())
                c->removeComponentListener(this);
    }

    void watch(juce::Component& image, juce::Component& window)
    {
        repaintUnder(window, image.getScreenBounds());
        // A second drag can end while an earlier image is still on the desktop. That image is
        // repainted again but keeps its single entry.
        const auto known = std::any_of(watched.begin(), watched.end(),
                                       [&](const Watched& w) { return w.image.getComponent() == &image; });
        if (known)
            return;
        image.addComponentListener(this);
        watched.push_back({ &image, &window, image.getScreenBounds() });
    }

private:
    struct Watched
    {
        juce::Component::SafePointer<juce::Component> image;
        juce::Component::SafePointer<juce::Component> window;
        juce::Rectangle<int> lastScreenBounds;
    };

    static void repaintUnder(juce::Component& window, juce::Rectangle<int> screenArea)
    {
        // A null source means screen coordinates. The margin of 2 turns a 100 x 20 image into a
        // 104 x 24 repaint.
        const auto area = window.getLocalArea(nullptr, screenArea).expanded(2);
        if (area.intersects(window.getLocalBounds()))
            window.repaint(area);
    }

    Watched* find(juce::Component& c)
    {
        const auto it = std::find_if(watched.begin(), watched.end(),
                                     [&](const Watched& w) { return w.image.getComponent() == &c; });
        return it != watched.end() ? &*it : nullptr;
    }

    void repaintLast(juce::Component& c)
    {
        if (auto* w = find(c))
            if (auto* window = w->window.getComponent())
                repaintUnder(*window, w->lastScreenBounds);
    }

    void componentMovedOrResized(juce::Component& c, bool, bool) override
    {
        // The old area must be repainted before the new bounds overwrite it.
        repaintLast(c);
        if (auto* w = find(c))
            w->lastScreenBounds = c.getScreenBounds();
    }

    void componentVisibilityChanged(juce::Component& c) override
    {
        if (!c.isVisible())
            repaintLast(c);
    }

    void componentBeingDeleted(juce::Component& c) override
    {
        // Repainting needs the entry, so it comes before the erase.
        repaintLast(c);
        c.removeComponentListener(this);
        watched.erase(std::remove_if(watched.begin(), watched.end(),
                                     [&](const Watched& w) { return w.image.getComponent() == &c
                                                                    || w.image.getComponent() == nullptr; }),
                      watched.end());
    }

    std::vector<Watched> watched;
};

RepaintingDragContainer::RepaintingDragContainer() : watcher(std::make_unique<Watcher>()) {}

RepaintingDragContainer::~RepaintingDragContainer() = default;

void RepaintingDragContainer::dragOperationEnded(const juce::DragAndDropTarget::SourceDetails&)
{
    // The drag container base is not a Component; a deriving class that is not one either gets no
    // repaint.
    auto* self = dynamic_cast<juce::Component*>(this);
    auto* window = self != nullptr ? self->getTopLevelComponent() : nullptr;
    if (window == nullptr || !window->isOnDesktop())
        return;

    constexpr int imageStyle = juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* c = desktop.getComponent(i);
        if (c == nullptr || c == window)
            continue;
        // Both style flags must be set; a window with just one of them is left alone.
        if (auto* peer = c->getPeer(); peer != nullptr && (peer->getStyleFlags() & imageStyle) == imageStyle)
            watcher->watch(*c, *window);
    }
}
