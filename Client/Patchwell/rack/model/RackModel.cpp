/*
 * Turns menu choices into edits of the rack's value tree, builds the menus that offer them, and
 * saves and restores racks as XML. Ids are split into ranges; the menu builders note a PresetRef
 * for each preset or pair id they hand out, and dispatch looks it up, so a menu has to be built
 * before its preset and pair ids work. Rows with devices come first in the rack and one output
 * position follows them, which inserting, removing and loading rely on. The selection, the rack
 * choice and the path of the current preset are kept in the state XML.
 */
#include "RackModel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int statusReserved = 4, statusOutForRepair = 7;
constexpr int usageNotUsed = 0, usageOther = 1, usageMine = 2;
constexpr juce::uint32 white = 0xffffffff, lightGreen = 0xff90ee90, orange = 0xffe56728, inRackColour = 0x9990ee90;

bool isSlotElement(const juce::XmlElement& e)
{
    return e.hasTagName("Single") || e.hasTagName("Dual");
}

// The tokens of a category: split at "/", empty tokens kept; none for an empty text.
juce::StringArray categoryTokens(const juce::String& category)
{
    juce::StringArray tokens;
    if (category.isEmpty())
        return tokens;
    // For "limiter//reverb" the slashes at 7 and 8 give "limiter", "" and "reverb". The empty
    // token matches no kind, so the menus file that entry under "Other".
    int start = 0;
    for (;;)
    {
        const int slash = category.indexOfChar(start, '/');
        if (slash < 0)
        {
            tokens.add(category.substring(start));
            return tokens;
        }
        tokens.add(category.substring(start, slash));
        start = slash + 1;
    }
}

juce::String withoutNumber(const juce::String& longName)
{
    // "Tube EQ (#2)" is cut at 7 and gives "Tube EQ"; a name without " (#" is returned whole.
    const int cut = longName.indexOf(" (#");
    return cut >= 0 ? longName.substring(0, cut) : longName;
}

RackMenuNode submenu(const juce::String& name, std::vector<RackMenuNode> children)
{
    RackMenuNode node;
    node.kind = RackMenuNode::submenu;
    node.label = name;
    node.children = std::move(children);
    return node;
}

RackMenuNode separator()
{
    RackMenuNode node;
    node.kind = RackMenuNode::separator;
    return node;
}

juce::String costText(float rate)
{
    return juce::String(rate, 2) + " cr/hr";
}

int childPosition(const juce::XmlElement& parent, const juce::XmlElement& child)
{
    // Compares addresses, not names, and counts children of every tag, because PresetRef::resolve
    // hands the number to getChildElement, which counts the same way.
    int i = 0;
    for (auto* c : parent.getChildIterator())
    {
        if (c == &child)
            return i;
        ++i;
    }
    return -1;
}

bool findPath(const juce::XmlElement& from, const juce::XmlElement& target, std::vector<const juce::XmlElement*>& path)
{
    // A depth-first search with path as its stack: an element is pushed before its children are
    // searched and popped when that branch fails. On success path runs from the first level below
    // the start down to the target; on failure it is as it was on entry. The start itself is not
    // found.
    for (auto* c : from.getChildIterator())
    {
        path.push_back(c);
        if (c == &target || findPath(*c, target, path))
            return true;
        path.pop_back();
    }
    return false;
}
} // namespace

//==============================================================================
PresetRef PresetRef::of(const juce::XmlElement* root, const juce::XmlElement* element, bool factory)
{
    // A preset is noted as steps from the root instead of as a pointer, because the store replaces
    // its trees and frees the old elements. When the element is the root itself or not below it,
    // the steps stay empty and resolve returns null.
    PresetRef ref;
    ref.factory = factory;
    if (root == nullptr || element == nullptr)
        return ref;
    std::vector<const juce::XmlElement*> path;
    if (! findPath(*root, *element, path))
        return ref;
    const juce::XmlElement* parent = root;
    for (auto* e : path)
    {
        ref.steps.push_back({ childPosition(*parent, *e), e->getTagName(), e->getStringAttribute("name") });
        parent = e;
    }
    return ref;
}

juce::XmlElement* PresetRef::resolve(juce::XmlElement* root) const
{
    if (root == nullptr || steps.empty())
        return nullptr;
    auto* at = root;
    for (const auto& step : steps)
    {
        auto matches = [&step](const juce::XmlElement* e) {
            return e != nullptr && e->hasTagName(step.tag) && e->getStringAttribute("name") == step.name;
        };
        // The index is tried first, since siblings may share tag and name. If it no longer fits,
        // the first sibling with the same tag and name is taken: when the child at 1 was removed,
        // a preset noted at 3 now sits at 2 and is found by the search.
        auto* next = at->getChildElement(step.index);
        if (! matches(next))
        {
            next = nullptr;
            for (auto* c : at->getChildIterator())
                if (matches(c))
                {
                    next = c;
                    break;
                }
        }
        // One lost step ends the search with null. Returning the element reached so far would pass
        // off a category as the preset.
        if (next == nullptr)
            return nullptr;
        at = next;
    }
    return at;
}

juce::XmlElement* PresetRef::resolve(PresetStore& store) const
{
    return resolve(factory ? store.getFactoryRoot() : store.getUserRoot());
}

void PresetRef::writeTo(juce::XmlElement& element) const
{
    element.setAttribute("factory", factory ? 1 : 0);
    // The steps are appended in order from the root down, and readFrom relies on that order. The
    // element should hold no older "Step" children, which is why storeCurrentPresetRef makes a new
    // one each time.
    for (const auto& step : steps)
    {
        auto* e = element.createNewChildElement("Step");
        e->setAttribute("index", step.index);
        e->setAttribute("tag", step.tag);
        e->setAttribute("name", step.name);
    }
}

PresetRef PresetRef::readFrom(const juce::XmlElement* element)
{
    PresetRef ref;
    if (element == nullptr)
        return ref;
    ref.factory = element->getIntAttribute("factory", 0) != 0;
    for (auto* e : element->getChildWithTagNameIterator("Step"))
        ref.steps.push_back({ e->getIntAttribute("index", 0), e->getStringAttribute("tag"), e->getStringAttribute("name") });
    return ref;
}

const RackMenuNode* RackMenuNode::find(int menuId) const
{
    // Submenus and separators are made without an id of their own, so they are no match even when
    // the number is equal; a submenu's children are still searched.
    if (kind != submenu && kind != separator && id == menuId)
        return this;
    for (const auto& c : children)
        if (auto* found = c.find(menuId))
            return found;
    return nullptr;
}

//==============================================================================
RackModel::RackModel(RackHost& h, juce::ValueTree r, juce::XmlElement& s, PresetStore& p)
    : host(h), rack(std::move(r)), state(s), presets(p)
{
    selectedSlot = state.getIntAttribute("selected", -1);
}

