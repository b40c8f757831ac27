#pragma once
// The favourites row at the bottom of the EQUIPMENT tab: one tile per watched unit or
// server chain of the connected server (name, live status, photo), stored per server in
// user.xml. "+" adds favourites from a menu of the server's units by kind and its
// chains; a tile's context menu removes it or sends it to the rack ("Add To Chain"), as
// does a double click while the unit can be used. The row broadcasts "append equip <id>"
// for a unit and "append chain <chain id>" for a chain; the tab inserts them.
//
// A favourite chain is kept as its first unit and the chain's name; its tile finds the
// chain again by that unit and reads its status, or "In Rack" while this rack holds the
// whole chain and "Unavailable" while it holds a part of it. When the server offers no such chain any more the tile reads
// "Chain Not Found" and sends nothing (its first unit alone is not the chain). Stored ids the server does not offer make no tile (logged)
// and stay stored. Statuses refresh every 250 ms; with "watchAudioAlert" a tile that
// leaves "Unavailable" sounds the alert once. Message thread only.
#include "Equip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>
#include <vector>

class Session;

class WatchItem : public juce::Component
{
public:
    // chainId: the server chain the tile stands for, -1 for a unit. standsForChain: the
    // favourite is a chain; with chainId -1 the server no longer offers it, and the tile
    // says so and inserts nothing.
    WatchItem(std::shared_ptr<Equip> unit, const juce::String& name, juce::ValueTree rack, int chainId,
              bool standsForChain = false);

    static constexpr const char* chainGoneText = "Chain Not Found";

    // What the tile sends to the rack; empty for a chain that is gone.
    juce::String getInsertMessage() const;
    void paint(juce::Graphics&) override;
    void resized() override;

    std::shared_ptr<Equip> unit;
    juce::ValueTree rack;
    const int chainId;
    const bool chainGone;
    juce::Label nameLabel, statusLabel;
    juce::Image photo;
};

class WatchComp : public juce::Component,
                  public juce::ActionBroadcaster,
                  public juce::ActionListener,
                  public juce::Button::Listener
{
public:
    static constexpr int maxTiles = 8;

    explicit WatchComp(Session& session);
    ~WatchComp() override;

    void rebuild();
    void refreshStatus(Session& session);
    void showAddMenu();
    void addFromMenu(int result, const EquipMap& units, const std::map<int, std::shared_ptr<Chain>>& chains);
    void onItemMenuResult(int equipId, int result);

    void actionListenerCallback(const juce::String& message) override;
    void buttonClicked(juce::Button*) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void resized() override;

    int getNumTiles() const noexcept { return (int) tiles.size(); }
    WatchItem* getTile(int i) const { return i >= 0 && i < (int) tiles.size() ? tiles[(size_t) i].get() : nullptr; }
    juce::TextButton& getAddButton() noexcept { return addButton; }
    // Whether a tile's status lets it go to the rack.
    static bool canInsert(const juce::String& statusText);

private:
    void appendTile(std::shared_ptr<Equip> unit, const juce::String& name, int chainId, bool standsForChain);
    WatchItem* tileAt(juce::Point<int> p) const;
    // The chain whose first unit this is (the stored name first), or -1.
    int chainOfFirstUnit(int equipId, const juce::String& name) const;

    Session& session;
    std::vector<std::unique_ptr<WatchItem>> tiles;
    juce::ValueTree rack;
    juce::TextButton addButton { "+" };
    JUCE_DECLARE_WEAK_REFERENCEABLE(WatchComp)
};
