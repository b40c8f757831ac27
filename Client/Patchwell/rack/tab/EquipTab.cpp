/*
 * Turns the rack tree into a row of frames and meter panels, and turns clicks, menu picks and
 * session messages into edits of that tree. The rack model does the editing: a command goes
 * through handleMenuResult to the model's dispatch, whose outcome decides whether a dialog opens
 * or the configuration is sent and the row built anew. A rebuild destroys the frames and meter
 * panels and creates new ones, so pointers to them must not be kept across it. Slot i pairs with
 * meter panel i, and one extra panel at the end serves the output; layout and selection code rely
 * on that pairing.
 */
#include "EquipTab.h"
#include "ImageBlit.h"

#include "ManageMenuDialog.h"
#include "MenuItems.h"
#include "OverlayDialog.h"
#include "PathConstants.h"
#include "Session.h"

namespace
{
const juce::Colour grey(0xff808080), amber(0xfffdc714);
const juce::Colour selectedLabel = juce::Colour(0xff90ee90).brighter(0.4f);

// The rack logic's view of the session.
class SessionRackHost : public RackHost
{
public:
    explicit SessionRackHost(Session& s) : session(s) {}
    std::shared_ptr<Equip> findEquip(int id) const override { return session.findEquip(id); }
    std::vector<std::shared_ptr<Equip>> getEquipList() const override { return session.getEquipList(); }
    std::map<int, std::shared_ptr<Chain>> getChainMap() const override { return session.getChainMap(); }
    juce::ValueTree createPosition(int left, int right) override { return session.createPosition(left, right); }
    juce::ValueTree getReceivedConfig() override { return session.getReceivedConfig(); }
    void keepRack(const juce::ValueTree& rack) override { session.keepRackForReconnect(rack); }
    juce::ValueTree getKeptRack() const override { return session.getKeptRack(); }
    juce::String getServerName() const override { return session.getServerName(); }
    void logLine(const juce::String& text) override { session.logLine(text); }

private:
    // Not owned: the session must outlive this host, and with it the tab that holds the host.
    Session& session;
};

// The tab and its model work on the same node, because a ValueTree is a handle to shared data. The
// child is created on first use, and the null undo manager keeps that creation out of any undo
// history.
juce::ValueTree rackOf(Session& s)
{
    return s.getValueTreeState().state.getOrCreateChildWithName("rack", nullptr);
}
} // namespace

// The reference leads to one function-local object shared by every tab, so a function assigned
// through it stays in force for later menus until another is assigned.
EquipTab::MenuShower& EquipTab::menuShower()
{
    static MenuShower shower = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                  std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); };
    return shower;
}