// The ranges are tested from the highest base down, so each test relies on the larger ids being
// gone already. The plain commands in the last branches have to lie below equipBase. An edit of
// the rack runs in three steps: the rows, then the output position if the rack was empty, then the
// saved audio settings.
RackModel::Outcome RackModel::dispatch(int id, int slot)
{
    Outcome outcome;
    // Read before any edit. The loaders empty the rack themselves, so they set this flag to ask
    // for a new output position further down.
    bool emptyBefore = rack.getNumChildren() == 0;
    const juce::XmlElement* loaded = nullptr;

    auto refused = [&outcome]() -> Outcome {
        outcome.refused = true;
        return std::move(outcome);
    };

    // The rack the link lost is for the server's configuration only; once the user
    // changes the rack it would be stale.
    if (id != adoptCommand && id != overwritePresetCommand)
        host.keepRack({});

    if (id == clearAllCommand)
    {
        clearAll();
        outcome.refresh = true;
        return outcome;
    }
    if (id == removeSlotCommand)
    {
        // Bounded by the number of devices, not of children, so the output position cannot be
        // removed by itself.
        if (slot < 0 || slot >= rackpos::deviceCount(rack))
            return refused();
        removeSlot(slot);
        outcome.refresh = true;
        return outcome;
    }
    if (id == overwritePresetCommand)
    {
        outcome.askOverwrite = true;
        return outcome;
    }
    // A unit can be in the rack once. Preset and command ids list no units in idsInserted, so they
    // pass this test.
    if (isAlreadyInRack(id))
    {
        log("insert ignored, device already in rack, choice: " + juce::String(id) + " ");
        return refused();
    }

    if (id >= dualMonoBase)
    {
        if (! insertDualMonoPair(id, slot))
            return refused();
    }
    else if (id >= userPresetBase)
    {
        loaded = loadUserChainPreset(id, emptyBefore, outcome);
        // loaded is null in this case as well, so this test has to come before the null check, or
        // opening the dialog would count as a refusal.
        if (outcome.manage.isValid())
            return outcome; // the dialog decides; nothing is sent or rebuilt
        if (loaded == nullptr)
            return refused();
    }
    else if (id >= factoryPresetBase)
    {
        loaded = loadFactoryChainPreset(id, emptyBefore);
        if (loaded == nullptr)
            return refused();
    }
    else if (id >= chainBase)
    {
        if (! insertChain(id, slot))
            return refused();
    }
    else if (id >= equipBase)
    {
        if (! insertEquipment(id, slot))
            return refused();
    }
    else if (id == rackACommand || id == rackBCommand)
    {
        loaded = switchRack(id == rackACommand ? "RackA" : "RackB", emptyBefore);
    }
    else if (id == adoptCommand)
    {
        outcome.resendLinks = adoptReceivedRack();
        outcome.refresh = true;
        return outcome;
    }
    else
    {
        // No command of its own: the rack is sent and shown again as it is.
        outcome.refresh = true;
        return outcome;
    }

    // The first device into an empty rack brings the output position with it: 0 children become 1
    // by the insert and 2 here. A rack that held devices before already has its output at the end.
    if (emptyBefore && rack.getNumChildren() > 0)
        rack.appendChild(host.createPosition(rackpos::noDevice, rackpos::noDevice), nullptr);
    // loaded points into the state or a preset tree, whose elements can go away, so the outcome
    // gets a copy. The settings follow the output position because the last "Audio" element is
    // meant for it.
    if (loaded != nullptr)
    {
        outcome.loaded = std::make_unique<juce::XmlElement>(*loaded);
        loadAudioSettings(*outcome.loaded);
    }
    outcome.refresh = true;
    return outcome;
}

//==============================================================================
void RackModel::clearAll()
{
    // Announced while the rows are still there, so that a listener can look at the position it is
    // told about. The output position is not announced.
    for (int i = 0; i < rackpos::deviceCount(rack); ++i)
        if (aboutToBeRemoved)
            aboutToBeRemoved(i);
    rack.removeAllChildren(nullptr);
    setSelectedSlot(-1);
    forgetChainPreset();
}

bool RackModel::isChainUnit(int equipId) const
{
    const auto unit = host.findEquip(equipId);
    // The category must be exactly "chain". A unit the host does not know is no chain unit, so it
    // ends a run in removeSlot.
    return unit != nullptr && unit->category == "chain";
}

void RackModel::removeSlot(int slot)
{
    // The left unit alone decides whether the position belongs to a chain.
    const int left = rack.getChild(slot).getProperty("left", rackpos::noDevice);
    if (isChainUnit(left))
    {
        // The whole run of chain units around the slot goes together.
        int first = slot;
        while (first > 0 && isChainUnit(rack.getChild(first - 1).getProperty("left", rackpos::noDevice)))
            --first;
        // Rows are taken out at first each time, while the listener gets the slot numbers from
        // before the removal: for a run in slots 2 to 4 it is told 2, 3 and 4, and row 2 is
        // removed three times.
        int viewIndex = first;
        while (rack.getNumChildren() > first
               && isChainUnit(rack.getChild(first).getProperty("left", rackpos::noDevice)))
        {
            if (aboutToBeRemoved)
                aboutToBeRemoved(viewIndex++);
            rack.removeChild(first, nullptr);
        }
        // At most the output position is left. It goes too, because dispatch adds a new one only
        // to a rack without children.
        if (rack.getNumChildren() < 2)
            rack.removeAllChildren(nullptr);
        forgetChainPreset();
        setSelectedSlot(-1);
        return;
    }

    if (aboutToBeRemoved)
        aboutToBeRemoved(slot);
    // Two children are the last device and the output position, which go together.
    if (rack.getNumChildren() == 2)
        rack.removeAllChildren(nullptr);
    else
        rack.removeChild(slot, nullptr);

    if (rack.getNumChildren() > 0)
    {
        // The last index now belongs to the output position, which cannot be selected. With three
        // devices and slot 2 selected, removing one leaves three children; 2 is then the output,
        // so the selection returns to 0. Smaller selections keep their number.
        if (selectedSlot >= rack.getNumChildren() - 1)
            setSelectedSlot(0);
    }
    else
    {
        // The last unit went: the rack is as empty as after "Clear", and a "Save" now
        // would store nothing over the preset.
        setSelectedSlot(-1);
        forgetChainPreset();
    }
}

bool RackModel::fits(int devices)
{
    // The insert methods ask before they touch the rack, so a refused insert leaves it as it was.
    if (devices <= getFreePositions())
        return true;
    log("insert ignored, the rack holds at most " + juce::String(rackpos::maxDevices) + " devices");
    return false;
}

namespace
{
int insertionIndex(const juce::ValueTree& rack, int slot)
{
    // The largest index allowed is that of the output position, and inserting there pushes the
    // output down, so it stays last. With two devices and the output, slot 9 becomes 2 and slot -1
    // becomes 0; passed on unchanged, -1 would append behind the output. An empty rack gives 0.
    const int last = juce::jmax(0, rack.getNumChildren() - 1);
    return juce::jlimit(0, last, slot);
}
} // namespace

