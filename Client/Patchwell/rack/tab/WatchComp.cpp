/*
 * Keeps the row's tiles in one vector that the status refresh, the mouse handlers and the layout
 * all share. Stored entries on connecting and picks from the "+" menu both end in appendTile; a
 * disconnect empties the vector. Whatever changes the vector has to run resized() afterwards,
 * since that gives the tiles their bounds and moves or hides the "+" button. The status text on a
 * tile is more than display: it also decides whether the tile may be sent to the rack. Menus
 * answer asynchronously, so their callbacks carry a guarded row pointer with ids or map copies,
 * not tile pointers.
 */
#include "WatchComp.h"

#include "EquipImages.h"
#include "MenuItems.h"
#include "PathConstants.h"
#include "RackModel.h"
#include "Session.h"

// chainGone is fixed here for the tile's lifetime: a chain favourite built with id -1 stays gone
// until the row makes a new tile. The rack is a ValueTree, which refers to shared data, so the
// tile sees later changes to the rack.
WatchItem::WatchItem(std::shared_ptr<Equip> u, const juce::String& name, juce::ValueTree r, int chain,
                     bool standsForChain)
    : unit(std::move(u)), rack(std::move(r)), chainId(chain), chainGone(standsForChain && chain < 0)
{
    for (auto* l : { &nameLabel, &statusLabel })
    {
        l->setFont(juce::Font(12.0f));
        l->setJustificationType(juce::Justification::centredTop);
        l->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*l);
    }
    nameLabel.setColour(juce::Label::textColourId, juce::Colours::white.withAlpha((juce::uint8) 178));
    // A given name wins, then the unit's long name; with neither the label stays empty.
    nameLabel.setText(name.isNotEmpty() || unit == nullptr ? name : unit->longName, juce::dontSendNotification);
    if (unit != nullptr)
    {
        const auto file = EquipImages::thumbnailFor(unit->model);
        if (file.existsAsFile())
            photo = juce::ImageCache::getFromFile(file);
    }
    if (chainGone)
    {
        statusLabel.setColour(juce::Label::textColourId, juce::Colour(0xffd3d3d3));
        statusLabel.setText(chainGoneText, juce::dontSendNotification);
    }
    // Clicks must fall through to the row, which handles the mouse and finds the tile by position.
    // A tile that took them would cut off the context menu and the double click.
    setInterceptsMouseClicks(false, false);
}

juce::String WatchItem::getInsertMessage() const
{
    // This test comes first because a gone chain also has chainId -1 and would otherwise be sent
    // as its first unit.
    if (chainGone)
        return {};
    if (chainId >= 0)
        return "append chain " + juce::String(chainId);
    return "append equip " + juce::String(unit != nullptr ? unit->id : 200);
}

