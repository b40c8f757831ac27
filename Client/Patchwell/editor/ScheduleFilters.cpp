/*
 * Builds the two columns of toggles that choose units for the schedule and turns the toggles that
 * are on back into lists of units. Each filter fills its entries from the session, then switches
 * on those whose positions were stored as text in the editor state's "schedule" element, and
 * writes the positions back when it is destroyed. A position is an entry's index, so stored text
 * only keeps its meaning while entries are built in the same order. Rebuilding replaces the
 * toggles, which drops both their on states and their listeners.
 */
#include "ScheduleFilters.h"

#include "Session.h"

namespace
{
constexpr const char* equipIndicesKey = "equip_list_indices";
constexpr const char* presetIndicesKey = "preset_list_indices";

// The caller owns the toggle; the parent only shows it. A JUCE component leaves its parent when
// deleted, so clearing the entries also takes the toggles off the screen.
std::unique_ptr<juce::ToggleButton> makeToggle(juce::Component& parent, const juce::String& text)
{
    auto toggle = std::make_unique<juce::ToggleButton>(text);
    toggle->setColour(juce::ToggleButton::textColourId, juce::Colours::white);
    toggle->setColour(juce::ToggleButton::tickColourId, juce::Colour(0xFF90EE90));
    toggle->setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::grey);
    parent.addAndMakeVisible(*toggle);
    return toggle;
}

// Stacks the toggles at a 30 pixel pitch below a 5 pixel margin: entry 0 sits at y = 5, entry 2 at
// y = 65.
template <typename Entries>
void layOut(Entries& entries, int width)
{
    int j = 0;
    for (auto& e : entries)
        e.toggle->setBounds(10, 5 + 30 * j++, juce::jmax(0, width), 30);
}

template <typename Entries>
void listen(Entries& entries, juce::Button::Listener* listener, bool add)
{
    for (auto& e : entries)
    {
        if (add)
            e.toggle->addListener(listener);
        else
            e.toggle->removeListener(listener);
    }
}

template <typename Entries>
std::vector<int> positionsOn(const Entries& entries)
{
    std::vector<int> on;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].toggle->getToggleState())
            on.push_back((int) i);
    return on;
}

// Turns on, with notification, the toggles whose positions the stored text names.
template <typename Entries>
void restore(Entries& entries, const juce::XmlElement* schedule, const char* key)
{
    if (schedule == nullptr)
        return;
    // Positions past the end are skipped, since the list may be shorter than when it was saved:
    // "0:4" with three entries turns on only the first.
    for (int position : ScheduleSelection::split(schedule->getStringAttribute(key)))
        if (position >= 0 && position < (int) entries.size())
            entries[(size_t) position].toggle->setToggleState(true, juce::sendNotificationSync);
}

template <typename Entries>
void save(const Entries& entries, juce::XmlElement* schedule, const char* key)
{
    if (schedule != nullptr)
        schedule->setAttribute(key, ScheduleSelection::join(positionsOn(entries)));
}
} // namespace

//==============================================================================
juce::String ScheduleSelection::join(const std::vector<int>& positions)
{
    juce::StringArray parts;
    for (int p : positions)
        parts.add(juce::String(p));
    return parts.joinIntoString(":");
}

std::vector<int> ScheduleSelection::split(const juce::String& text)
{
    std::vector<int> positions;
    if (text.isEmpty())
        return positions;
    juce::StringArray parts;
    parts.addTokens(text, ":", {});
    for (const auto& piece : parts)
        positions.push_back(piece.getIntValue());
    return positions;
}

//==============================================================================
EquipFilter::EquipFilter(Session& s) : session(s), schedule(s.getEditorState().getChildByName("schedule"))
{
    rebuild();
    restore(entries, schedule, equipIndicesKey);
}

EquipFilter::~EquipFilter()
{
    // Must come before the clear: the positions are read from the live toggles, and an emptied
    // list would overwrite the stored choice with nothing.
    save(entries, schedule, equipIndicesKey);
    entries.clear();
}

