/*
 * Fits a title-bar window around the processor's editor, with sizes flowing both ways. When the
 * editor changes, its listener resizes the content component and the window follows; when the
 * window is resized, the content repositions the editor and, if it is resizable, resizes it too.
 * Bounds set through the constrainer are reduced by title bar and frame and checked by the
 * editor's own constrainer. The content reaches the processor through the window's holder, so the
 * holder is made before the content and destroyed after it.
 */
#include "PatchwellWindow.h"

namespace juce
{
//==============================================================================
void BorderedBoundsConstrainer::checkBounds(Rectangle<int>& bounds, const Rectangle<int>& previousBounds,
                                            const Rectangle<int>& limits, bool isStretchingTop,
                                            bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    // Without an editor, or with one that has no constrainer, the requested bounds pass unchanged.
    auto* wrapped = getWrappedConstrainer();
    if (wrapped == nullptr)
        return;

    const auto border = getAdditionalBorder();
    const auto requested = bounds;

    border.subtractFrom(bounds);
    wrapped->checkBounds(bounds, border.subtractedFrom(previousBounds), limits, isStretchingTop, isStretchingLeft,
                         isStretchingBottom, isStretchingRight);
    border.addTo(bounds);
    // Only the size from the wrapped check is kept, since adding the border or the check itself
    // may have moved the corner.
    bounds = bounds.withPosition(requested.getPosition());

    // When one edge is dragged, the opposite edge must stay put. Say the window spans y 100 to 500
    // and the top is dragged to 150: if the wrapped constrainer insists on a height of 380, the
    // bottom would land at 530, so the rectangle moves up to y 120.
    if (isStretchingTop && !isStretchingBottom)
        bounds = bounds.withBottomY(previousBounds.getBottom());
    if (!isStretchingTop && isStretchingBottom)
        bounds = bounds.withY(previousBounds.getY());
    if (isStretchingLeft && !isStretchingRight)
        bounds = bounds.withRightX(previousBounds.getRight());
    if (!isStretchingLeft && isStretchingRight)
        bounds = bounds.withX(previousBounds.getX());
}

//==============================================================================
ComponentBoundsConstrainer* PatchwellWindow::DecoratorConstrainer::getWrappedConstrainer() const
{
    if (contentComponent == nullptr)
        return nullptr;
    if (auto* editor = contentComponent->getEditor())
        return editor->getConstrainer();
    return nullptr;
}

BorderSize<int> PatchwellWindow::DecoratorConstrainer::getAdditionalBorder() const
{
    if (contentComponent == nullptr)
        return {};

    // The peer's native frame counts only when the platform reports one; the content border adds
    // the title bar the window draws itself.
    BorderSize<int> frame;
    if (auto* peer = owner.getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    return frame.addedTo(owner.getContentComponentBorder());
}

//==============================================================================
PatchwellWindow::MainContentComponent::MainContentComponent(PatchwellWindow& w) : owner(w)
{
    // The content owns the editor from here on, while the processor keeps only a plain pointer to
    // it.
    if (auto* processor = owner.getPluginHolder()->getProcessor())
        editor.reset(processor->createEditorIfNeeded());

    if (editor != nullptr)
    {
        editor->addComponentListener(this);
        followEditor();
        addAndMakeVisible(*editor);
    }
}

PatchwellWindow::MainContentComponent::~MainContentComponent()
{
    if (editor != nullptr)
    {
        // Order matters: stop listening so that the teardown cannot call back, let the processor
        // forget its active editor, then delete it.
        editor->removeComponentListener(this);
        if (auto* processor = owner.getPluginHolder()->getProcessor())
            processor->editorBeingDeleted(editor.get());
        editor.reset();
    }
}

void PatchwellWindow::MainContentComponent::followEditor()
{
    if (editor == nullptr)
        return;
    // setSize calls resized() synchronously. The flag tells it to leave the editor's size alone,
    // otherwise the two would keep resizing each other. The previous value returns on exit, so
    // nested calls are fine.
    const ScopedValueSetter<bool> following(followingEditor, true);
    // Measured after the editor's transform: an 800 x 600 editor scaled by 1.5 needs content of
    // 1200 x 900.
    const auto area = getLocalArea(editor.get(), editor->getLocalBounds());
    setSize(area.getWidth(), area.getHeight());
}

void PatchwellWindow::MainContentComponent::componentMovedOrResized(Component&, bool, bool)
{
    followEditor();
}

void PatchwellWindow::MainContentComponent::resized()
{
    if (editor == nullptr)
        return;

    // The editor's bounds are set before its transform applies, so the content area is mapped
    // back: at scale 2, content of 1000 x 600 becomes 500 x 300.
    const auto inEditor = getLocalBounds().toFloat().transformedBy(editor->getTransform().inverted());
    const auto topLeft = inEditor.getTopLeft().roundToInt();

    // A fixed-size editor keeps its size whatever the window went through (a scale
    // change resizes the window before it fits itself around the editor again).
    if (followingEditor || !editor->isResizable())
        editor->setTopLeftPosition(topLeft);
    else
        editor->setBoundsConstrained(inEditor.withPosition(topLeft.toFloat()).toNearestInt());
}

//==============================================================================
PatchwellWindow::PatchwellWindow(const String& title, Colour backgroundColour, PropertySet* settings,
                                 const String& preferredDefaultDeviceName,
                                 const Array<PatchwellPluginHolder::ChannelConfig>& channelConfigurations)
    : DocumentWindow(title, backgroundColour, DocumentWindow::minimiseButton | DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar(false);
    setConstrainer(&decoratorConstrainer);

    Component::addAndMakeVisible(outputDeviceButton);
    outputDeviceButton.addListener(this);
    outputDeviceButton.setTriggeredOnMouseDown(true);

    // Must precede the content, whose constructor asks the holder for the processor.
    pluginHolder = std::make_unique<PatchwellPluginHolder>(settings, preferredDefaultDeviceName, channelConfigurations);

    // The constrainer holds a non-owning pointer; setContentOwned takes ownership and sizes the
    // window to the content, which gives initialBounds its width and height.
    auto* content = new MainContentComponent(*this);
    decoratorConstrainer.setMainContentComponent(content);
    setContentOwned(content, true);

    setBoundsConstrained(initialBounds(settings, getWidth(), getHeight()));

    if (auto* processor = pluginHolder->getProcessor())
        if (auto* editor = processor->getActiveEditor())
            setResizable(editor->isResizable(), false);
}

PatchwellWindow::~PatchwellWindow()
{
    // A pending update would otherwise reach a window being torn down.
    cancelPendingUpdate();
    // The device dialog goes first: it must not outlive the editor's look-and-feel or
    // the holder's device manager.
    pluginHolder->closeAudioSettingsDialog();

    if (auto* settings = pluginHolder->getSettings())
    {
        settings->setValue(windowXKey, getX());
        settings->setValue(windowYKey, getY());
    }
    pluginHolder->stopPlaying();
    // Cleared before the content is deleted, because the constrainer would still dereference it.
    decoratorConstrainer.setMainContentComponent(nullptr);
    clearContentComponent();
    // Last, because the editor's teardown above still needs the processor.
    pluginHolder.reset();
}

PatchwellPluginHolder* PatchwellWindow::getPluginHolder()
{
    return pluginHolder.get();
}

PatchwellWindow::MainContentComponent* PatchwellWindow::getMainContent() const noexcept
{
    return dynamic_cast<MainContentComponent*>(getContentComponent());
}

Rectangle<int> PatchwellWindow::keepInside(Rectangle<int> r, Rectangle<int> u)
{
    // The inner jmax keeps the upper limit from falling below the lower one. In an area from 0 to
    // 1920, a window 800 wide at 1500 moves to 1120; one 2000 wide goes to 0.
    const int x = jlimit(u.getX(), jmax(u.getX(), u.getRight() - r.getWidth()), r.getX());
    const int y = jlimit(u.getY(), jmax(u.getY(), u.getBottom() - r.getHeight()), r.getY());
    return r.withPosition(x, y);
}

Rectangle<int> PatchwellWindow::initialBounds(PropertySet* settings, int w, int h)
{
    int x = unsetPosition, y = unsetPosition;
    if (settings != nullptr)
    {
        x = settings->getIntValue(windowXKey, unsetPosition);
        y = settings->getIntValue(windowYKey, unsetPosition);
    }

    const auto& displays = Desktop::getInstance().getDisplays();
    if (x != unsetPosition && y != unsetPosition)
    {
        const Rectangle<int> r(x, y, w, h);
        if (auto* display = displays.getDisplayForRect(r))
            return keepInside(r, display->userArea);
        return r;
    }

    if (auto* main = displays.getPrimaryDisplay())
    {
        // Centred; a window larger than the display keeps its title bar on screen.
        const auto u = main->userArea;
        return keepInside({ u.getX() + u.getWidth() / 2 - w / 2, u.getY() + u.getHeight() / 2 - h / 2, w, h }, u);
    }
    return { 0, 0, w, h };
}

void PatchwellWindow::resized()
{
    DocumentWindow::resized();
    // With a title bar 26 high the button is 22 high, and 90 pixels stay free to its right.
    const int t = isUsingNativeTitleBar() ? 0 : jmin(getTitleBarHeight(), getHeight() - 4);
    outputDeviceButton.setBounds(getWidth() - 200, 3, 110, t - 4);
}

void PatchwellWindow::buttonClicked(Button*)
{
    pluginHolder->showAudioSettingsDialog();
}

void PatchwellWindow::closeButtonPressed()
{
    pluginHolder->savePluginState();
    ModalComponentManager::getInstance()->cancelAllModalComponents();
    // Quitting only asks the message loop to end, so the window still exists when this returns;
    // its position is stored later, in the destructor.
    JUCEApplicationBase::quit();
}

void PatchwellWindow::parentSizeChanged()
{
    // The displays changed (a new desktop scale factor among them). The framework
    // reads the window's size back from its peer once this returns, so the window
    // fits itself around the editor afterwards.
    DocumentWindow::parentSizeChanged();
    triggerAsyncUpdate();
}

void PatchwellWindow::handleAsyncUpdate()
{
    // Fit first, then move: keepInside needs the new size.
    if (auto* content = getMainContent())
        content->followEditor();
    if (auto* display = Desktop::getInstance().getDisplays().getDisplayForRect(getBounds()))
        setTopLeftPosition(keepInside(getBounds(), display->userArea).getPosition());
    // At a new scale the window keeps its logical size, so nothing marks the pixels it
    // gained as needing paint: without this only the old area would be drawn until the
    // mouse moved.
    repaint();
}
} // namespace juce
