#pragma once
// The rows of the rack's pop-up menus: MenuItem (a plain text row), EquipMenuItem (one
// unit with its status or hourly cost at the right; a server chain's row by its first
// unit, unless this rack holds the chain or a part of it) and ChainMenuItem (a list of units:
// a chain preset, or a dual-mono pair that adds to the rack). A row works out its status
// each time the menu lays it out; a row that cannot be chosen is drawn disabled and a
// press on it keeps the menu open. Only a mouse press chooses a row (not the release,
// not Return). fillMenu turns the rack model's menu data into a pop-up menu of these.
// Message thread only.
#include "RackModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Session;

class MenuItem : public juce::PopupMenu::CustomComponent
{
public:
    explicit MenuItem(const juce::String& text);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void getIdealSize(int& width, int& height) override;

    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }

protected:
    // Whether the row is drawn highlighted now.
    virtual bool highlighted();

    juce::Label statusLabel, nameLabel;
};

// A row with a status at its right: highlighted only while the menu highlights it and
// it can be chosen; 300 x 20.
class StatusMenuItem : public MenuItem
{
public:
    using MenuItem::MenuItem;
    void getIdealSize(int& width, int& height) override;
    void resized() override;
    // Works out the row's status (what resized shows).
    virtual void updateStatus() = 0;

protected:
    bool highlighted() override;
    // Where the status label goes: its x and width.
    virtual juce::Range<int> statusColumn() const = 0;
};

class EquipMenuItem : public StatusMenuItem
{
public:
    // chainUnits: for a server chain's row, the ids of all its units (unit is its first).
    EquipMenuItem(const juce::String& text, std::shared_ptr<Equip> unit, Session& session,
                  std::vector<int> chainUnits = {});
    void updateStatus() override;

protected:
    juce::Range<int> statusColumn() const override { return { 205, 300 }; }

private:
    Session& session;
    std::shared_ptr<Equip> unit;
    std::vector<int> chainUnits;
};

class ChainMenuItem : public StatusMenuItem
{
public:
    ChainMenuItem(const juce::String& text, std::vector<std::shared_ptr<Equip>> units, Session& session,
                  bool pairEntry);
    void updateStatus() override;

protected:
    juce::Range<int> statusColumn() const override { return { 220, 300 }; }

private:
    Session& session;
    std::vector<std::shared_ptr<Equip>> units;
    const bool pairEntry;
};

// Adds the model's entries to a pop-up menu as rows of the classes above.
void fillMenu(juce::PopupMenu& menu, const RackMenu& entries, Session& session);
