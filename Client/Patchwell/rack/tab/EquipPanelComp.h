#pragma once
// The rack strip of the EQUIPMENT tab: per slot a frame (EquipPanelComp: maker and name,
// the unit's photo, its "Bypass" button) with the slot's detailed view (TitleComp),
// and narrow meter panels between the frames (MeterPanelComp: the levels of the link
// into each slot, and OutputMeterPanelComp for the rack's output).
//
// A frame owns its view; the tab adds the view as a child of the tab and shows it only
// for the selected slot. A frame takes no clicks on its own surface (they reach the tab
// behind it); its "Bypass" button switches the slot's "in" and sends its link. The
// frame hides "Bypass" and the view's mix slider while the link into or out of the slot
// is an analog path. A position whose unit the session does not know gives a frame
// without a unit: empty labels, no photo, the placeholder panel. Message thread only.
#include "MeterGainComp.h"
#include "TitleComp.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Equip;
class Session;

class EquipPanelComp : public juce::Component, public juce::MultiTimer, public juce::Button::Listener
{
public:
    EquipPanelComp(int positionIndex, Session& session);
    ~EquipPanelComp() override;

    virtual int getLeftEquipId() = 0;
    virtual int getRightEquipId() = 0;

    void updateAnalogState();
    void buttonClicked(juce::Button*) override;
    void timerCallback(int) override {}
    void paint(juce::Graphics&) override;
    void resized() override;

    // What the tab reads and writes.
    int positionIndex;
    bool selected = false;
    std::shared_ptr<TitleComp> view;
    juce::Label makerRow, nameRow;

    juce::TextButton& getBypassButton() noexcept { return bypassButton; }
    bool isChainSlot() const noexcept { return isChain; }
    const juce::Image& getPhoto() const noexcept { return photo; }

protected:
    // The photo "Images/Thumbs/<model>.jpg", and the chain flag from the unit's category.
    void finish(const std::shared_ptr<Equip>& unit, const juce::String& name);

    Session& session;
    juce::ValueTree rack;
    bool isChain = false;
    juce::Image photo;
    juce::TextButton bypassButton { "Bypass" };
};

class SingleEquipPanelComp : public EquipPanelComp
{
public:
    SingleEquipPanelComp(int positionIndex, Session& session, juce::ValueTree position);
    int getLeftEquipId() override;
    int getRightEquipId() override;
    std::shared_ptr<Equip> getUnit() const { return unit; }

private:
    std::shared_ptr<Equip> unit;
    int leftId = 200;
};

class DualEquipPanelComp : public EquipPanelComp
{
public:
    DualEquipPanelComp(int positionIndex, Session& session, juce::ValueTree position);
    int getLeftEquipId() override;
    int getRightEquipId() override;

private:
    std::shared_ptr<Equip> left, right;
    int leftId = 200, rightId = 200;
};

class MeterPanelComp : public juce::Component
{
public:
    MeterPanelComp(Session& session, int positionIndex);
    void resized() override;
    // One tick of the meter feed from the position's link state.
    void feed();

    Session& session;
    int positionIndex;
    MeterComp leftMeter, rightMeter;
};

class SingleMeterPanelComp : public MeterPanelComp
{
public:
    SingleMeterPanelComp(int positionIndex, Session& session, juce::ValueTree position);
    std::shared_ptr<Equip> unit;
};

class DualMeterPanelComp : public MeterPanelComp
{
public:
    DualMeterPanelComp(int positionIndex, Session& session, juce::ValueTree position);
    std::shared_ptr<Equip> left, right;
};

class OutputMeterPanelComp : public MeterPanelComp
{
public:
    OutputMeterPanelComp(Session& session, int positionIndex);
};