//==============================================================================
EquipTab::EquipTab(Session& s)
    : session(s),
      presetStore(s.getPresetStore()),
      rack(rackOf(s)),
      host(std::make_unique<SessionRackHost>(s)),
      model(*host, rack, s.getEditorState(), s.getPresetStore()),
      watchComp(s)
{
    session.addActionListener(this);

    rackBox.setTextWhenNothingSelected("<Chain>");
    rackBox.addItem("Chain A", 1);
    rackBox.addItem("Chain B", 2);
    rackBox.addSeparator();
    // Ids 3 and 4 are actions, not chains. Picking one still makes it the box's selected id, so
    // comboBoxChanged has to put the box back to "Chain A" or "Chain B" afterwards.
    rackBox.getRootMenu()->addCustomItem(3, std::make_unique<MenuItem>("Copy A to B"), nullptr, "Copy A to B");
    rackBox.getRootMenu()->addCustomItem(4, std::make_unique<MenuItem>("Copy B to A"), nullptr, "Copy B to A");
    rackBox.addListener(this);
    rackBox.setTooltip("Use this to select between two different active chains, which can then be compared for "
                       "quickly trying alternate settings.  Build each chain independently, or copy the chain from "
                       "one active area to another and change from there.");
    // Silent, because a notification would run comboBoxChanged, which saves the rack and
    // dispatches a rack command in the middle of construction.
    rackBox.setSelectedId(model.getRackSelection(), juce::dontSendNotification);
    addAndMakeVisible(rackBox);

    // Names the editor's guided tour finds these controls by.
    rackBox.setComponentID("rackSelector");
    insertButton.setComponentID("insertButton");
    chainPresetsButton.setComponentID("chainPresetsButton");
    watchComp.setComponentID("favourites");

    // The button flips its state before it calls its listeners, so buttonClicked reads the new
    // state and need not invert it.
    bypassAllButton.setClickingTogglesState(true);
    bypassAllButton.setColour(juce::TextButton::textColourOffId, grey);
    bypassAllButton.setColour(juce::TextButton::textColourOnId, amber);
    bypassAllButton.addListener(this);
    bypassAllButton.setTooltip("Click here to bypass all audio processing.");
    // The listener is already added, so a stored bypass of true changes the state and runs
    // buttonClicked, which passes it on to the session. A stored false changes nothing and sends
    // nothing.
    bypassAllButton.setToggleState(model.getMasterBypass(), juce::sendNotificationSync);
    addAndMakeVisible(bypassAllButton);

    for (auto* b : { &clearButton, &insertButton, &chainPresetsButton })
    {
        b->addListener(this);
        addAndMakeVisible(*b);
    }

    presetLabel.setText("Preset: ", juce::dontSendNotification);
    presetLabel.setJustificationType(juce::Justification::centredRight);
    presetLabel.setFont(juce::Font(14.0f));
    presetNameLabel.setJustificationType(juce::Justification::centredLeft);
    presetNameLabel.setFont(juce::Font(14.0f));
    presetNameLabel.setColour(juce::Label::backgroundColourId, juce::Colours::black.withAlpha(0.3f));
    presetNameLabel.setColour(juce::Label::outlineColourId, grey.withAlpha(0.3f));
    addAndMakeVisible(presetNameLabel);
    // Attached on the left, the caption follows the name field into its parent and takes its place
    // from it. That is why it is neither added nor positioned here; resized leaves a gap of 65
    // pixels for it.
    presetLabel.attachToComponent(&presetNameLabel, true);

    saveButton.setTooltip("Updates the current preset with the currently loaded equipment and controls");
    saveButton.addListener(this);
    addAndMakeVisible(saveButton);

    watchComp.addActionListener(this);
    addAndMakeVisible(watchComp);

    model.readSelectedSlot(-1);
    // During a command from handleMenuResult the old frames still stand when the model calls this,
    // since rebuildSlots comes after dispatch. If the frames are already deleted, getSlot returns
    // null and the call does nothing.
    model.aboutToBeRemoved = [this](int slot) {
        if (auto* frame = getSlot(slot))
            if (frame->view != nullptr)
                frame->view->aboutToBeRemoved();
    };
    model.chainPresetChanged = [this] { updatePresetControls(); };
    updatePresetControls();

    // Calls resized while there are no slots or panels yet, so resized must cope with empty
    // vectors. rebuildSlots lays the row out again once frames exist.
    setSize(tabWidth, tabHeight);

    const auto backgrounds = commonImageFolder(serverBackgroundFolder);
    for (auto [name, file] : { std::pair<const char*, const char*> { "Velmora", "vm_bg.png" },
                               { "Lowmark Mastering", "lowm_bg.png" },
                               { "Lowmark", "lowm_bg.png" },
                               { "Fernhall", "fh_bg.png" } })
    {
        // A missing file leaves an invalid image in the map, which paint skips.
        const auto f = backgrounds.getChildFile(file);
        rackBackgrounds[name] = f.existsAsFile() ? juce::ImageCache::getFromFile(f) : juce::Image();
    }
    const auto bg = commonDataFolder().getChildFile("Images/Editor/equip_bg.png");
    if (bg.existsAsFile())
        background = juce::ImageCache::getFromFile(bg);

    // Must come before rebuildSlots, which returns without building anything while there is no
    // link.
    if (! session.isConnected())
        model.emptyForLostLink();
    rebuildSlots();
}