void WatchItem::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white.withAlpha((juce::uint8) 13));
    if (photo.isValid())
        g.drawImageWithin(photo, 2, 46, getWidth() - 4, 40,
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

void WatchItem::resized()
{
    nameLabel.setBounds(0, 5, getWidth(), 18);
    statusLabel.setBounds(0, 23, getWidth(), 18);
}

//==============================================================================
WatchComp::WatchComp(Session& s) : session(s), rack(s.getRack())
{
    session.addActionListener(this);
    addButton.addListener(this);
    addAndMakeVisible(addButton);
    // A session that is already connected has its stored favourites loaded here instead of waiting
    // for a "server connected" message.
    if (session.isConnected())
        rebuild();
}

WatchComp::~WatchComp()
{
    session.removeActionListener(this);
    addButton.removeListener(this);
}

bool WatchComp::canInsert(const juce::String& status)
{
    // The match is exact, so these words must stay in step with the status texts. "In Rack",
    // "Chain Not Found" and the empty text of a tile not yet refreshed are all refused.
    return status == "Free" || status == "Available" || status == "Reserved";
}

// An exact name match wins; otherwise the lowest chain id that starts with the unit is taken. If
// unit 12 opens chain 3 "A" and chain 5 "B", the name "B" gives 5, while "C" or an empty name
// gives 3. Chains without positions are passed over.
int WatchComp::chainOfFirstUnit(int equipId, const juce::String& name) const
{
    int byUnit = -1;
    for (const auto& [id, chain] : session.getChainMap())
    {
        if (chain == nullptr || chain->getPositions().empty() || chain->getPositions().front().first != equipId)
            continue;
        if (chain->name == name)
            return id;
        if (byUnit < 0)
            byUnit = id;
    }
    return byUnit;
}

void WatchComp::appendTile(std::shared_ptr<Equip> unit, const juce::String& name, int chainId, bool standsForChain)
{
    tiles.push_back(std::make_unique<WatchItem>(std::move(unit), name, rack, chainId, standsForChain));
    addAndMakeVisible(*tiles.back());
}

void WatchComp::rebuild()
{
    const auto server = session.getServerName();
    for (const auto& [id, name] : session.getUserSettings().getWatchList(server))
    {
        std::shared_ptr<Equip> unit;
        {
            // The lock is needed only for the lookup; the shared pointer keeps the unit alive
            // after it is released.
            const juce::ScopedLock sl(session.mapLock);
            unit = session.getEquip(id);
        }
        if (unit == nullptr)
        {
            session.logLine(" favourites, no such device on " + server + ": " + juce::String(id));
            continue;
        }
        // A chain-category unit picked from the menu is stored without a name, so the category has
        // to mark it as a chain here.
        const bool chain = name.isNotEmpty() || unit->category == "chain";
        const int chainId = chain ? chainOfFirstUnit(id, name) : -1;
        if (chain && chainId < 0)
            session.logLine(" favourites, chain no longer offered on " + server + ": " + name);
        appendTile(unit, name, chainId, chain);
    }
    session.getUserSettings().save();
    resized();
    repaint();
}

void WatchComp::refreshStatus(Session& s)
{
    const bool alert = s.getUserSettings().getValue("watchAudioAlert") == "yes";
    const float credits = s.getCredits();
    const auto chains = s.getChainMap();
    for (auto& tile : tiles)
    {
        if (tile->unit == nullptr || tile->chainGone)
            continue;
        const auto previous = tile->statusLabel.getText();
        juce::String text = previous;
        juce::uint32 colour = tile->statusLabel.findColour(juce::Label::textColourId).getARGB();
        // Text and colour start from what the tile shows, so anything the unit leaves unset stays
        // as it was.
        tile->unit->getWatchStatus(text, colour, tile->rack.getNumChildren() == 0, credits);
        // A chain's tile reads its first unit's status unless this rack holds the chain
        // or a part of it (then the chain cannot be added).
        const auto chain = tile->chainId >= 0 ? chains.find(tile->chainId) : chains.end();
        if (chain != chains.end() && chain->second != nullptr)
        {
            const auto held = chainInRack(chainUnitIds(*chain->second), tile->rack);
            if (held == ChainInRack::whole)
            {
                text = "In Rack";
                colour = 0x9990ee90;
            }
            else if (held == ChainInRack::part)
            {
                text = "Unavailable";
                colour = 0xffd3d3d3;
            }
        }
        // The comparison uses the final text, after the chain override. With the unit's own
        // status, a chain held in part whose first unit is free would sound the alert on every
        // refresh. A new tile starts with empty text and so stays silent.
        if (alert && previous == "Unavailable" && text != "Unavailable")
            getLookAndFeel().playAlertSound();
        tile->statusLabel.setColour(juce::Label::textColourId, juce::Colour(colour));
        tile->statusLabel.setText(text, juce::dontSendNotification);
    }
}

void WatchComp::actionListenerCallback(const juce::String& message)
{
    if (message == "server connected")
    {
        rebuild();
        resized();
        repaint();
    }
    else if (message == "server disconnected")
    {
        tiles.clear();
        resized();
        repaint();
    }
}

void WatchComp::buttonClicked(juce::Button* b)
{
    if (b == &addButton)
        showAddMenu();
}

void WatchComp::showAddMenu()
{
    const auto units = session.getEquipMap();
    const auto chains = session.getChainMap();
    juce::PopupMenu menu;
    for (const auto& node : buildFavouritesMenu(session.getEquipList(), chains))
    {
        if (node.kind == RackMenuNode::separator)
        {
            menu.addSeparator();
            continue;
        }
        juce::PopupMenu sub;
        for (const auto& entry : node.children)
            sub.addItem(entry.id, entry.label, true, false);
        menu.addSubMenu(node.label, sub);
    }
    // The menu can outlive the row, hence the safe pointer. The maps are captured by value so that
    // the chosen id is looked up in the lists fetched for this menu, even if the session's have
    // changed since.
    juce::Component::SafePointer<WatchComp> safe(this);
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withTargetComponent(&addButton)
                           .withParentComponent(findParentEditor(this)),
                       [safe, units, chains](int result) {
                           if (auto* row = safe.getComponent())
                               row->addFromMenu(result, units, chains);
                       });
}

