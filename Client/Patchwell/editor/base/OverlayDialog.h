#pragma once
// The in-window message, question and choice box. It is never a desktop window of
// its own: it is a child laid over the whole top-level component of the owner's
// window, darkens everything under it, shows a centred panel with a title, a
// message, optional radio options and a row of buttons, keeps the window modal
// until answered and reports the answer through a callback.
//
// The answer callback runs exactly once, whichever comes first of a button click
// (reported on a later turn of the message loop), dismiss() or the deletion of the
// window (both reported at once, with button -1). Every dialog deletes itself,
// always on a later turn of the message loop; keep a returned pointer only as a
// SafePointer. Message thread only; nothing here waits or runs a modal loop.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class OverlayDialog : public juce::Component, public juce::Button::Listener, public juce::ComponentListener
{
public:
    // (button index or -1 without a button, selected option index or -1)
    using AnswerCallback = std::function<void(int, int)>;

    // The general entry point. A null owner shows nothing, drops the callback
    // without calling it and returns null.
    static OverlayDialog* show(juce::Component* owner, const juce::String& title, const juce::String& message,
                               const juce::StringArray& buttonCaptions, const juce::StringArray& optionCaptions,
                               AnswerCallback callback, int width, int height);

    // One "OK" button, width 400; onClose runs once however the dialog closes.
    static OverlayDialog* showMessage(juce::Component* owner, const juce::String& title,
                                      const juce::String& message, std::function<void()> onClose, int height);

    // Two buttons; onAnswer gets true exactly when the first one was clicked.
    static OverlayDialog* showQuestion(juce::Component* owner, const juce::String& title,
                                       const juce::String& message, const juce::String& firstCaption,
                                       const juce::String& secondCaption, std::function<void(bool)> onAnswer,
                                       int width, int height);

    // Radio options and two buttons, width 580, height choiceHeight(n). onChoice
    // gets the selected option for the first button (-1 if none), -1 for the
    // second button and -2 when the dialog closed without a button.
    static OverlayDialog* showChoice(juce::Component* owner, const juce::String& title,
                                     const juce::String& message, const juce::StringArray& optionCaptions,
                                     const juce::String& firstCaption, const juce::String& secondCaption,
                                     std::function<void(int)> onChoice);

    // Rows of the options grid: n up to 5 options, else (n + 1) / 2 in two columns.
    static int optionRows(int numOptions) noexcept;
    // Height of a choice dialog: rows * 28 + 164.
    static int choiceHeight(int numOptions) noexcept;

    ~OverlayDialog() override;

    // Closes the dialog as if no button had been clicked; the callback (if not yet
    // answered) runs at once with button -1.
    void dismiss();

    // The first option that is on, or -1.
    int getSelectedOption() const;

    // The top-level component the dialog lies over; null once it is gone.
    juce::Component* getHostComponent() const noexcept { return host.getComponent(); }

    bool isAnswered() const noexcept { return answered; }

    // The centred panel in the dialog's coordinates, as laid out and painted.
    juce::Rectangle<int> getPanelBounds() const noexcept;
    int getPanelWidth() const noexcept { return panelWidth; }
    int getPanelHeight() const noexcept { return panelHeight; }

    int getNumButtons() const noexcept { return (int) buttons.size(); }
    juce::TextButton* getButton(int index) const noexcept;
    int getNumOptions() const noexcept { return (int) options.size(); }
    juce::ToggleButton* getOption(int index) const noexcept;
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    juce::Label& getMessageLabel() noexcept { return messageLabel; }

    // Component
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;

    // Button::Listener
    void buttonClicked(juce::Button*) override;

    // ComponentListener
    void componentVisibilityChanged(juce::Component&) override;
    void componentBeingDeleted(juce::Component&) override;

private:
    OverlayDialog(juce::Component& owner, const juce::String& title, const juce::String& message,
                  const juce::StringArray& buttonCaptions, const juce::StringArray& optionCaptions,
                  AnswerCallback callback, int width, int height);

    void updateFirstButton();
    void hideBrowser(juce::Component& browser);

    juce::Label titleLabel;
    juce::Label messageLabel;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;
    std::vector<std::unique_ptr<juce::ToggleButton>> options;
    AnswerCallback answerCallback;
    juce::Component::SafePointer<juce::Component> owner;
    juce::Component::SafePointer<juce::Component> host;
    std::vector<juce::Component::SafePointer<juce::Component>> watchedBrowsers;
    std::vector<juce::Component::SafePointer<juce::Component>> hiddenBrowsers;
    int panelWidth = 0;
    int panelHeight = 0;
    juce::Image panelImage;
    bool answered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OverlayDialog)
};

// Every OverlayDialog that exists, in creation order. Message thread only.
extern std::vector<OverlayDialog*> openOverlayDialogs;