EquipTab::~EquipTab()
{
    model.setSelectedSlot(model.getSelectedSlot());
    // Both callbacks capture this tab, so they are cleared before its members are torn down.
    model.aboutToBeRemoved = nullptr;
    model.chainPresetChanged = nullptr;
    watchComp.removeActionListener(this);
    session.removeActionListener(this);
    deleteSlots();
}

//==============================================================================
void EquipTab::deleteSlots()
{
    for (auto& frame : slots)
        if (frame->view != nullptr)
            removeChildComponent(frame->view.get());
    meterPanels.clear();
    slots.clear();
}

void EquipTab::rebuildSlots()
{
    deleteSlots();
    if (! session.isConnected())
        return;

    // The last child of the rack is no slot; the output panel stands for it. Four children give
    // three frames and four meter panels, the last one with position index 3. One child gives no
    // frame and just the output panel, and an empty rack gives neither.
    for (int i = 0; i < rack.getNumChildren() - 1; ++i)
    {
        auto position = rack.getChild(i);
        const int left = position.getProperty("left", 200), right = position.getProperty("right", 200);
        // A position is single when both sides name the same unit or the right side holds 200,
        // which is also the value of a missing property. Left 12 and right 12, or left 12 and
        // right 200, give a single frame; left 12 and right 15 give a dual one.
        if (left == right || right == 200)
        {
            slots.push_back(std::make_unique<SingleEquipPanelComp>(i, session, position));
            meterPanels.push_back(std::make_unique<SingleMeterPanelComp>(i, session, position));
        }
        else
        {
            slots.push_back(std::make_unique<DualEquipPanelComp>(i, session, position));
            meterPanels.push_back(std::make_unique<DualMeterPanelComp>(i, session, position));
        }
    }
    if (rack.getNumChildren() > 0)
        meterPanels.push_back(std::make_unique<OutputMeterPanelComp>(session, (int) slots.size()));

    model.readSelectedSlot(0);
    showSelection();
    // showSelection adds the panels that have a frame beside them, so the output panel has to be
    // added here.
    if (! meterPanels.empty())
        addAndMakeVisible(*meterPanels.back());
    resized();
    repaint();
}

// Brings the children in line with the model's selected slot and can be repeated at will. It needs
// at least as many meter panels as slots. A selection of -1 matches no index, so all views are
// hidden and all labels turn grey.
void EquipTab::showSelection()
{
    const int selected = model.getSelectedSlot();
    for (int i = 0; i < (int) slots.size(); ++i)
    {
        auto& frame = *slots[(size_t) i];
        addAndMakeVisible(frame);
        // Added without being made visible; the selection test below decides whether the view
        // shows. The parent check skips views that a former call has added.
        if (frame.view != nullptr && frame.view->getParentComponent() != this)
            addChildComponent(*frame.view);
        frame.selected = i == selected;
        if (frame.view != nullptr)
            frame.view->setVisible(frame.selected);
        for (auto* l : { &frame.makerRow, &frame.nameRow })
            l->setColour(juce::Label::textColourId, frame.selected ? selectedLabel : grey);
        frame.repaint();
        addAndMakeVisible(*meterPanels[(size_t) i]);
    }
}

