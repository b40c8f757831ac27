/*
 * Collects an add-or-remove choice over a list of entries and shows it as a panel on a darkened
 * window. showInWindow builds a layer that owns the dialog, covers the top-level component and
 * enters the modal state without blocking. A button records its answer in accepted and calls
 * onClose; Escape goes out through the layer. The layer then hides at once, and a posted message
 * hands the dialog to the caller's callback and deletes the layer.
 */
#include "ManageMenuDialog.h"

ManageMenuDialog::ManageMenuDialog(const juce::XmlElement& container)
{
    actionBox.addItem("Add", 1);
    actionBox.addItem("Remove", 2);
    kindBox.addItem("Preset", 1);
    kindBox.addItem("Category", 2);
    // Ids follow the child's place in the container, nameless children included, so id - 1 is a
    // child index. With children "A", no name, "C", the box offers A as 1 and C as 3.
    int position = 1;
    for (auto* child : container.getChildIterator())
    {
        const auto name = child->getStringAttribute("name");
        if (name.isNotEmpty())
            entryBox.addItem(name, position);
        ++position;
    }

    nameField.setFont(juce::Font(12.0f));
    nameField.setJustificationType(juce::Justification::centredLeft);
    nameField.setEditable(true, false, false);
    nameField.setColour(juce::Label::textColourId, juce::Colours::black);
    nameField.setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
    nameField.setColour(juce::Label::backgroundColourId, juce::Colours::white);
    nameField.setColour(juce::Label::outlineColourId, juce::Colours::white);
    nameField.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff555555));

    actionBox.addListener(this);
    cancelButton.addListener(this);
    okButton.addListener(this);
    for (juce::Component* c : { (juce::Component*) &actionBox, (juce::Component*) &kindBox, (juce::Component*) &entryBox,
                                (juce::Component*) &nameField, (juce::Component*) &cancelButton,
                                (juce::Component*) &okButton })
        addAndMakeVisible(*c);
    // The listener is already registered, so this reaches comboBoxChanged on a later message and
    // hides entryBox, which shares kindBox's place.
    actionBox.setSelectedId(1, juce::sendNotificationAsync);
    kindBox.setSelectedId(1, juce::dontSendNotification);
    // Without a named first child there is no item 1; the box then shows no entry and
    // getSelectedId gives 0.
    entryBox.setSelectedId(1, juce::dontSendNotification);
    setSize(width, height);
}

ManageMenuDialog::~ManageMenuDialog()
{
    actionBox.removeListener(this);
    cancelButton.removeListener(this);
    okButton.removeListener(this);
}

void ManageMenuDialog::buttonClicked(juce::Button* b)
{
    accepted = b == &okButton;
    if (onClose)
        onClose();
}

void ManageMenuDialog::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &actionBox)
        return;
    // Anything but "Remove" counts as adding, an empty selection (id 0) too.
    const bool add = actionBox.getSelectedId() != 2;
    kindBox.setVisible(add);
    nameField.setVisible(add);
    entryBox.setVisible(! add);
    repaint();
}

void ManageMenuDialog::resized()
{
    const int cx = getWidth() / 2;
    // The halves are integers: a box 25 high centred on 60 starts at 60 - 12 = 48 and ends at 73.
    auto centred = [cx](juce::Component& c, int centreY, int w, int h) {
        c.setBounds(cx - w / 2, centreY - h / 2, w, h);
    };
    centred(actionBox, 30, 160, 25);
    centred(kindBox, 60, 160, 25);
    centred(entryBox, 60, 160, 25);
    centred(nameField, 95, 160, 25);
    cancelButton.setBounds(cx - 50 - 30, 135 - 12, 60, 25);
    okButton.setBounds(cx + 50 - 30, 135 - 12, 60, 25);
}

