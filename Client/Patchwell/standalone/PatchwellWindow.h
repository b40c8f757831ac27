#pragma once
// PatchwellWindow: the standalone program's only main window. It owns the plug-in
// holder (PatchwellPluginHolder.h) and, as its content, the processor's editor; it has
// a minimise and a close button and one control of its own over the title bar,
// "Output Device...", which opens the holder's device dialog.
//
// Size and place:
//   - the window is the editor's size plus the title bar and frame, and follows the
//     editor; MainEditor is never resizable, so neither is the window;
//   - it opens at the stored "windowX"/"windowY" (kept inside the user area of the
//     display it lies on) or, without a stored place (-100 either), centred on the main
//     display (a window larger than the display at its top-left corner, title bar on
//     screen); it stores its top-left corner when it is destroyed;
//   - when the desktop's scale factor changes (the "uiSize" setting), the window fits
//     itself around the editor again at the new scale and moves back into its display.
//
// closeButtonPressed stores the processor state, dismisses every modal component (the
// device dialog must not outlive the device manager) and quits the application.
//
// Message thread only.
#include "PatchwellPluginHolder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
// A constrainer that hands the bounds, less a border, to another constrainer (JUCE 7
// has no bordered constrainer of its own).
class BorderedBoundsConstrainer : public ComponentBoundsConstrainer
{
public:
    virtual ComponentBoundsConstrainer* getWrappedConstrainer() const = 0;
    virtual BorderSize<int> getAdditionalBorder() const = 0;

    void checkBounds(Rectangle<int>& bounds, const Rectangle<int>& previousBounds, const Rectangle<int>& limits,
                     bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom,
                     bool isStretchingRight) override;
};

class PatchwellWindow : public DocumentWindow, public Button::Listener, private AsyncUpdater
{
public:
    static constexpr const char* windowXKey = "windowX";
    static constexpr const char* windowYKey = "windowY";
    static constexpr int unsetPosition = -100;

    class MainContentComponent;

    class DecoratorConstrainer : public BorderedBoundsConstrainer
    {
    public:
        explicit DecoratorConstrainer(PatchwellWindow& owner) : owner(owner) {}
        void setMainContentComponent(MainContentComponent* content) noexcept { contentComponent = content; }

        ComponentBoundsConstrainer* getWrappedConstrainer() const override;
        BorderSize<int> getAdditionalBorder() const override;

    private:
        PatchwellWindow& owner;
        MainContentComponent* contentComponent = nullptr;
    };

    class MainContentComponent : public Component, private ComponentListener
    {
    public:
        explicit MainContentComponent(PatchwellWindow& owner);
        ~MainContentComponent() override;

        void resized() override;

        AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
        // Sizes the content to hold the editor (the window follows).
        void followEditor();

    private:
        void componentMovedOrResized(Component&, bool wasMoved, bool wasResized) override;

        PatchwellWindow& owner;
        std::unique_ptr<AudioProcessorEditor> editor;
        bool followingEditor = false;
    };

    PatchwellWindow(const String& title, Colour backgroundColour, PropertySet* settings,
                    const String& preferredDefaultDeviceName,
                    const Array<PatchwellPluginHolder::ChannelConfig>& channelConfigurations);
    ~PatchwellWindow() override;

    void resized() override;
    void closeButtonPressed() override;
    void buttonClicked(Button*) override;

    virtual PatchwellPluginHolder* getPluginHolder();

    TextButton& getOutputDeviceButton() noexcept { return outputDeviceButton; }
    MainContentComponent* getMainContent() const noexcept;

    // Where a window of size w × h opens: the stored corner kept inside the user area
    // of its display, else centred on the main display's user area (and kept inside it).
    static Rectangle<int> initialBounds(PropertySet* settings, int w, int h);
    // r moved into the user area u: right and bottom edges pulled in, then left and top.
    static Rectangle<int> keepInside(Rectangle<int> r, Rectangle<int> u);

private:
    void parentSizeChanged() override;
    void handleAsyncUpdate() override;

    TextButton outputDeviceButton { "Output Device..." };
    DecoratorConstrainer decoratorConstrainer { *this };
    std::unique_ptr<PatchwellPluginHolder> pluginHolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchwellWindow)
};
} // namespace juce