void EquipTab::resized()
{
    const int width = getWidth(), height = getHeight(), b = topRow;
    bypassAllButton.setBounds(33, b, 105, 30);
    clearButton.setBounds(185, b, 110, 30);
    rackBox.setBounds(width / 2 - 60, b, 120, 30);
    chainPresetsButton.setBounds(780, b, 130, 30);
    presetNameLabel.setBounds(chainPresetsButton.getRight() + 65, b, 210, 30);
    saveButton.setBounds(presetNameLabel.getRight() + 5, b, 50, 30);

    const int y = b + 40;
    // x is the left edge of the next piece and w the width still free. Each piece takes at most
    // what is left, so a narrow tab gives widths of zero rather than negative ones. At full size a
    // slot uses 15 + 5 + 128 + 6 = 154 pixels, which is slotPitch: the first slot starts at 16,
    // the second at 170.
    int x = juce::jmin(width, 16), w = width - x;
    for (size_t i = 0; i < slots.size(); ++i)
    {
        const int m = juce::jmin(w, 15);
        if (i < meterPanels.size())
            meterPanels[i]->setBounds(x, y, m, 123);
        w -= m;
        const int g1 = juce::jmin(w, 5);
        w -= g1;
        const int f = juce::jmin(w, 128);
        slots[i]->setBounds(x + m + g1, y, f, 123);
        w -= f;
        const int g2 = juce::jmin(w, 6);
        w -= g2;
        x += m + g1 + f + g2;
    }

    // Puts "+" near the middle of the first empty slot. With two slots it starts at 2 * 154 + 79 =
    // 387 and the empty frame would span 344 to 472. With eight slots the empty bounds take the
    // button off the page.
    if (slots.size() < 8)
        insertButton.setBounds((int) slots.size() * slotPitch + 79, b + 85, 40, 30);
    else
        insertButton.setBounds({});

    if (! meterPanels.empty())
    {
        const int o = juce::jmin(w, 16);
        meterPanels.back()->setBounds(x, y, o, 123);
        x += o;
        w -= o;
    }
    // What remains of the row right of the output panel. With two slots at a width of 1230 the
    // output panel covers 324 to 340, and the area starts at 340 and is 890 wide. mouseDown opens
    // the "Clear All" menu for a right click in it.
    clearAllArea = { x, b + 40, w, 123 };

    // Hidden views get their bounds too, so a change of selection needs no layout of its own to
    // show a view correctly.
    for (auto& frame : slots)
        if (frame->view != nullptr)
            frame->view->setBounds(0, b + 198, width, 433);
    watchComp.setBounds(0, height - 110, width, 105);
}

void EquipTab::paint(juce::Graphics& g)
{
    if (background.isValid())
    {
        imageblit::drawAt(g, background, -5, 10);
    }
    else
    {
        // The eight slot boxes the picture shows.
        g.setColour(juce::Colours::white.withAlpha(0.06f));
        // Each box is slotPitch - 6 = 148 wide, which covers the meter, the gap and the frame of a
        // slot (15 + 5 + 128).
        for (int i = 0; i < 8; ++i)
            g.fillRoundedRectangle((float) (16 + i * slotPitch), (float) (topRow + 40), (float) (slotPitch - 6), 123.0f,
                                   4.0f);
    }

    if (model.getSelectedSlot() == -1)
    {
        const auto name = session.getUserSettings().getSelectedServerName();
        // find rather than the index operator, so that a server name without a picture adds no
        // entry to the map.
        const auto it = rackBackgrounds.find(name);
        if (it != rackBackgrounds.end() && it->second.isValid())
            g.drawImageWithin(it->second, 400, 300, getWidth() / 3, getHeight() / 3, juce::RectanglePlacement::centred);
    }

    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x33));
    g.setFont(juce::Font(20.0f));
    g.drawText("Favorites", juce::Rectangle<int>(0, watchComp.getY() - 40, getWidth(), 40),
               juce::Justification::centred, true);
}

//==============================================================================
void EquipTab::mouseDown(const juce::MouseEvent& e)
{
    if (! session.isConnected())
        return;
    // Converted to the tab's coordinates, because the slot bounds and clearAllArea are kept in
    // those. The slot is found by its bounds, as a frame does not take the click itself.
    const auto p = e.getEventRelativeTo(this).getPosition();
    const bool popup = e.mods.isRightButtonDown() || (e.mods.isLeftButtonDown() && e.mods.isCtrlDown());
    int hit = -1;
    for (int i = 0; i < (int) slots.size(); ++i)
        if (slots[(size_t) i]->getBounds().contains(p))
        {
            hit = i;
            break;
        }

    // A right click or Ctrl click opens a menu and leaves the selection as it is. A plain click
    // selects the slot under it; one that hits no slot keeps the current selection.
    if (popup)
    {
        if (clearAllArea.contains(p))
            showClearAllMenu();
        else if (hit >= 0)
            showSlotMenu(hit);
    }
    else if (hit >= 0)
    {
        model.setSelectedSlot(hit);
        repaint();
    }
    showSelection();
    resized();
    repaint();
}