bool RackModel::insertEquipment(int id, int slot)
{
    const int e = id - equipBase;
    if (host.findEquip(e) == nullptr)
    {
        log("insert ignored, unknown device: " + juce::String(e));
        return false;
    }
    if (! fits(1))
        return false;

    slot = insertionIndex(rack, slot);
    rack.addChild(host.createPosition(e, e), slot, nullptr);

    // With two devices and the output, inserting at 2 makes four children, and 4 == 2 + 2. In a
    // rack that was empty there is one child and no output yet, so nothing is moved.
    if (rack.getNumChildren() == slot + 2)
    {
        // Appended to the end of the chain: the output stage's gains move to it, so they
        // stay where they were in the signal path. Its L/R link is the unit's own.
        auto added = rack.getChild(slot);
        auto output = rack.getChild(slot + 1);
        added.setProperty("gain_left", output.getProperty("gain_left"), nullptr);
        added.setProperty("gain_right", output.getProperty("gain_right"), nullptr);
        output.setProperty("gain_left", 0, nullptr);
        output.setProperty("gain_right", 0, nullptr);
    }
    // The current chain preset stays remembered here, unlike after inserting a chain or a pair, so
    // a preset can be extended by a unit and then overwritten.
    setSelectedSlot(slot);
    return true;
}

std::shared_ptr<Chain> RackModel::chainOf(int chainId) const
{
    // The map is a local copy; the shared pointer returned keeps the chain alive after it is gone.
    const auto chains = host.getChainMap();
    const auto it = chains.find(chainId);
    return it != chains.end() ? it->second : nullptr;
}

bool RackModel::insertChain(int id, int slot)
{
    const auto chain = chainOf(id - chainBase);
    if (chain == nullptr)
    {
        log("insert ignored, unknown chain: " + juce::String(id - chainBase));
        return false;
    }

    // The usable rows are collected first, so that the room is checked for what really goes in and
    // a chain with some unknown units is still inserted with the rest. A row may have no right
    // unit, but its left one must be known.
    std::vector<std::pair<int, int>> rows;
    for (const auto& row : chain->getPositions())
    {
        const bool leftKnown = host.findEquip(row.first) != nullptr;
        const bool rightKnown = row.second == rackpos::noDevice || host.findEquip(row.second) != nullptr;
        if (leftKnown && rightKnown)
            rows.push_back(row);
        else
            log("chain " + juce::String(chain->id) + ", row skipped, unknown device: " + juce::String(row.first) + "/"
                + juce::String(row.second));
    }
    if (rows.empty() || ! fits((int) rows.size()))
        return false;

    slot = insertionIndex(rack, slot);
    setSelectedSlot(-1);
    // Rows keep the chain's order: three rows inserted at 1 land at 1, 2 and 3. The selection ends
    // on the first of them.
    for (size_t i = 0; i < rows.size(); ++i)
    {
        rack.addChild(host.createPosition(rows[i].first, rows[i].second), slot + (int) i, nullptr);
        setSelectedSlot(slot);
    }
    forgetChainPreset();
    return true;
}

bool RackModel::insertDualMonoPair(int id, int slot)
{
    // Only buildDualMonoMenu fills this map, and forgetMenus clears it. The unit ids are read from
    // the factory tree now, not remembered from the menu.
    const auto it = dualMonoIds.find(id);
    auto* pair = it != dualMonoIds.end() ? it->second.resolve(presets) : nullptr;
    if (pair == nullptr)
    {
        log("insert ignored, no such dual mono pair: " + juce::String(id));
        return false;
    }
    const int left = pair->getIntAttribute("left", 0), right = pair->getIntAttribute("right", 0);
    if (host.findEquip(left) == nullptr || host.findEquip(right) == nullptr)
    {
        log("insert ignored, unknown device in dual mono pair: " + juce::String(left) + "/" + juce::String(right));
        return false;
    }
    // Both units share one position, so one free place is enough.
    if (! fits(1))
        return false;

    slot = insertionIndex(rack, slot);
    rack.addChild(host.createPosition(left, right), slot, nullptr);
    setSelectedSlot(slot);
    forgetChainPreset();
    return true;
}

std::vector<int> RackModel::idsInserted(int id) const
{
    if (id >= dualMonoBase)
    {
        const auto it = dualMonoIds.find(id);
        if (it == dualMonoIds.end())
            return {};
        // resolve asks for a store it may modify; here only attributes are read from the element
        // it finds.
        const auto* pair = it->second.resolve(const_cast<PresetStore&>(presets));
        if (pair == nullptr)
            return {};
        return { pair->getIntAttribute("left", 0), pair->getIntAttribute("right", 0) };
    }
    // Covers both preset ranges. A preset replaces the rack instead of adding to it, so its units
    // cannot collide with those already there.
    if (id >= factoryPresetBase)
        return {};
    if (id >= chainBase)
    {
        std::vector<int> ids;
        if (const auto chain = chainOf(id - chainBase))
            for (const auto& row : chain->getPositions())
            {
                ids.push_back(row.first);
                ids.push_back(row.second);
            }
        return ids;
    }
    if (id >= equipBase)
        return { id - equipBase };
    return {};
}

bool RackModel::isAlreadyInRack(int id) const
{
    const auto ids = idsInserted(id);
    // One unit found is enough, so a chain is refused as a whole when only part of it is in the
    // rack.
    for (int candidate : ids)
        if (rackpos::holdsUnit(rack, candidate))
            return true;
    return false;
}

juce::XmlElement* RackModel::switchRack(const juce::String& name, bool& emptyBefore)
{
    // The rack being left is not saved here: saveRackState has to run earlier, while "rack_sel"
    // still names that rack. The element is created when missing, so dispatch gets one to load
    // from even for a rack that was never saved.
    auto* element = state.getChildByName(name);
    if (element == nullptr)
        element = state.createNewChildElement(name);
    clearAll();
    // With nothing saved the rack stays without children, and no output position is wanted either.
    if (element->getNumChildElements() > 0)
    {
        emptyBefore = true;
        appendPositionsFromXml(*element);
    }
    else
    {
        emptyBefore = false;
    }
    forgetChainPreset();
    return element;
}

