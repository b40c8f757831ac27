#pragma once
// ManageMenuDialog: the "Add / Remove..." dialog of the chain preset menu, for one
// container of the user chain presets ("RackPresets" or a "Category"): add a preset or
// a category by name, or remove one of the container's entries. It only collects the
// choice; the tab carries it out.
//
// showInWindow lays the dialog over the owner's window (an in-window modal layer with
// the title "Add Cetegory/Preset", closed by its buttons or Escape) and calls back once,
// later, on the message thread, with the dialog as it was closed; the layer deletes
// itself afterwards. When the window goes first, the callback is not called. Message
// thread only; nothing here runs a modal loop.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ManageMenuDialog : public juce::Component, public juce::Button::Listener, public juce::ComboBox::Listener
{
public:
    // Reads the container's children for the entry box; does not keep the container.
    explicit ManageMenuDialog(const juce::XmlElement& container);
    ~ManageMenuDialog() override;

    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void resized() override;

    bool accepted = false;
    juce::ComboBox actionBox, kindBox, entryBox;
    juce::Label nameField;
    juce::TextButton cancelButton { "Cancel" }, okButton { "OK" };

    // Called when a button closes the dialog.
    std::function<void()> onClose;

    static constexpr int width = 350, height = 170;
    static void showInWindow(juce::Component& owner, const juce::XmlElement& container,
                             std::function<void(const ManageMenuDialog&)> onDone);
};
