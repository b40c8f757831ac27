#pragma once
// EquipTab: the EQUIPMENT page. A row of up to eight slots (a meter panel and a frame
// each, then the output meter panel), the selected slot's full view below it, the
// favourites at the bottom, and along the top "Bypass All", "Clear", the rack selector
// ("Chain A", "Chain B", copies between them), "+", "Chain Presets..." and, for a
// loaded user chain preset, its name and "Save".
//
// Every rack command goes through handleMenuResult: the rack model edits the rack tree
// and the selection, then the tab sends CONFIGURE, rebuilds the slot views from the
// tree, switches "Bypass All" off and restores the panels (from the loaded rack or
// preset, or each new position once with its defaults). Slot views exist only while the
// session is connected; a lost link empties the rack, and the server's rack on the next
// link takes back the settings of the positions it holds unchanged (RackModel).
//
// MainEditor owns the tab, calls timerTick(2) every 30 ms (frames, meters, the selected
// slot's panel meters) and timerTick(1) every 250 ms (favourites), saveRackState when
// its SCHEDULE tab is clicked, and hands the bounce tab handleMenuResult(1, 0) to clear
// the rack. Its alerts and questions are in-window dialogs over the session's editor
// (over the tab itself only while there is none): the tab is out of the window while
// another one is shown. Message thread only.
#include "EquipPanelComp.h"
#include "RackModel.h"
#include "WatchComp.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

class Session;

class EquipTab : public juce::Component,
                 public juce::ActionListener,
                 public juce::Button::Listener,
                 public juce::ComboBox::Listener
{
public:
    static constexpr int tabWidth = 1230, tabHeight = 670;
    static constexpr int topRow = 32, slotPitch = 154;

    explicit EquipTab(Session& session);
    ~EquipTab() override;

    void rebuildSlots();
    void timerTick(int timerId);
    void saveRackState();
    void handleMenuResult(int id, int slot);

    // The menus of the rack, filled from the rack model.
    void buildInsertMenu(juce::PopupMenu& menu, int freePositions);
    void buildChainPresetMenu(juce::PopupMenu& menu);
    void showClearAllMenu();
    void showSlotMenu(int slot);
    int getFreePositions() const { return model.getFreePositions(); }

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void actionListenerCallback(const juce::String& message) override;
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;

    // How the tab shows a pop-up menu: asynchronously with these options, the result
    // (0 when dismissed) to the callback. Tests replace it to choose an entry by its text.
    using MenuShower = std::function<void(juce::PopupMenu&, const juce::PopupMenu::Options&,
                                          std::function<void(int)>)>;
    static MenuShower& menuShower();

    // Parts for the editor and the tests.
    RackModel& getModel() noexcept { return model; }
    int getNumSlots() const noexcept { return (int) slots.size(); }
    EquipPanelComp* getSlot(int i) const { return i >= 0 && i < (int) slots.size() ? slots[(size_t) i].get() : nullptr; }
    int getNumMeterPanels() const noexcept { return (int) meterPanels.size(); }
    MeterPanelComp* getMeterPanel(int i) const
    {
        return i >= 0 && i < (int) meterPanels.size() ? meterPanels[(size_t) i].get() : nullptr;
    }
    int getSelectedSlot() const noexcept { return model.getSelectedSlot(); }
    juce::Rectangle<int> getClearAllArea() const noexcept { return clearAllArea; }
    juce::ComboBox& getRackBox() noexcept { return rackBox; }
    juce::TextButton& getBypassAllButton() noexcept { return bypassAllButton; }
    juce::TextButton& getClearButton() noexcept { return clearButton; }
    juce::TextButton& getChainPresetsButton() noexcept { return chainPresetsButton; }
    juce::TextButton& getInsertButton() noexcept { return insertButton; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::Label& getPresetNameLabel() noexcept { return presetNameLabel; }
    WatchComp& getWatchComp() noexcept { return watchComp; }

private:
    void deleteSlots();
    void showSelection();
    void restorePanels(const juce::XmlElement* element);
    void askOverwriteChainPreset();
    void manageChainPresets(const PresetRef& container);
    void updatePresetControls();
    void showRackMenu(juce::PopupMenu menu, juce::PopupMenu::Options options, int slot);
    int slotBeforeOutput() const;
    RackModel::SlotSaver slotSaver();
    juce::Component* dialogParent();

    Session& session;
    PresetStore& presetStore;
    juce::ValueTree rack;
    std::unique_ptr<RackHost> host;
    RackModel model;
    std::map<juce::String, juce::Image> rackBackgrounds;
    std::vector<std::unique_ptr<EquipPanelComp>> slots;
    std::vector<std::unique_ptr<MeterPanelComp>> meterPanels;
    juce::Rectangle<int> clearAllArea;
    juce::ComboBox rackBox;
    juce::TextButton bypassAllButton { "Bypass All" }, clearButton { "Clear" },
        chainPresetsButton { "Chain Presets..." }, insertButton { "+" };
    juce::Label presetLabel, presetNameLabel;
    juce::TextButton saveButton { "Save" };
    WatchComp watchComp;
    juce::Image background;

    JUCE_DECLARE_WEAK_REFERENCEABLE(EquipTab)
};
