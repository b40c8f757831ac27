#pragma once
// RackModel: the EQUIPMENT tab's rack logic, without a component. It edits the rack tree
// (see RackPositions.h), the selected slot and the current chain preset, keeps the two
// saved racks "RackA" and "RackB" in the session's state element, and builds the insert,
// dual-mono and chain preset menus as data. Every rack command goes through dispatch(),
// which says what the tab must do afterwards (send CONFIGURE, rebuild the slot views,
// switch "Bypass All" off and restore the panels; or ask, or open the preset dialog).
//
// Command ids (dispatch): 1 clear, 2 remove the slot, 3 overwrite the current user chain
// preset, 4 and 5 switch to rack A or B, 6 adopt the server's configuration,
// 1000 + unit id, 20000 + chain id, 30000 + k factory chain preset, 31000 + k user chain
// preset (or an "Add / Remove..." entry), 32000 + k dual-mono pair. Ranges are tested
// from the top down.
//
// What comes from outside (a saved rack, a preset, a favourite, a chain id, the server's
// configuration) is checked against the session's units and chains: unknown units and
// chains are dropped and logged, never put into the rack. No insertion makes the rack
// hold more than 8 devices. Menu ids stand for elements of the presets trees by path,
// so a tree replaced since the menu was built (a reconnect, a write of the user file)
// is never touched through a stale pointer; forgetMenus() drops them.
//
// Message thread only.
#include "Equip.h"
#include "PresetStore.h"
#include "RackPositions.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

// What the rack logic needs of the session.
class RackHost
{
public:
    virtual ~RackHost() = default;
    // The unit of an id (null for a negative id, 200 and unknown ids).
    virtual std::shared_ptr<Equip> findEquip(int id) const = 0;
    // The units in long-name order; empty while not connected.
    virtual std::vector<std::shared_ptr<Equip>> getEquipList() const = 0;
    // The server's chains by chain id; empty while not connected.
    virtual std::map<int, std::shared_ptr<Chain>> getChainMap() const = 0;
    // A new position with its defaults for these units.
    virtual juce::ValueTree createPosition(int left, int right) = 0;
    // The rack the server sent with its last CONFIGURE (a "rack" tree of positions).
    virtual juce::ValueTree getReceivedConfig() = 0;
    // A place that outlives the tab for the rack as it stood when the link went down
    // (an invalid tree forgets it), and what was kept there.
    virtual void keepRack(const juce::ValueTree& rack) = 0;
    virtual juce::ValueTree getKeptRack() const = 0;
    // The name of the server granted last (kept after the link went down).
    virtual juce::String getServerName() const = 0;
    // One log line; the text is written as given (callers start it with a blank).
    virtual void logLine(const juce::String& text) = 0;
};

// An element of a presets tree, by the path of child indices from the tree's root with
// the tag and "name" of every step. Resolving walks the path in a tree and, where a step
// no longer matches (another instance changed the file), takes the first sibling of the
// same tag and name.
class PresetRef
{
public:
    PresetRef() = default;
    // The element below root; an empty reference when it is not below root.
    static PresetRef of(const juce::XmlElement* root, const juce::XmlElement* element, bool factory);

    juce::XmlElement* resolve(juce::XmlElement* root) const;
    juce::XmlElement* resolve(PresetStore& store) const;

    // The reference written into an element's attributes and "Step" children, and read
    // back (an empty reference from null or an element without steps).
    void writeTo(juce::XmlElement& element) const;
    static PresetRef readFrom(const juce::XmlElement* element);

    bool isValid() const noexcept { return ! steps.empty(); }
    bool isFactory() const noexcept { return factory; }
    juce::String getTag() const { return steps.empty() ? juce::String() : steps.back().tag; }
    juce::String getName() const { return steps.empty() ? juce::String() : steps.back().name; }

private:
    struct Step
    {
        int index;
        juce::String tag, name;
    };
    std::vector<Step> steps;
    bool factory = false;
};

// One entry of a rack menu (or a submenu holding entries).
struct RackMenuNode
{
    enum Kind
    {
        unit,        // one unit (EquipMenuItem); also a server chain, shown by its first unit
        unitList,    // a chain preset (ChainMenuItem)
        pair,        // a dual-mono pair (ChainMenuItem that adds to the rack)
        command,     // a plain entry ("Add / Remove...", "Clear All")
        submenu,
        separator
    };

    Kind kind = command;
    int id = 0;
    juce::String label;
    std::vector<std::shared_ptr<Equip>> units;
    std::vector<int> chainUnits; // a server chain's entry: the ids of all its units
    bool enabled = true;
    std::vector<RackMenuNode> children; // submenu entries