void EquipTab::buttonClicked(juce::Button* b)
{
    if (b == &bypassAllButton)
    {
        // Also reached without a click, from the synchronous setToggleState calls in the
        // constructor and in handleMenuResult, so session and model follow the button there too.
        session.setBypassAll(bypassAllButton.getToggleState());
        model.setMasterBypass(bypassAllButton.getToggleState());
    }
    else if (b == &saveButton)
        handleMenuResult(RackModel::overwritePresetCommand, 0);
    else if (b == &clearButton)
        handleMenuResult(RackModel::clearAllCommand, 0);
    else if (b == &insertButton)
    {
        juce::PopupMenu menu;
        buildInsertMenu(menu, getFreePositions());
        showRackMenu(menu, juce::PopupMenu::Options().withTargetComponent(&insertButton), slotBeforeOutput());
    }
    else if (b == &chainPresetsButton)
    {
        juce::PopupMenu menu;
        buildChainPresetMenu(menu);
        showRackMenu(menu, juce::PopupMenu::Options().withTargetComponent(&chainPresetsButton), slotBeforeOutput());
    }
}

// The rack index of the output child, where a new unit is to go in front: four children give 3. An
// empty rack gives 0 instead of -1.
int EquipTab::slotBeforeOutput() const
{
    return juce::jmax(0, rack.getNumChildren() - 1);
}

// The menu answers later, when the tab may be gone, so the callback holds a SafePointer and the
// slot by value. A result of 0 means the menu was dismissed and starts no command.
void EquipTab::showRackMenu(juce::PopupMenu menu, juce::PopupMenu::Options options, int slot)
{
    juce::Component::SafePointer<EquipTab> safe(this);
    menuShower()(menu, options.withParentComponent(findParentEditor(this)), [safe, slot](int result) {
        if (auto* tab = safe.getComponent())
            if (result > 0)
                tab->handleMenuResult(result, slot);
    });
}

void EquipTab::buildInsertMenu(juce::PopupMenu& menu, int freePositions)
{
    fillMenu(menu, model.buildInsertMenu(freePositions), session);
}

void EquipTab::buildChainPresetMenu(juce::PopupMenu& menu)
{
    fillMenu(menu, model.buildChainPresetMenu(), session);
}

void EquipTab::showClearAllMenu()
{
    juce::PopupMenu menu;
    menu.addCustomItem(RackModel::clearAllCommand, std::make_unique<MenuItem>("Clear All"), nullptr, "Clear All");
    // Eight slots and the output make nine children, so with nine the rack is full and the insert
    // entries are left out.
    if (rack.getNumChildren() < 9)
    {
        menu.addSeparator();
        buildInsertMenu(menu, getFreePositions());
    }
    showRackMenu(menu, juce::PopupMenu::Options().withMousePosition(), slotBeforeOutput());
}

void EquipTab::showSlotMenu(int slot)
{
    // The left unit alone decides about "Insert". If the session does not find it, the menu offers
    // just "Remove".
    const auto unit = session.findEquip(rack.getChild(slot).getProperty("left", 200));
    juce::PopupMenu menu;
    menu.addCustomItem(RackModel::removeSlotCommand, std::make_unique<MenuItem>("Remove"), nullptr, "Remove");
    if (unit != nullptr && unit->category != "chain" && ! unit->isFirstDeviceOnly())
    {
        menu.addSeparator();
        juce::PopupMenu insert;
        const int free = getFreePositions();
        buildInsertMenu(insert, free);
        menu.addSubMenu("Insert", insert, free > 0);
    }
    // Passes the clicked slot, so "Remove" and "Insert" act on this position, unlike the "+" menu,
    // which passes the one before the output.
    showRackMenu(menu, juce::PopupMenu::Options().withMousePosition(), slot);
}