//==============================================================================
namespace
{
// The in-window modal layer: darkens the window, shows the dialog on a titled panel.
class DialogLayer : public juce::Component, private juce::ComponentListener
{
public:
    DialogLayer(juce::Component& top, std::unique_ptr<ManageMenuDialog> d,
                std::function<void(const ManageMenuDialog&)> done)
        : host(&top), dialog(std::move(d)), onDone(std::move(done))
    {
        title.setText("Add Cetegory/Preset", juce::dontSendNotification);
        title.setJustificationType(juce::Justification::centred);
        title.setFont(juce::Font(15.0f, juce::Font::bold));
        addAndMakeVisible(title);
        addAndMakeVisible(*dialog);
        dialog->onClose = [this] { close(true); };
        top.addComponentListener(this);
        setBounds(top.getLocalBounds());
        top.addAndMakeVisible(this);
        toFront(true);
        // The layer must want the focus before enterModalState asks for it, so that Escape can
        // reach keyPressed.
        setWantsKeyboardFocus(true);
        enterModalState(true);
    }

    ~DialogLayer() override
    {
        if (auto* top = host.getComponent())
            top->removeComponentListener(this);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::black.withAlpha(0.6f));
        const auto panel = panelBounds();
        g.setColour(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
        g.fillRect(panel);
        g.setColour(juce::Colours::grey);
        g.drawRect(panel, 1);
    }

    void resized() override
    {
        // In an 800 x 600 window the 350 x 198 panel starts at (225, 201); the title takes its top
        // 28 rows and the dialog starts at y 229.
        const auto panel = panelBounds();
        title.setBounds(panel.getX(), panel.getY(), panel.getWidth(), 28);
        dialog->setBounds(panel.getX(), panel.getY() + 28, ManageMenuDialog::width, ManageMenuDialog::height);
    }

    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::escapeKey)
        {
            // Escape still answers: the callback gets the dialog with accepted false, as after
            // Cancel.
            dialog->accepted = false;
            close(true);
            return true;
        }
        return false;
    }

    void inputAttemptWhenModal() override {}

private:
    juce::Rectangle<int> panelBounds() const
    {
        return juce::Rectangle<int>(ManageMenuDialog::width, ManageMenuDialog::height + 28)
            .withCentre(getLocalBounds().getCentre());
    }

    void close(bool answer)
    {
        // A second click or Escape can arrive before the posted message runs; without the flag
        // onDone could be called twice.
        if (closed)
            return;
        closed = true;
        exitModalState(0);
        setVisible(false);
        // close runs inside a button's or key's own callback, so deleting the layer here would
        // destroy components still in use up the call stack. onDone gets a reference into the
        // layer and must run before the delete.
        juce::Component::SafePointer<DialogLayer> self(this);
        juce::MessageManager::callAsync([self, answer] {
            if (auto* layer = self.getComponent())
            {
                if (answer && layer->onDone)
                    layer->onDone(*layer->dialog);
                delete layer;
            }
        });
    }

    void componentParentHierarchyChanged(juce::Component&) override {}
    void componentMovedOrResized(juce::Component& c, bool, bool) override { setBounds(c.getLocalBounds()); }
    void componentBeingDeleted(juce::Component& c) override
    {
        // The window goes first: nothing is answered.
        c.removeComponentListener(this);
        // If close has already posted its message, that one finds onDone empty and just deletes
        // the layer; the message posted here then gets a null pointer, and deleting null does
        // nothing.
        closed = true;
        onDone = nullptr;
        juce::Component::SafePointer<DialogLayer> self(this);
        juce::MessageManager::callAsync([self] { delete self.getComponent(); });
    }

    juce::Component::SafePointer<juce::Component> host;
    juce::Label title;
    std::unique_ptr<ManageMenuDialog> dialog;
    std::function<void(const ManageMenuDialog&)> onDone;
    bool closed = false;
};
} // namespace

void ManageMenuDialog::showInWindow(juce::Component& owner, const juce::XmlElement& container,
                                    std::function<void(const ManageMenuDialog&)> onDone)
{
    auto* top = owner.getTopLevelComponent();
    new DialogLayer(*top, std::make_unique<ManageMenuDialog>(container), std::move(onDone));
}