    // The first entry with this id below (or at) this node, or null.
    const RackMenuNode* find(int menuId) const;
};
using RackMenu = std::vector<RackMenuNode>;

class RackModel
{
public:
    enum CommandId
    {
        clearAllCommand = 1,
        removeSlotCommand = 2,
        overwritePresetCommand = 3,
        rackACommand = 4,
        rackBCommand = 5,
        adoptCommand = 6
    };
    static constexpr int equipBase = 1000, chainBase = 20000, factoryPresetBase = 30000,
                         userPresetBase = 31000, dualMonoBase = 32000;

    // What the tab does after a command.
    struct Outcome
    {
        bool refresh = false;  // send CONFIGURE, rebuild the slot views, Bypass All off, restore
        bool refused = false;  // nothing changed (logged)
        std::unique_ptr<juce::XmlElement> loaded; // the saved rack or preset loaded (a copy)
        bool askOverwrite = false;  // id 3: ask before overwriting the current chain preset
        PresetRef manage;           // an "Add / Remove..." entry: its container
        std::vector<int> resendLinks; // positions whose settings the server is sent again
    };

    // Appends the slot elements of every slot view, in slot order ("Single", "Dual").
    using SlotSaver = std::function<void(juce::XmlElement&)>;

    RackModel(RackHost& host, juce::ValueTree rack, juce::XmlElement& state, PresetStore& presets);

    // --- Commands ---
    Outcome dispatch(int id, int slot);
    // Called with a slot index before that slot's view goes (removal, clearing).
    std::function<void(int)> aboutToBeRemoved;
    // Called whenever the current chain preset changed.
    std::function<void()> chainPresetChanged;

    void clearAll();
    void removeSlot(int slot);
    bool insertEquipment(int id, int slot);
    bool insertChain(int id, int slot);
    bool insertDualMonoPair(int id, int slot);
    bool isAlreadyInRack(int id) const;
    // The saved rack element; emptyBefore is set when positions were made from it.
    juce::XmlElement* switchRack(const juce::String& name, bool& emptyBefore);
    // The server's configuration becomes the rack. Positions that hold the same units
    // as at the same place in the kept rack (when the link went down, or in the saved
    // rack of a restored state; on the server it names, or on any when it names none)
    // take back the settings they had there; their indices are returned, for the server
    // to be told. The kept rack is used by the first configuration with positions; an
    // empty one leaves it kept.
    std::vector<int> adoptReceivedRack();
    // The link is down: the rack is emptied, its positions kept (a rack already empty
    // keeps what was kept before) for the server's first configuration afterwards. Any
    // other rack command forgets them.
    void emptyForLostLink();

    // Positions from the slot elements of a saved rack or preset (the rack is emptied
    // first by the caller); selects slot 0 when the element has children, else none.
    void appendPositionsFromXml(const juce::XmlElement& element);
    // The "Audio" elements onto the positions: the one of a slot element that made no
    // position is dropped with it; the last one belongs to the output position.
    void loadAudioSettings(const juce::XmlElement& element);
    // Which slot gets which saved element after a rebuild: slotIds are the views' (left,
    // right) ids; with no element the positions not yet initialised get none (and are
    // marked initialised).
    struct Restore
    {
        int slot;
        const juce::XmlElement* element;
    };
    std::vector<Restore> restorePlan(const juce::XmlElement* element, const std::vector<std::pair<int, int>>& slotIds);
    // Removes positions whose units the server does not offer (logged); an output
    // position left alone goes too.
    void dropUnknownUnits();

    // --- The two racks ---
    // The shown rack into "RackA" or "RackB" (by "rack_sel").
    void saveRackState(const SlotSaver& saveSlots);
    // Deep copies of every child of one saved rack over the other.
    void copyRack(const juce::String& from, const juce::String& to);
    int getRackSelection() const;
    void setRackSelection(int rack);

    // --- Selection and state element ---
    int getSelectedSlot() const noexcept { return selectedSlot; }
    void setSelectedSlot(int slot);
    // The "selected" attribute read back (def when absent).
    int readSelectedSlot(int def);
    bool getMasterBypass() const;
    void setMasterBypass(bool on);

    // --- Menus ---
    int getFreePositions() const { return rackpos::freePositions(rack); }
    // The insert menu's top level for the free positions: the category submenus, the
    // server chains that fit, a separator, the dual-mono pairs and the analog switches.
    RackMenu buildInsertMenu(int freePositions);
    RackMenu buildDualMonoMenu();
    // The "Chain Presets..." menu: "Factory" and "User" submenus.
    RackMenu buildChainPresetMenu();
    // Drops every menu id (on connection and disconnection).
    void forgetMenus();