void WatchComp::addFromMenu(int result, const EquipMap& units, const std::map<int, std::shared_ptr<Chain>>& chains)
{
    // Ids from equipBase up to chainBase are units, those from chainBase upward are chains;
    // anything lower, such as the 0 of a dismissed menu, is ignored.
    if (result < RackModel::equipBase)
        return;
    const auto server = session.getServerName();
    if (result < RackModel::chainBase)
    {
        const auto it = units.find(result - RackModel::equipBase);
        if (it == units.end() || it->second == nullptr)
            return;
        const bool chain = it->second->category == "chain";
        appendTile(it->second, {}, chain ? chainOfFirstUnit(it->first, {}) : -1, chain);
        session.getUserSettings().addToWatchList(server, it->first, {});
    }
    else
    {
        const int chainId = result - RackModel::chainBase;
        const auto it = chains.find(chainId);
        if (it == chains.end() || it->second == nullptr || it->second->getPositions().empty())
            return;
        // The first unit is taken from the chain's own equipment, and its id is stored with the
        // chain's name, the pair chainOfFirstUnit needs to find the chain again.
        const auto& own = it->second->getEquipment();
        const auto first = own.find(it->second->getPositions().front().first);
        if (first == own.end() || first->second == nullptr)
            return;
        appendTile(first->second, it->second->name, chainId, true);
        session.getUserSettings().addToWatchList(server, first->first, it->second->name);
    }
    resized();
    repaint();
}

WatchItem* WatchComp::tileAt(juce::Point<int> p) const
{
    for (auto& tile : tiles)
        if (tile->getBounds().contains(p))
            return tile.get();
    return nullptr;
}

void WatchComp::mouseDown(const juce::MouseEvent& e)
{
    const bool popup = e.mods.isRightButtonDown() || (e.mods.isLeftButtonDown() && e.mods.isCtrlDown());
    auto* tile = popup ? tileAt(e.getPosition()) : nullptr;
    if (tile == nullptr || tile->unit == nullptr)
        return;
    juce::PopupMenu menu;
    menu.addItem(1, "Remove Favorite");
    if (canInsert(tile->statusLabel.getText()))
        menu.addItem(2, "Add To Chain");
    juce::Component::SafePointer<WatchComp> safe(this);
    // The id is kept instead of the tile, which a disconnect may destroy while the menu is open;
    // onItemMenuResult then finds no match and does nothing.
    const int id = tile->unit->id;
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withTargetScreenArea({ e.getScreenX(), e.getScreenY(), 1, 1 })
                           .withParentComponent(findParentEditor(this)),
                       [safe, id](int result) {
                           if (auto* row = safe.getComponent())
                               row->onItemMenuResult(id, result);
                       });
}

void WatchComp::onItemMenuResult(int equipId, int result)
{
    auto it = std::find_if(tiles.begin(), tiles.end(),
                           [equipId](const auto& t) { return t->unit != nullptr && t->unit->id == equipId; });
    if (it == tiles.end())
        return;
    if (result == 1)
    {
        session.getUserSettings().removeFromWatchList(session.getServerName(), equipId);
        tiles.erase(it);
        resized();
        repaint();
    }
    else if (result == 2)
    {
        const auto message = (*it)->getInsertMessage();
        if (message.isNotEmpty())
            sendActionMessage(message);
    }
}

void WatchComp::mouseDoubleClick(const juce::MouseEvent& e)
{
    // JUCE also calls this for a third quick click, with a count of 3; requiring exactly 2 keeps
    // the insert from being sent twice.
    if (e.getNumberOfClicks() != 2)
        return;
    if (auto* tile = tileAt(e.getPosition()))
        if (canInsert(tile->statusLabel.getText()) && tile->getInsertMessage().isNotEmpty())
            sendActionMessage(tile->getInsertMessage());
}

void WatchComp::resized()
{
    // Tiles are 147 wide at a pitch of 158, leaving gaps of 11: tile 2 starts at 13 + 316 = 329
    // and ends at 476.
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i]->setBounds(13 + 158 * (int) i, 0, 147, juce::jmax(0, getHeight()));
    // "+" sits in the next free slot, at x = 524 with three tiles. From maxTiles on it gets empty
    // bounds and cannot be clicked, which is what stops further additions; a longer stored list is
    // still shown in full.
    if ((int) tiles.size() < maxTiles)
        addButton.setBounds((int) tiles.size() * 158 + 50, 35, 25, 25);
    else
        addButton.setBounds({});
}
