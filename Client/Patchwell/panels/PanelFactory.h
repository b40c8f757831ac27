#pragma once
// The panel factory: the one place that knows every panel class. It compares a unit's
// model with the 101 equipment type ids (exactly: code points, case, no trimming),
// looks up the parameter list of the unit's instance and builds the class of that id
// through its creator. A model outside the table, and a type whose class a later
// release builds, give UnknownEquipComp.
#include "EquipComp.h"

#include <functional>

class AudioParameter;

namespace panelfactory
{
struct Selectors
{
    juce::ComboBox* link = nullptr;     // the slot view's "Link L/R:" selector
    juce::ComboBox* midSide = nullptr;  // its "Mid/Side:" selector
};

using Creator = std::function<std::unique_ptr<EquipComp>(PanelSession&, std::shared_ptr<Equip>,
                                                         const ControlMgr::ParameterList&, const Selectors&)>;

struct TypeEntry
{
    const char* typeId;
    Creator create; // empty: the class is not in this build yet
};

// The 101 type ids in the order of comparison.
const std::vector<TypeEntry>& typeTable();
// Whether this build has the class of a type id (false for unknown ids).
bool isBuilt(const juce::String& typeId);

// The factory: throws what a panel constructor throws (std::out_of_range for a short
// parameter list). Message thread.
std::unique_ptr<EquipComp> createEquipComp(PanelSession& session, const AudioParameter& parameters,
                                           std::shared_ptr<Equip> equip, const Selectors& selectors = {});

// What a slot view builds: the factory's panel, or, when its constructor fails, the
// placeholder, with the failure logged; nothing is thrown.
std::unique_ptr<EquipComp> createSlotPanel(PanelSession& session, const AudioParameter& parameters,
                                           std::shared_ptr<Equip> equip, const Selectors& selectors = {});
}