std::vector<int> RackModel::adoptReceivedRack()
{
    // Fetched first, because the kept rack is given up further down, before its settings are used.
    const auto kept = host.getKeptRack();
    clearAll();
    auto received = host.getReceivedConfig();
    if (received.isValid())
    {
        rack.copyPropertiesAndChildrenFrom(received, nullptr);
        // copyPropertiesAndChildrenFrom makes deep copies of the children, so emptying the source
        // leaves the rack's rows alone.
        received.removeAllChildren(nullptr);
    }
    // Done before the steps below, so that the test for an empty rack and the comparison by index
    // see only rows that stay.
    dropUnknownUnits();

    // The kept rack serves the first configuration with positions: an empty one (sent
    // before the grant, which knows no units yet) leaves it for the one to come.
    if (rack.getNumChildren() == 0)
    {
        setSelectedSlot(-1);
        return {};
    }
    host.keepRack({});

    // A kept rack serves the configuration of the server it names; one without a name
    // (the saved rack of a state from an earlier build) serves any server's.
    std::vector<int> restored;
    const bool fromState = kept.isValid() && ! kept.hasProperty(rackpos::keptServer);
    if (kept.isValid() && (fromState || kept.getProperty(rackpos::keptServer).toString() == host.getServerName()))
        for (int i = 0; i < rack.getNumChildren() && i < kept.getNumChildren(); ++i)
        {
            auto position = rack.getChild(i);
            const auto before = kept.getChild(i);
            // Settings return only where the same units sit at the same index. If 12, 15 and the
            // output were kept and 12, 18, 15 and the output arrive, only index 0 matches; 15 has
            // moved and keeps what the server sent. The matching indices go back to dispatch as
            // resendLinks.
            if ((int) before.getProperty("left") != (int) position.getProperty("left")
                || (int) before.getProperty("right") != (int) position.getProperty("right"))
                continue;
            rackpos::takeOwnSettings(position, before);
            restored.push_back(i);
        }
    if (! restored.empty())
        log("rack settings of " + juce::String((int) restored.size()) + " positions kept"
            + (fromState ? ", from a state that names no server" : ""));

    // As a loaded rack does, the server's rack shows its first slot with its panels.
    setSelectedSlot(rackpos::deviceCount(rack) > 0 ? 0 : -1);
    return restored;
}

void RackModel::emptyForLostLink()
{
    // An empty rack does not replace one kept earlier, so losing the link again before a
    // configuration arrives does no harm to it.
    if (rack.getNumChildren() > 0)
    {
        // A ValueTree is a handle to shared data. Without a real copy, emptying the rack below
        // would empty the kept one as well.
        auto kept = rack.createCopy();
        kept.setProperty(rackpos::keptServer, host.getServerName(), nullptr);
        host.keepRack(kept);
    }
    rack.removeAllChildren(nullptr);
}

//==============================================================================
namespace
{
// Which slot elements of a saved rack make a position: their units are offered and the
// rack has room. Both the positions and the "Audio" elements follow this one decision.
struct SlotElement
{
    const juce::XmlElement* element;
    int left, right;
    bool kept;
};

std::vector<SlotElement> slotElementsOf(const juce::XmlElement& saved, const RackHost& host)
{
    // Every "Single" and "Dual" gets an entry, dropped ones included, because loadAudioSettings
    // matches "Audio" elements by counting slot elements.
    std::vector<SlotElement> slots;
    int kept = 0;
    for (auto* child : saved.getChildIterator())
    {
        if (! isSlotElement(*child))
            continue;
        // A "Dual" with fewer than two children stays at -1/-1 and is not kept, but it still
        // counts as a slot.
        SlotElement s { child, -1, -1, false };
        if (child->hasTagName("Single"))
        {
            s.left = s.right = child->getIntAttribute("id", 0);
            s.kept = host.findEquip(s.left) != nullptr;
        }
        else if (child->getNumChildElements() >= 2)
        {
            s.left = child->getChildElement(0)->getIntAttribute("id", 0);
            s.right = child->getChildElement(1)->getIntAttribute("id", 0);
            s.kept = host.findEquip(s.left) != nullptr && host.findEquip(s.right) != nullptr;
        }
        // Once the rack is full, later slots are dropped even if their units are known; those
        // already kept stay.
        if (s.kept && kept >= rackpos::maxDevices)
            s.kept = false;
        if (s.kept)
            ++kept;
        slots.push_back(s);
    }
    return slots;
}
} // namespace

// Only adds rows at the end, so the callers empty the rack first. The output position is left to
// dispatch.
void RackModel::appendPositionsFromXml(const juce::XmlElement& element)
{
    int kept = 0;
    for (const auto& s : slotElementsOf(element, host))
    {
        if (s.kept)
        {
            rack.appendChild(host.createPosition(s.left, s.right), nullptr);
            ++kept;
        }
        else if (kept >= rackpos::maxDevices)
        {
            log("saved rack, slot skipped, the rack holds at most " + juce::String(rackpos::maxDevices) + " devices");
        }
        else
        {
            log("saved rack, slot skipped, unknown device: " + juce::String(s.left) + "/" + juce::String(s.right));
        }
    }
    setSelectedSlot(element.getNumChildElements() > 0 ? 0 : -1);
}

void RackModel::loadAudioSettings(const juce::XmlElement& element)
{
    const auto slots = slotElementsOf(element, host);
    const int numSlots = (int) slots.size();
    int keptBefore = 0, audioIndex = 0;
    // Maps each saved slot to its row, or to -1 if it was dropped. For slots A, X and B with X
    // unknown this gives 0, -1, 1: the first "Audio" goes to row 0, the second is skipped, the
    // third goes to row 1, and the fourth, whose index equals the number of slots, goes to the
    // output in row 2.
    std::vector<int> positionOfSlot;
    for (const auto& s : slots)
    {
        positionOfSlot.push_back(s.kept ? keptBefore : -1);
        if (s.kept)
            ++keptBefore;
    }

    for (auto* audio : element.getChildWithTagNameIterator("Audio"))
    {
        int target = -1;
        if (audioIndex < numSlots)
            target = positionOfSlot[(size_t) audioIndex];
        else if (audioIndex == numSlots)
            target = keptBefore; // the output position
        ++audioIndex;
        // A rack without an output position, or with fewer rows than the element describes,
        // ignores the settings that have no row.
        if (target < 0 || target >= rack.getNumChildren())
            continue;

        auto position = rack.getChild(target);
        const auto defaults = host.createPosition(position.getProperty("left", rackpos::noDevice),
                                                  position.getProperty("right", rackpos::noDevice));
        rackpos::applyAudioElement(position, *audio, defaults);
    }
}