void EquipTab::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &rackBox)
        return;
    // Has to run before the switch: the panels still hold the settings of the chain being left,
    // and the commands below can replace them.
    saveRackState();
    switch (rackBox.getSelectedId())
    {
        case 1:
            handleMenuResult(RackModel::rackACommand, 0);
            model.setRackSelection(1);
            break;
        case 2:
            handleMenuResult(RackModel::rackBCommand, 0);
            model.setRackSelection(2);
            break;
        case 3:
            model.copyRack("RackA", "RackB");
            // The text matches an item, so setText selects that item and comboBoxChanged runs
            // again later with id 1 or 2. With Chain B active, the copy has just replaced the rack
            // on show, so it is loaded at once as well.
            if (model.getRackSelection() == 1)
                rackBox.setText("Chain A", juce::sendNotificationAsync);
            else
            {
                rackBox.setText("Chain B", juce::sendNotificationAsync);
                handleMenuResult(RackModel::rackBCommand, 0);
            }
            break;
        case 4:
            model.copyRack("RackB", "RackA");
            // The mirror case: here Chain A is the overwritten one and is loaded at once if it is
            // active.
            if (model.getRackSelection() == 1)
            {
                rackBox.setText("Chain A", juce::sendNotificationAsync);
                handleMenuResult(RackModel::rackACommand, 0);
            }
            else
                rackBox.setText("Chain B", juce::sendNotificationAsync);
            break;
        default:
            break;
    }
}

// A tab that is not the current one has no parent: a dialog laid over it would be out of
// sight and still catch every click in the window.
juce::Component* EquipTab::dialogParent()
{
    if (auto* editor = session.getEditorComponent())
        return editor;
    return this;
}

void EquipTab::actionListenerCallback(const juce::String& message)
{
    const int p = slotBeforeOutput();
    if (message == "received config")
    {
        // The old frames go before the model adopts the new rack, so aboutToBeRemoved finds no
        // view to call while the tree changes.
        deleteSlots();
        handleMenuResult(RackModel::adoptCommand, 0);
        // Laid over dialogParent, as this message can arrive while another tab is shown.
        OverlayDialog::showMessage(dialogParent(), "Alert",
                                   "Equipment was removed due to reservation conflict or idle period.", nullptr, 160);
    }
    else if (message.startsWith("append equip"))
        handleMenuResult(RackModel::equipBase + message.getTrailingIntValue(), p);
    else if (message.startsWith("append chain"))
        handleMenuResult(RackModel::chainBase + message.getTrailingIntValue(), p);
    else if (message == "server connected")
    {
        model.setSelectedSlot(-1);
        model.forgetMenus();
    }
    else if (message == "server disconnected")
    {
        model.setSelectedSlot(-1);
        deleteSlots();
        // Silent, unlike the reset in handleMenuResult: buttonClicked does not run, so nothing is
        // sent over the lost link and the model's master bypass is left alone.
        bypassAllButton.setToggleState(false, juce::dontSendNotification);
        model.forgetChainPreset();
        model.forgetMenus();
        model.emptyForLostLink();
        // With the slots gone, "+" moves back to the first position and the "Clear All" area takes
        // up the whole row.
        resized();
        repaint();
    }
}

//==============================================================================
void EquipTab::timerTick(int timerId)
{
    if (timerId == 1)
    {
        watchComp.refreshStatus(session);
        return;
    }
    if (timerId != 2)
        return;
    for (auto& frame : slots)
        frame->updateAnalogState();
    for (auto& panel : meterPanels)
        panel->feed();
    // The selection can be -1 or point past the slots after they are deleted, hence both bounds.
    // Hidden views are left out, as their meters cannot be seen.
    const int selected = model.getSelectedSlot();
    if (selected >= 0 && selected < (int) slots.size() && slots[(size_t) selected]->view != nullptr)
        slots[(size_t) selected]->view->updateMeters();
}

// The returned function lets the model collect panel settings without knowing the frames: the
// views write into the same element, from left to right. It captures this tab and must not be kept
// beyond its life.
RackModel::SlotSaver EquipTab::slotSaver()
{
    return [this](juce::XmlElement& element) {
        for (auto& frame : slots)
            if (frame->view != nullptr)
                frame->view->saveState(element);
    };
}

void EquipTab::saveRackState()
{
    model.saveRackState(slotSaver());
}