    // --- Chain presets ---
    juce::String getCurrentChainPreset() const { return presets.getCurrentChainPreset(); }
    // The user chain preset shown as current, or null (no current one, or removed).
    juce::XmlElement* findCurrentChainPreset();
    void setCurrentChainPreset(const PresetRef& preset);
    void forgetChainPreset();
    // Replaces the children of the current user chain preset by the rack; false when
    // there is none.
    bool overwriteChainPreset(const SlotSaver& saveSlots);
    // The "Add / Remove..." dialog's answer for a container.
    enum class ManageResult
    {
        cancelled,
        nothing,
        categoryAdded,
        presetAdded,
        duplicateName,
        removed
    };
    struct ManageAnswer
    {
        bool accepted = false;
        int action = 1;     // 1 Add, 2 Remove
        int kind = 1;       // 1 Preset, 2 Category
        juce::String name;  // the name field
        int entry = 0;      // the entry box's id: the 1-based child position of the entry
    };
    ManageResult manageChainPresets(const PresetRef& container, const ManageAnswer& answer,
                                    const SlotSaver& saveSlots);
    // The preset's units: every "Single" and every child of a "Dual" that the server
    // offers, by its "id".
    std::vector<std::shared_ptr<Equip>> unitsOfPreset(const juce::XmlElement& preset) const;

    // --- Saved rack contents ---
    // The slot elements of the slot views, then one "Audio" per position.
    void writeRackElement(juce::XmlElement& element, const SlotSaver& saveSlots) const;

    juce::ValueTree& getRack() noexcept { return rack; }
    juce::XmlElement& getState() noexcept { return state; }
    RackHost& getHost() noexcept { return host; }

private:
    juce::XmlElement* loadFactoryChainPreset(int id, bool& emptyBefore);
    juce::XmlElement* loadUserChainPreset(int id, bool& emptyBefore, Outcome& outcome);
    void loadPreset(const juce::XmlElement& preset, bool& emptyBefore);
    void addChainPresetItems(RackMenu& menu, std::map<int, PresetRef>& ids, int& nextId, juce::XmlElement& parent,
                             juce::XmlElement& root, bool user);
    std::vector<int> idsInserted(int id) const;
    bool fits(int devices);
    juce::XmlElement* dualMonoElement(bool create);
    std::shared_ptr<Chain> chainOf(int chainId) const;
    bool isChainUnit(int equipId) const;
    void log(const juce::String& text) { host.logLine(" " + text); }
    // The current chain preset's reference lives in the state element, so a tab built
    // later for the same session (the editor closed and opened again) still finds it.
    PresetRef currentPresetRef() const;
    void storeCurrentPresetRef(const PresetRef& preset);

    RackHost& host;
    juce::ValueTree rack;
    juce::XmlElement& state;
    PresetStore& presets;
    int selectedSlot = -1;
    std::map<int, PresetRef> factoryChainPresetIds, userChainPresetIds, dualMonoIds;
};

// The favourites' "+" menu: the units by the kinds their category tokens contain
// (1000 + id), a unit in every kind it matches, the chains (20000 + chain id), and after
// a separator the analog switches.
RackMenu buildFavouritesMenu(const std::vector<std::shared_ptr<Equip>>& units,
                             const std::map<int, std::shared_ptr<Chain>>& chains);

// How much of a server chain (its units, by id) this rack holds.
enum class ChainInRack
{
    none,
    part,  // some of its units: inserting the chain is refused
    whole
};
ChainInRack chainInRack(const std::vector<int>& chainUnits, const juce::ValueTree& rack);
// The ids of every unit of a server chain's rows.
std::vector<int> chainUnitIds(const Chain& chain);

// The insert menu's row of a server chain: the status of its first unit (firstUnit),
// unless this rack holds the chain ("In Rack") or a part of it ("Unavailable"); both
// rows are greyed, as inserting the chain then is refused.
EquipMenuStatus serverChainMenuStatus(const EquipMenuStatus& firstUnit, const std::vector<int>& chainUnits,
                                      const juce::ValueTree& rack);

// The status of a menu row for a list of units (a chain preset, or a dual-mono pair
// when pairEntry): the first of "Update Plugin", "Unavailable", "Out For Repair",
// "Reserved", "Free", "No Credits", the cost, "In Rack", "Unavailable", the cost that
// holds. rate is the units' hourly cost (getChainCreditRate for a pair, else
// getCreditRate). On a partner studio's server a list counts as reserved when the first
// units of its server chains are reserved; a list without such a unit is not reserved.
EquipMenuStatus chainMenuStatus(const std::vector<std::shared_ptr<Equip>>& units, bool pairEntry,
                                const juce::ValueTree& rack, bool partnerServer, float rate, float credits);