std::vector<RackModel::Restore> RackModel::restorePlan(const juce::XmlElement* element,
                                                       const std::vector<std::pair<int, int>>& slotIds)
{
    // Indices in slotIds have to be those of the rack's positions, since the "initialized" mark is
    // set by the same number.
    std::vector<Restore> plan;
    if (element != nullptr)
    {
        // Saved slots are matched by their unit ids, not by their place, so slots that were
        // dropped at loading do not shift the others. A "Dual" must match on both sides, in the
        // same order.
        for (auto* child : element->getChildIterator())
        {
            if (child->hasTagName("Single"))
            {
                const int id = child->getIntAttribute("id", 0);
                for (int i = 0; i < (int) slotIds.size(); ++i)
                    if (slotIds[(size_t) i].first == id)
                        plan.push_back({ i, child });
            }
            else if (child->hasTagName("Dual") && child->getNumChildElements() >= 2)
            {
                const int left = child->getChildElement(0)->getIntAttribute("id", 0);
                const int right = child->getChildElement(1)->getIntAttribute("id", 0);
                for (int i = 0; i < (int) slotIds.size(); ++i)
                    if (slotIds[(size_t) i].first == left && slotIds[(size_t) i].second == right)
                        plan.push_back({ i, child });
            }
        }
        // These positions got their state from the element, not the defaults.
        for (const auto& r : plan)
            rack.getChild(r.slot).setProperty("initialized", true, nullptr);
        return plan;
    }

    // Without an element, each position is planned once: the mark set here keeps it out of the
    // next plan. The null element stands for the defaults.
    for (int i = 0; i < (int) slotIds.size() && i < rack.getNumChildren(); ++i)
    {
        auto position = rack.getChild(i);
        if (! (bool) position.getProperty("initialized", false))
        {
            position.setProperty("initialized", true, nullptr);
            plan.push_back({ i, nullptr });
        }
    }
    return plan;
}

void RackModel::dropUnknownUnits()
{
    rackpos::dropUnknownDevices(
        rack, [this](int id) { return host.findEquip(id) != nullptr; }, [this](const juce::String& line) { log(line); });
}

//==============================================================================
void RackModel::writeRackElement(juce::XmlElement& element, const SlotSaver& saveSlots) const
{
    // Slots come first, then one "Audio" per position, the output's last: two devices give two
    // slots and three "Audio" elements. loadAudioSettings counts on one more "Audio" than slots.
    // Without a saver only the "Audio" elements are written.
    if (saveSlots)
        saveSlots(element);
    for (int j = 0; j < rack.getNumChildren(); ++j)
        rackpos::writeAudioElement(*element.createNewChildElement("Audio"), rack, j);
}

void RackModel::saveRackState(const SlotSaver& saveSlots)
{
    // A selection other than 1 means "RackB"; without the attribute getRackSelection gives 1.
    const juce::String name = getRackSelection() == 1 ? "RackA" : "RackB";
    auto* element = state.getChildByName(name);
    if (element == nullptr)
        element = state.createNewChildElement(name);
    // writeRackElement only appends, so the old content has to go first or both would be stored.
    element->deleteAllChildElements();
    writeRackElement(*element, saveSlots);
}

void RackModel::copyRack(const juce::String& from, const juce::String& to)
{
    auto* source = state.getChildByName(from);
    auto* target = state.getChildByName(to);
    // Nothing is created here: unless both racks have an element already, the call does nothing.
    // It works on the saved elements, so the rack on show changes only when dispatch loads it.
    if (source == nullptr || target == nullptr)
        return;
    target->deleteAllChildElements();
    for (auto* child : source->getChildIterator())
        target->addChildElement(new juce::XmlElement(*child));
}

int RackModel::getRackSelection() const
{
    return state.getIntAttribute("rack_sel", 1);
}

void RackModel::setRackSelection(int r)
{
    state.setAttribute("rack_sel", r);
}

void RackModel::setSelectedSlot(int slot)
{
    // Field and state are set together, so the selection is saved along with the state.
    selectedSlot = slot;
    state.setAttribute("selected", slot);
}

int RackModel::readSelectedSlot(int def)
{
    // Brings the field back in line when the state element was changed by something other than
    // setSelectedSlot.
    selectedSlot = state.getIntAttribute("selected", def);
    return selectedSlot;
}

bool RackModel::getMasterBypass() const
{
    // Only the exact text "1" means on; a missing attribute or other text reads as off.
    return state.getStringAttribute("master_bypass", "0") == "1";
}

void RackModel::setMasterBypass(bool on)
{
    state.setAttribute("master_bypass", on ? "1" : "0");
}

//==============================================================================
RackMenu RackModel::buildInsertMenu(int freePositions)
{
    const auto units = host.getEquipList();
    const auto chains = host.getChainMap();
    auto dualMono = buildDualMonoMenu();

    static const char* const tokens[] = { "compressor", "limiter", "equalizer", "multi_function",
                                          "saturation", "reverb", "de-esser", "utility" };
    static const char* const names[] = { "Compressors", "Limiters", "Equalizers", "Multi Function",
                                         "Saturation", "Reverbs", "De-Essers", "Utilities" };
    constexpr int numKinds = 8, other = 8, chainsMenu = 9;
    // Indices 0 to 7 follow tokens and names, which have to stay in the same order; 8 is "Other"
    // and 9 is "Chains".
    std::vector<std::vector<RackMenuNode>> menus(10);
    std::vector<std::vector<RackMenuNode>> switches(5);

    for (const auto& unit : units)
    {
        // A unit gets one entry per token: "limiter/switch2" shows it under "Limiters" and under
        // "Analog Switch (#2)", both with the same id. A unit with an empty category appears in no
        // menu.
        for (const auto& token : categoryTokens(unit->category))
        {
            // The units of a chain are offered through the chain's own entry, not singly.
            if (token == "chain")
                continue;
            RackMenuNode entry;
            entry.kind = RackMenuNode::unit;
            entry.id = equipBase + unit->id;
            entry.label = unit->longName;
            entry.units = { unit };

            // The token has to equal a kind exactly here, whereas buildFavouritesMenu accepts one
            // that merely contains it.
            int kind = other;
            for (int k = 0; k < numKinds; ++k)
                if (token == tokens[k])
                    kind = k;
            bool isSwitch = false;
            for (int s = 1; s <= 5; ++s)
                if (token == "switch" + juce::String(s))
                {
                    switches[(size_t) s - 1].push_back(entry);
                    isSwitch = true;
                }
            if (! isSwitch)
                menus[(size_t) kind].push_back(entry);
        }
    }

    // Every chain the server offers, by its own id (the ids may have gaps).
    for (const auto& [chainId, chain] : chains)
    {
        // An id past this limit would reach into the factory preset range, and dispatch would take
        // the chain for a preset.
        if (chain == nullptr || chainId < 0 || chainId >= factoryPresetBase - chainBase)
            continue;
        if ((int) chain->getPositions().size() > freePositions)
            continue;
        RackMenuNode entry;
        entry.kind = RackMenuNode::unit;
        entry.id = chainBase + chainId;
        entry.label = chain->name;
        entry.chainUnits = chainUnitIds(*chain);
        if (! chain->getPositions().empty())
        {
            const auto& own = chain->getEquipment();
            const auto it = own.find(chain->getPositions().front().first);
            if (it != own.end() && it->second != nullptr)
                entry.units = { it->second };
        }
        menus[chainsMenu].push_back(entry);
    }

    RackMenu menu;
    for (int k = 0; k < numKinds; ++k)
        if (! menus[(size_t) k].empty())
            menu.push_back(submenu(names[k], std::move(menus[(size_t) k])));
    if (! menus[other].empty())
        menu.push_back(submenu("Other", std::move(menus[other])));
    if (! menus[chainsMenu].empty())
        menu.push_back(submenu("Chains", std::move(menus[chainsMenu])));
    menu.push_back(separator());
    if (! dualMono.empty())
        menu.push_back(submenu("Dual Mono", std::move(dualMono)));
    for (int s = 0; s < 5; ++s)
        if (! switches[(size_t) s].empty())
            menu.push_back(submenu("Analog Switch (#" + juce::String(s + 1) + ")", std::move(switches[(size_t) s])));
    return menu;
}