void EquipFilter::rebuild()
{
    // Not connected: no units and no chains, also while the session is still letting
    // go of the last connection's records.
    std::vector<std::shared_ptr<Equip>> units;
    std::map<int, std::shared_ptr<Chain>> chains;
    if (session.isConnected())
    {
        // The session changes these containers on another thread, so they are copied under its
        // lock; the shared pointers keep the records alive once it is released.
        const juce::ScopedLock sl(session.mapLock);
        units = session.getEquipList();
        chains = session.getChainMap();
    }

    entries.clear();
    // The map yields chains in ascending id order, ahead of the single units, which fixes the
    // positions that are stored.
    for (const auto& [id, chain] : chains)
    {
        juce::ignoreUnused(id);
        // A chain is represented by the unit at its first position. If there is none, the toggle
        // still appears and keeps its position, but getSelected passes over it.
        std::shared_ptr<Equip> first;
        const auto& positions = chain->getPositions();
        if (!positions.empty())
        {
            const auto& equipment = chain->getEquipment();
            const auto it = equipment.find(positions.front().first);
            if (it != equipment.end())
                first = it->second;
        }
        entries.push_back({ first, makeToggle(*this, chain->name) });
    }
    for (const auto& unit : units)
        if (unit->category != "chain" && !unit->longName.startsWith("TBD"))
            entries.push_back({ unit, makeToggle(*this, unit->longName) });
    // New toggles have no bounds, and an unchanged component size would not trigger a layout by
    // itself.
    resized();
}

std::vector<std::shared_ptr<Equip>> EquipFilter::getSelected() const
{
    std::vector<std::shared_ptr<Equip>> selected;
    for (const auto& e : entries)
        if (e.toggle->getToggleState() && e.unit != nullptr)
            selected.push_back(e.unit);
    return selected;
}

void EquipFilter::deselectAll()
{
    // Sends no notification, so listeners are not called for each toggle and must be brought up to
    // date by whoever calls this.
    for (auto& e : entries)
        e.toggle->setToggleState(false, juce::dontSendNotification);
}

void EquipFilter::addButtonListener(juce::Button::Listener* listener)
{
    listen(entries, listener, true);
}

void EquipFilter::removeButtonListener(juce::Button::Listener* listener)
{
    listen(entries, listener, false);
}

void EquipFilter::resized()
{
    layOut(entries, getWidth());
}

//==============================================================================
PresetFilter::PresetFilter(Session& s) : session(s), schedule(s.getEditorState().getChildByName("schedule"))
{
    rebuild();
    restore(entries, schedule, presetIndicesKey);
}

PresetFilter::~PresetFilter()
{
    save(entries, schedule, presetIndicesKey);
    entries.clear();
}

void PresetFilter::rebuild()
{
    entries.clear();
    auto& state = session.getEditorState();
    // These two entries are added even when their rack element is absent, with no units, so the
    // presets start at position 2.
    addEntry("Chain A", collectUnits(state.getChildByName("RackA")));
    addEntry("Chain B", collectUnits(state.getChildByName("RackB")));
    addPresets(session.getPresetStore().getUserRackPresets());
    resized();
}

void PresetFilter::addEntry(const juce::String& name, std::vector<std::shared_ptr<Equip>> units)
{
    entries.push_back({ std::move(units), makeToggle(*this, name) });
}

// Flattens nested categories depth first in document order; a category gets no toggle of its own.
void PresetFilter::addPresets(const juce::XmlElement* element)
{
    if (element == nullptr)
        return;
    for (auto* child : element->getChildIterator())
    {
        if (child->hasTagName("Preset"))
            addEntry(child->getStringAttribute("name"), collectUnits(child));
        else if (child->hasTagName("Category"))
            addPresets(child);
    }
}

std::vector<std::shared_ptr<Equip>> PresetFilter::collectUnits(const juce::XmlElement* element) const
{
    std::vector<std::shared_ptr<Equip>> units;
    if (element == nullptr)
        return units;

    // Ids are gathered from the XML first, so the session's lock is held only for the lookups. A
    // Dual slot contributes one id per child, and a missing id becomes -1.
    std::vector<int> ids;
    for (auto* slot : element->getChildIterator())
    {
        if (slot->hasTagName("Single"))
            ids.push_back(slot->getIntAttribute("id", -1));
        else if (slot->hasTagName("Dual"))
            for (auto* side : slot->getChildIterator())
                ids.push_back(side->getIntAttribute("id", -1));
    }

    if (!session.isConnected())
        return units;
    const juce::ScopedLock sl(session.mapLock);
    for (int id : ids)
        if (auto unit = session.getEquip(id))
            if (unit->category != "chain" || unit->chainStart.load())
                units.push_back(std::move(unit));
    return units;
}

// Only one preset counts, unlike EquipFilter, which combines all toggles that are on: with entries
// 0 and 3 on, the units of entry 3 are returned. They are those found at the last rebuild.
std::vector<std::shared_ptr<Equip>> PresetFilter::getSelected() const
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->toggle->getToggleState())
            return it->units;
    return {};
}

void PresetFilter::addButtonListener(juce::Button::Listener* listener)
{
    listen(entries, listener, true);
}

void PresetFilter::removeButtonListener(juce::Button::Listener* listener)
{
    listen(entries, listener, false);
}

void PresetFilter::resized()
{
    layOut(entries, getWidth());
}
