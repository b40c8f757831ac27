#pragma once
// The two lists on the left of the SCHEDULE tab, from which the user picks what the
// reservation grid shows.
//
// EquipFilter ("Equipment"): one toggle per chain of the connected server (its first
// unit stands for it), then one per unit; several may be on at once.
// PresetFilter ("Presets"): "Chain A" and "Chain B" (the racks as the equipment tab
// last wrote them into the editor state) and the user's chain presets of the selected
// server; the schedule tab keeps at most one on.
//
// Which toggles were on is kept in the "schedule" element of the session's editor
// state ("equip_list_indices", "preset_list_indices": positions joined with ":"),
// written when a list is destroyed and read back when the next one is built. A
// rebuild (connection changes) turns every toggle off. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class Equip;
class Session;

namespace ScheduleSelection
{
// "0:3" from {0, 3}; empty for none.
juce::String join(const std::vector<int>& positions);
// The positions of a stored text: pieces split at ":", each read as a decimal
// integer (text that is not a number counts as 0); an empty text gives none.
std::vector<int> split(const juce::String& text);
}

class EquipFilter : public juce::Component
{
public:
    struct Entry
    {
        std::shared_ptr<Equip> unit; // may be empty (a chain whose first unit is unknown)
        std::unique_ptr<juce::ToggleButton> toggle;
    };

    explicit EquipFilter(Session& session);
    ~EquipFilter() override;

    // Rebuilds the entries from the session's chains and units; every toggle off.
    void rebuild();
    // The units of the entries that are on, in list order.
    std::vector<std::shared_ptr<Equip>> getSelected() const;
    // Every toggle off, without notification.
    void deselectAll();

    // Adds the listener to (or removes it from) every current toggle; toggles of a later
    // rebuild do not have it until it is added again.
    void addButtonListener(juce::Button::Listener* listener);
    void removeButtonListener(juce::Button::Listener* listener);

    int getNumEntries() const noexcept { return (int) entries.size(); }
    juce::ToggleButton& getToggle(int index) const { return *entries.at((size_t) index).toggle; }
    const std::shared_ptr<Equip>& getUnit(int index) const { return entries.at((size_t) index).unit; }

    void resized() override;

private:
    Session& session;
    juce::XmlElement* schedule = nullptr;
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EquipFilter)
};

class PresetFilter : public juce::Component
{
public:
    struct Entry
    {
        std::vector<std::shared_ptr<Equip>> units;
        std::unique_ptr<juce::ToggleButton> toggle;
    };

    explicit PresetFilter(Session& session);
    ~PresetFilter() override;

    // "Chain A", "Chain B", then the user's chain presets in document order.
    void rebuild();
    // The units of the last entry that is on; empty when none is.
    std::vector<std::shared_ptr<Equip>> getSelected() const;

    void addButtonListener(juce::Button::Listener* listener);
    void removeButtonListener(juce::Button::Listener* listener);

    int getNumEntries() const noexcept { return (int) entries.size(); }
    juce::ToggleButton& getToggle(int index) const { return *entries.at((size_t) index).toggle; }
    const std::vector<std::shared_ptr<Equip>>& getUnits(int index) const { return entries.at((size_t) index).units; }

    // The units a rack or preset element names: "Single" by its "id", "Dual" by the
    // "id" of each of its children (a missing id counts as -1); units the server does
    // not have, and chain stand-ins that do not start a server chain, are left out.
    std::vector<std::shared_ptr<Equip>> collectUnits(const juce::XmlElement* element) const;

    void resized() override;

private:
    void addEntry(const juce::String& name, std::vector<std::shared_ptr<Equip>> units);
    void addPresets(const juce::XmlElement* element);

    Session& session;
    juce::XmlElement* schedule = nullptr;
    std::vector<Entry> entries;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetFilter)
};