juce::XmlElement* RackModel::dualMonoElement(bool create)
{
    auto* root = presets.getFactoryRoot();
    auto* rackPresets = presets.getFactoryRackPresets();
    if (root == nullptr || rackPresets == nullptr)
        return nullptr;
    // The server's element is the parent of its "RackPresets".
    juce::XmlElement* server = nullptr;
    // The root can hold several servers; the right one is known by holding the very "RackPresets"
    // element the store points to, so no name is compared.
    for (auto* s : root->getChildIterator())
        if (s->containsChildElement(rackPresets))
            server = s;
    if (server == nullptr)
        return nullptr;
    auto* dual = server->getChildByName("DualMono");
    // The new element exists only in the factory tree in memory.
    if (dual == nullptr && create)
        dual = server->createNewChildElement("DualMono");
    return dual;
}

RackMenu RackModel::buildDualMonoMenu()
{
    RackMenu menu;
    auto* dual = dualMonoElement(true);
    if (dual == nullptr)
        return menu;
    int next = dualMonoBase;
    for (auto* pair : dual->getChildIterator())
    {
        // Noted before the units are checked, which is harmless: after a skipped pair next has not
        // moved, so the following pair overwrites the note. With the middle of three pairs
        // unknown, base + 0 is the first and base + 1 ends up as the third. A note left by a
        // skipped last pair belongs to no entry.
        dualMonoIds[next] = PresetRef::of(presets.getFactoryRoot(), pair, true);
        const auto left = host.findEquip(pair->getIntAttribute("left", 0));
        const auto right = host.findEquip(pair->getIntAttribute("right", 0));
        if (left == nullptr || right == nullptr)
            continue; // the next pair takes this id
        RackMenuNode entry;
        entry.kind = RackMenuNode::pair;
        entry.id = next++;
        entry.label = withoutNumber(left->longName);
        entry.units = { left, right };
        menu.push_back(entry);
    }
    return menu;
}

std::vector<std::shared_ptr<Equip>> RackModel::unitsOfPreset(const juce::XmlElement& preset) const
{
    std::vector<std::shared_ptr<Equip>> units;
    auto add = [&](const juce::XmlElement& e) {
        // Units the host does not offer are left out, so the list may be shorter than the preset.
        if (auto unit = host.findEquip(e.getIntAttribute("id", -1)))
            units.push_back(unit);
    };
    for (auto* slot : preset.getChildIterator())
    {
        if (slot->hasTagName("Single"))
            add(*slot);
        else if (slot->hasTagName("Dual"))
            for (auto* side : slot->getChildIterator())
                add(*side);
    }
    return units;
}

void RackModel::addChainPresetItems(RackMenu& menu, std::map<int, PresetRef>& ids, int& nextId,
                                    juce::XmlElement& parent, juce::XmlElement& root, bool user)
{
    // Each list has to end before the next range begins. Presets beyond the limit are left out of
    // the menu, while categories still get their submenus.
    const int limit = user ? dualMonoBase : userPresetBase;
    // Each user container, the top one and every category, starts with its own manage entry. Its
    // id refers to the container instead of a preset, and loadUserChainPreset tells the two apart
    // by the tag.
    if (user && nextId < limit)
    {
        ids[nextId] = PresetRef::of(&root, &parent, false);
        RackMenuNode manage;
        manage.kind = RackMenuNode::command;
        manage.id = nextId++;
        manage.label = "Add / Remove...";
        menu.push_back(manage);
    }
    for (auto* child : parent.getChildIterator())
    {
        if (child->hasTagName("Preset"))
        {
            if (nextId >= limit)
                continue;
            ids[nextId] = PresetRef::of(&root, child, ! user);
            RackMenuNode entry;
            entry.kind = RackMenuNode::unitList;
            entry.id = nextId++;
            entry.label = child->getStringAttribute("name");
            entry.units = unitsOfPreset(*child);
            menu.push_back(entry);
        }
        else if (child->hasTagName("Category"))
        {
            RackMenu inner;
            // nextId is shared through all levels, so ids are unique across submenus. A top level
            // with one preset and then a category uses base + 0 for its manage entry, base + 1 for
            // the preset and base + 2 for the category's manage entry.
            addChainPresetItems(inner, ids, nextId, *child, root, user);
            menu.push_back(submenu(child->getStringAttribute("name"), std::move(inner)));
        }
    }
}

RackMenu RackModel::buildChainPresetMenu()
{
    // User presets come and go, so their ids are numbered afresh and none of a removed preset
    // survives. Factory ids are overwritten in place and dropped by forgetMenus.
    userChainPresetIds.clear();
    RackMenu menu;
    auto holdsItems = [](const RackMenu& m) {
        return std::any_of(m.begin(), m.end(), [](const RackMenuNode& n) { return n.kind != RackMenuNode::separator; });
    };

    RackMenu factory, user;
    int next = factoryPresetBase;
    if (auto* rackPresets = presets.getFactoryRackPresets())
        addChainPresetItems(factory, factoryChainPresetIds, next, *rackPresets, *presets.getFactoryRoot(), false);
    next = userPresetBase;
    if (auto* rackPresets = presets.getUserRackPresets())
        addChainPresetItems(user, userChainPresetIds, next, *rackPresets, *presets.getUserRoot(), true);

    if (holdsItems(factory))
        menu.push_back(submenu("Factory", std::move(factory)));
    if (holdsItems(user))
        menu.push_back(submenu("User", std::move(user)));
    return menu;
}

void RackModel::forgetMenus()
{
    // From here on, preset and pair ids from a menu built earlier are refused by dispatch until
    // the menus are built again.
    factoryChainPresetIds.clear();
    userChainPresetIds.clear();
    dualMonoIds.clear();
}

//==============================================================================
void RackModel::loadPreset(const juce::XmlElement& preset, bool& emptyBefore)
{
    for (int i = 0; i < rackpos::deviceCount(rack); ++i)
        if (aboutToBeRemoved)
            aboutToBeRemoved(i);
    rack.removeAllChildren(nullptr);
    appendPositionsFromXml(preset);
    // Tells dispatch to append the output position, since the old one went with the old rows. If
    // no slot could be used the rack stays empty and gets none.
    if (rack.getNumChildren() > 0)
        emptyBefore = true;
}