// An outcome that asks a question or opens the preset dialog ends here, and the dialog's callback
// carries on later. Without refresh nothing is sent or rebuilt.
void EquipTab::handleMenuResult(int id, int slot)
{
    auto outcome = model.dispatch(id, slot);
    if (outcome.askOverwrite)
    {
        askOverwriteChainPreset();
        return;
    }
    if (outcome.manage.isValid())
    {
        manageChainPresets(outcome.manage);
        return;
    }
    if (! outcome.refresh)
        return;

    // The order matters: unknown units leave the tree before the configuration is sent from it,
    // links follow the configuration, and the panels are restored last because they need the new
    // frames.
    model.dropUnknownUnits();
    session.sendConfigure();
    for (int position : outcome.resendLinks)
        session.sendAudioLink(position);
    rebuildSlots();
    // If bypass was on, this runs buttonClicked, which switches it off in the session and the
    // model as well; if it was off, nothing is sent.
    bypassAllButton.setToggleState(false, juce::sendNotificationSync);
    restorePanels(outcome.loaded.get());
}

// Hands the model the unit ids of the frames in slot order, so an index in ids is a slot index.
// The plan that comes back names a slot and the element its view is to load; frames without a view
// are passed over. The element may be null when the command loaded nothing.
void EquipTab::restorePanels(const juce::XmlElement* element)
{
    std::vector<std::pair<int, int>> ids;
    for (auto& frame : slots)
        ids.emplace_back(frame->getLeftEquipId(), frame->getRightEquipId());
    for (const auto& r : model.restorePlan(element, ids))
        if (auto* frame = getSlot(r.slot))
            if (frame->view != nullptr)
                frame->view->loadState(r.element);
}

// An empty name means there is no preset to overwrite, so the field and "Save" are disabled
// together.
void EquipTab::updatePresetControls()
{
    const auto name = model.getCurrentChainPreset();
    presetNameLabel.setText(name, juce::dontSendNotification);
    presetNameLabel.setEnabled(name.isNotEmpty());
    saveButton.setEnabled(name.isNotEmpty());
}

void EquipTab::askOverwriteChainPreset()
{
    auto* preset = model.findCurrentChainPreset();
    if (preset == nullptr)
        return;
    juce::Component::SafePointer<EquipTab> safe(this);
    OverlayDialog::showQuestion(dialogParent(), "Alert",
                                "Are you sure you want to overwrite preset \"" + preset->getStringAttribute("name")
                                    + "\"",
                                "Yes", "Cancel",
                                [safe](bool yes) {
                                    // The question is answered later, so the preset pointer is not
                                    // captured; the model is asked to overwrite by itself, with
                                    // settings read from the panels at that moment.
                                    if (auto* tab = safe.getComponent())
                                        if (yes)
                                            tab->model.overwriteChainPreset(tab->slotSaver());
                                },
                                400, 160);
}

void EquipTab::manageChainPresets(const PresetRef& container)
{
    // Resolved just to fill the dialog. The callback captures the reference instead of this
    // pointer, since the element could be gone by the time the dialog closes.
    auto* element = container.resolve(presetStore);
    if (element == nullptr)
        return;
    juce::Component::SafePointer<EquipTab> safe(this);
    ManageMenuDialog::showInWindow(*this, *element, [safe, container](const ManageMenuDialog& dialog) {
        auto* tab = safe.getComponent();
        if (tab == nullptr)
            return;
        RackModel::ManageAnswer answer;
        // A cancelled dialog is handed to the model too, with accepted false. The name is trimmed,
        // so " Warm " is treated as "Warm".
        answer.accepted = dialog.accepted;
        answer.action = dialog.actionBox.getSelectedId();
        answer.kind = dialog.kindBox.getSelectedId();
        answer.name = dialog.nameField.getText().trim();
        answer.entry = dialog.entryBox.getSelectedId();
        const auto result = tab->model.manageChainPresets(container, answer, tab->slotSaver());
        if (result == RackModel::ManageResult::duplicateName)
            OverlayDialog::showMessage(tab->dialogParent(), "Alert", "A preset with that name already exists!",
                                       nullptr, 160);
        tab->updatePresetControls();
    });
}