juce::XmlElement* RackModel::loadFactoryChainPreset(int id, bool& emptyBefore)
{
    const auto it = factoryChainPresetIds.find(id);
    auto* preset = it != factoryChainPresetIds.end() ? it->second.resolve(presets) : nullptr;
    if (preset == nullptr || ! preset->hasTagName("Preset"))
    {
        log("chain preset " + juce::String(id) + " is no longer there");
        return nullptr;
    }
    loadPreset(*preset, emptyBefore);
    setSelectedSlot(0);
    // Factory presets cannot be overwritten, so none is remembered as the current one.
    forgetChainPreset();
    return preset;
}

juce::XmlElement* RackModel::loadUserChainPreset(int id, bool& emptyBefore, Outcome& outcome)
{
    const auto it = userChainPresetIds.find(id);
    if (it == userChainPresetIds.end())
    {
        log("chain preset " + juce::String(id) + " is no longer there");
        return nullptr;
    }
    // A copy, because the chainPresetChanged callback may lead to the menus being built again,
    // which clears the map this entry lives in.
    const auto ref = it->second;
    auto* element = ref.resolve(presets);
    if (element == nullptr)
    {
        log("chain preset " + juce::String(id) + " is no longer there");
        return nullptr;
    }
    if (element->hasTagName("Preset"))
    {
        loadPreset(*element, emptyBefore);
        setCurrentChainPreset(ref);
        return element;
    }
    // A container was chosen: dispatch passes its reference on for the dialog, and the rack stays
    // untouched.
    outcome.manage = ref;
    emptyBefore = false;
    return nullptr;
}

juce::XmlElement* RackModel::findCurrentChainPreset()
{
    // The current preset is recorded twice, by name in the store and by path in the state, and
    // both have to agree. While the store has no name, a path that came back with a saved state is
    // not enough to let a preset be overwritten.
    const auto name = presets.getCurrentChainPreset();
    const auto currentPreset = currentPresetRef();
    if (name.isEmpty() || currentPreset.isFactory())
        return nullptr;
    auto* element = currentPreset.resolve(presets.getUserRoot());
    if (element == nullptr || ! element->hasTagName("Preset") || element->getStringAttribute("name") != name)
        return nullptr;
    return element;
}

void RackModel::setCurrentChainPreset(const PresetRef& preset)
{
    // Path and name are both in place before the callback runs, so a listener that asks for the
    // current preset gets the new one.
    storeCurrentPresetRef(preset);
    presets.setCurrentChainPreset(preset.resolve(presets));
    if (chainPresetChanged)
        chainPresetChanged();
}

void RackModel::forgetChainPreset()
{
    storeCurrentPresetRef({});
    presets.setCurrentChainPreset(nullptr);
    if (chainPresetChanged)
        chainPresetChanged();
}

namespace
{
const char* const chainPresetTag = "ChainPreset";
}

PresetRef RackModel::currentPresetRef() const
{
    return PresetRef::readFrom(state.getChildByName(chainPresetTag));
}

void RackModel::storeCurrentPresetRef(const PresetRef& preset)
{
    // The old element goes first, so there is at most one; an invalid reference then leaves none,
    // which is how the preset is forgotten.
    state.deleteAllChildElementsWithTagName(chainPresetTag);
    if (preset.isValid())
        preset.writeTo(*state.createNewChildElement(chainPresetTag));
}

bool RackModel::overwriteChainPreset(const SlotSaver& saveSlots)
{
    // Asked beforehand so that the file is not written again when there is nothing to overwrite.
    if (findCurrentChainPreset() == nullptr)
        return false;
    bool found = false;
    const auto ref = currentPresetRef();
    presets.changeUserPresets([&](PresetStore::UserTree& tree) {
        // Looked up again, because the callback works on a tree just read from the file, where
        // another instance may have removed the preset. Pointers from the check above belong to
        // the older tree.
        auto* element = ref.resolve(&tree.root);
        if (element == nullptr || ! element->hasTagName("Preset"))
            return;
        found = true;
        // Only the children are replaced; the name is an attribute of the element and stays.
        element->deleteAllChildElements();
        writeRackElement(*element, saveSlots);
    });
    // Tells whether the preset was there to be replaced. A failed write is reported by the store,
    // which keeps the change in memory.
    return found;
}

RackModel::ManageResult RackModel::manageChainPresets(const PresetRef& container, const ManageAnswer& answer,
                                                      const SlotSaver& saveSlots)
{
    if (! answer.accepted)
    {
        forgetChainPreset();
        return ManageResult::cancelled;
    }

    ManageResult result = ManageResult::nothing;
    PresetRef added;
    presets.changeUserPresets([&](PresetStore::UserTree& tree) {
        auto* parent = container.resolve(&tree.root);
        if (parent == nullptr)
        {
            log("chain presets, the category is no longer there: " + container.getName());
            return;
        }
        // Action 1 adds, a category for kind 2 and a preset otherwise; action 2 removes. An empty
        // name adds nothing and leaves the result at nothing.
        if (answer.action == 1 && answer.name.isNotEmpty())
        {
            if (answer.kind == 2)
            {
                parent->createNewChildElement("Category")->setAttribute("name", answer.name);
                result = ManageResult::categoryAdded;
                return;
            }
            // A new preset must differ from every direct child of the container, categories
            // included; the same name in another category is no obstacle.
            for (auto* child : parent->getChildIterator())
                if (child->getStringAttribute("name") == answer.name)
                {
                    result = ManageResult::duplicateName;
                    return;
                }
            auto* preset = parent->createNewChildElement("Preset");
            preset->setAttribute("name", answer.name);
            writeRackElement(*preset, saveSlots);
            // Kept as a path, since the tree still moves into the store after this callback.
            added = PresetRef::of(&tree.root, preset, false);
            result = ManageResult::presetAdded;
        }
        else if (answer.action == 2)
        {
            // The entry shown in the dialog, by its place among the container's children.
            if (auto* child = parent->getChildElement(answer.entry - 1))
            {
                // Entries count from 1, so entry 3 is the child at index 2. The name is logged
                // first because removing the child deletes it, and a category takes its presets
                // with it.
                log("chain presets, removed: " + child->getStringAttribute("name"));
                parent->removeChildElement(child, true);
                result = ManageResult::removed;
            }
        }
    });

    // Has to wait until changeUserPresets is done: the reference is resolved in the store's user
    // tree, which holds the new preset only from then on. Adding a category or meeting a duplicate
    // name leaves the current preset as it was; after a removal, or when nothing was done, it is
    // forgotten.
    if (result == ManageResult::presetAdded)
        setCurrentChainPreset(added);
    else if (result != ManageResult::categoryAdded && result != ManageResult::duplicateName)
        forgetChainPreset();
    return result;
}

//==============================================================================
RackMenu buildFavouritesMenu(const std::vector<std::shared_ptr<Equip>>& units,
                             const std::map<int, std::shared_ptr<Chain>>& chains)
{
    static const char* const tokens[] = { "compressor", "limiter", "equalizer", "multi_function",
                                          "reverb", "saturation", "de-esser", "utility" };
    static const char* const names[] = { "Compressors", "Limiters", "Equalizers", "Multi Function",
                                         "Reverbs", "Saturation", "De-Essers", "Utilities" };
    std::vector<std::vector<RackMenuNode>> menus(10), switches(5);
    for (const auto& unit : units)
        for (const auto& token : categoryTokens(unit->category))
        {
            RackMenuNode entry;
            entry.kind = RackMenuNode::command;
            entry.id = RackModel::equipBase + unit->id;
            entry.label = unit->longName;
            int kind = 8;
            // Counting down lets the lowest matching kind win: a token holding both "compressor"
            // and "limiter" ends at 0, "Compressors". Only a token that matches no kind is tried
            // as a switch, and what is left goes to "Other".
            for (int k = 7; k >= 0; --k)
                if (token.contains(tokens[k]))
                    kind = k;
            int sw = -1;
            if (kind == 8)
                for (int s = 1; s <= 5; ++s)
                    if (token == "switch" + juce::String(s))
                        sw = s - 1;
            if (sw >= 0)
                switches[(size_t) sw].push_back(entry);
            else
                menus[(size_t) kind].push_back(entry);
        }
    for (const auto& [chainId, chain] : chains)
    {
        // Keeps chain ids within their range, as in buildInsertMenu. Chains are listed here
        // whatever their size, since free positions play no part.
        if (chain == nullptr || chainId < 0 || chainId >= RackModel::factoryPresetBase - RackModel::chainBase)
            continue;
        RackMenuNode entry;
        entry.kind = RackMenuNode::command;
        entry.id = RackModel::chainBase + chainId;
        entry.label = chain->name;
        menus[9].push_back(entry);
    }

    RackMenu menu;
    for (int k = 0; k < 8; ++k)
        if (! menus[(size_t) k].empty())
            menu.push_back(submenu(names[k], std::move(menus[(size_t) k])));
    if (! menus[8].empty())
        menu.push_back(submenu("Other", std::move(menus[8])));
    if (! menus[9].empty())
        menu.push_back(submenu("Chains", std::move(menus[9])));
    // The separator is added only when a switch submenu follows it.
    bool anySwitch = false;
    for (auto& s : switches)
        anySwitch = anySwitch || ! s.empty();
    if (anySwitch)
    {
        menu.push_back(separator());
        for (int s = 0; s < 5; ++s)
            if (! switches[(size_t) s].empty())
                menu.push_back(submenu("Analog Switch (#" + juce::String(s + 1) + ")", std::move(switches[(size_t) s])));
    }
    return menu;
}

//==============================================================================
std::vector<int> chainUnitIds(const Chain& chain)
{
    // Each unit is listed once, in order of first appearance, without empty sides: rows 5/none and
    // 7/5 give 5, 7. chainInRack compares a count with the size of this list, so a repeated or
    // empty entry would keep a chain from ever counting as whole.
    std::vector<int> ids;
    for (const auto& [left, right] : chain.getPositions())
        for (int id : { left, right })
            if (id >= 0 && id != rackpos::noDevice && std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
    return ids;
}

ChainInRack chainInRack(const std::vector<int>& chainUnits, const juce::ValueTree& rack)
{
    int held = 0;
    for (int id : chainUnits)
        if (rackpos::holdsUnit(rack, id))
            ++held;
    // Tested before the comparison of counts, so that a chain without units gives none; 0 of 0
    // would otherwise read as whole.
    if (held == 0)
        return ChainInRack::none;
    return held == (int) chainUnits.size() ? ChainInRack::whole : ChainInRack::part;
}

EquipMenuStatus serverChainMenuStatus(const EquipMenuStatus& firstUnit, const std::vector<int>& chainUnits,
                                      const juce::ValueTree& rack)
{
    // What the rack holds comes before the unit's own status. A chain that is partly in the rack
    // is shown as unavailable, in line with isAlreadyInRack, which refuses it.
    switch (chainInRack(chainUnits, rack))
    {
        case ChainInRack::whole: return { false, inRackColour, "In Rack" };
        case ChainInRack::part: return { false, white, "Unavailable" };
        case ChainInRack::none: break;
    }
    return firstUnit;
}

EquipMenuStatus chainMenuStatus(const std::vector<std::shared_ptr<Equip>>& units, bool pairEntry,
                                const juce::ValueTree& rack, bool partnerServer, float rate, float credits)
{
    // Flags that must hold for all units start true and are cleared by the first exception; those
    // that one unit is enough for start false. Null units are passed over and leave them
    // unchanged.
    bool any = false, needsUpdate = false, allOffered = true, allFree = true, reserved = true, firstSeen = false,
         inRackElsewhere = false, outForRepair = false, anyUnavailable = false;
    for (const auto& unit : units)
    {
        if (unit == nullptr)
            continue;
        any = true;
        const int status = unit->status.load(), usage = unit->usage.load();
        needsUpdate = needsUpdate || unit->updatePlugin;
        allOffered = allOffered && unit->enabled;
        allFree = allFree && usage == usageNotUsed;
        if (partnerServer)
        {
            // On a partner server only units marked as a chain's start decide whether the entry is
            // reserved; the others are ignored for this.
            if (unit->chainStart.load())
            {
                firstSeen = true;
                reserved = reserved && status == statusReserved;
            }
        }
        else
        {
            reserved = reserved && status == statusReserved;
        }
        // A unit we use that is not in this rack must be in another one. For a pair entry it
        // counts even if this rack holds it.
        if (usage == usageMine && (pairEntry || ! rackpos::holdsUnit(rack, unit->id)))
            inRackElsewhere = true;
        outForRepair = outForRepair || status == statusOutForRepair;
        anyUnavailable = anyUnavailable || usage == usageOther;
    }
    // Without a start unit reserved would still have its initial true, although nothing was
    // reserved.
    if (partnerServer && ! firstSeen)
        reserved = false;

    if (! any)
        return { true, white, {} };
    // The order of the tests is their rank, and the first that applies is shown. With one unit
    // free, one used by others and a rate of 0, allFree is false, so "Free" is passed over and the
    // entry ends as "Unavailable".
    if (needsUpdate)
        return { false, orange, "Update Plugin" };
    if (! allOffered)
        return { false, white, "Unavailable" };
    if (outForRepair)
        return { false, white, "Out For Repair" };
    if (allFree && reserved)
        return { true, lightGreen, "Reserved" };
    if (allFree && rate == 0.0f)
        return { true, lightGreen, "Free" };
    // Reserved entries and those with a rate of 0 have returned already, so they can be used
    // without credits. A float of 0.1 widens to slightly more than 0.1 and still passes.
    if (allFree && (double) credits < 0.1)
        return { false, white, "No Credits" };
    if (allFree)
        return { true, white, costText(rate) };
    if (inRackElsewhere)
        return { false, lightGreen, "In Rack" };
    if (anyUnavailable)
        return { false, white, "Unavailable" };
    // Reached, for example, by a single unit that is ours and already in this rack.
    return { true, white, costText(rate) };
}
