#pragma once
// PanelEngine: builds an equipment panel from its table (PanelTable.h) and runs the
// table's behaviour. A panel class keeps one as a member, made in its constructor
// after the EquipComp part:
//
//   UA_1176::UA_1176(PanelSession& s, std::shared_ptr<Equip> e, const ParameterList& p)
//       : EquipComp(s, std::move(e), panelTable("UA_1176").background, p),   // PanelTables.h
//         engine(*this, panelTable("UA_1176"), p) {}
//   void resized() override                  { engine.layout(); }
//   void updateMeters() override             { engine.updateMeters(); }
//   std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }
//   std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }
//
// What it does, in this order: makes every widget row (control k bound to entry k of
// the list, read with a bounds check, so a short list throws std::out_of_range and no
// panel is made), adds them to the panel in add order (hidden ones never shown),
// applies flags, tooltips and value labels, gives each radio group a fixed id, seeds
// the meters that are seeded, fills the panel's L/R link pairs and registers them,
// wires step buttons, frequency rows, URL buttons, lamps that follow controls and
// enable rows with their overlays; then attaches the knobs' captions, makes the pages'
// tab buttons and shows the first page, and applies the show rows.
//
// Visibility: the engine manages it only for widgets on a page or named by a show row
// (directly or by group); such a widget is visible while it is not flagged hidden, its
// page is the page shown and every show row naming it holds. Enabling likewise, for
// the widgets that enable rows name: enabled while every one of those rows holds.
//
// A panel whose table has a size row and no background returns naturalWidth() and
// naturalHeight() from its getNaturalWidth and getNaturalHeight overrides.
// updateMeters reads each meter row's reading from the unit's Equip and applies the
// row's rule; layout places every widget at its table position or, without one, in an
// automatic row layout over the panel's natural width.
//
// A panel's own behaviour finds widgets by control index (control<T>(k)), by meter
// index (meter<T>(m)) or by the row's id= (find<T>("name")), and overrides
// buttonClicked / sliderValueChanged, ending with the EquipComp version.
//
// Message thread only. The destructor unregisters everything it and the link pairs
// registered, then destroys the widgets in reverse add order.
#include "EquipComp.h"
#include "FilledIndicators.h"
#include "PanelTable.h"
#include "SpriteWidgets.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

class PanelEngine : private juce::Button::Listener, private juce::Slider::Listener
{
public:
    PanelEngine(EquipComp& panel, const paneltable::PanelTable& table, const ControlMgr::ParameterList& parameters);
    ~PanelEngine() override;

    void layout();
    void updateMeters();
    std::vector<SliderCustom*> linkSliders() const;
    std::vector<juce::Button*> linkButtons() const;

    // The first widget bound to control k, of type T (null when none or another type).
    template <typename T>
    T* control(int k) const
    {
        for (const auto& w : widgets)
            if (w.row->role == paneltable::Role::control && w.row->index == k)
                return dynamic_cast<T*>(w.component.get());
        return nullptr;
    }
    // The first meter widget of meter index m.
    template <typename T>
    T* meter(int m) const
    {
        for (const auto& w : widgets)
            if (w.row->role == paneltable::Role::meter && w.row->index == m)
                if (auto* t = dynamic_cast<T*>(w.component.get()))
                    return t;
        return nullptr;
    }
    template <typename T>
    T* find(const juce::String& id) const
    {
        for (const auto& w : widgets)
            if (w.row->id == id)
                return dynamic_cast<T*>(w.component.get());
        return nullptr;
    }

    juce::Component* controlComponent(int k) const;

    // Pages: the id of the page shown (empty for a table without pages); showPage shows
    // another one (false, and nothing changes, for an id the table has no page row for).
    const juce::String& currentPage() const noexcept { return shownPage; }
    bool showPage(const juce::String& id);
    // A page's tab button, null for a page without text=.
    juce::Button* tabButton(const juce::String& pageId) const;
    // The background's size, or the table's size row without a background.
    int naturalWidth() const;
    int naturalHeight() const;
    const paneltable::PanelTable& getTable() const noexcept { return table; }
    int numWidgets() const noexcept { return (int) widgets.size(); }

    // Opens web links for URL buttons (the editor installs its https-only launcher;
    // without one nothing opens). Process-wide, message thread.
    using LinkOpener = std::function<bool(const juce::String& url)>;
    static void setLinkOpener(LinkOpener opener);

private:
    struct Widget
    {
        const paneltable::WidgetRow* row;
        std::unique_ptr<juce::Component> component;
    };

    std::unique_ptr<juce::Component> make(const paneltable::WidgetRow& row, const ControlMgr::ParameterList& list);
    juce::Rectangle<int> naturalBounds(const Widget& w) const;
    bool controlIsOn(int k) const;
    void applyMeter(const Widget& w, bool seeding);
    void updateFollowers();
    void updateEnables();
    // Pages, show rows, value lamps and step modes.
    std::vector<juce::Component*> targetsOf(const paneltable::EnableRow& row) const;
    bool holds(const paneltable::EnableRow& row) const;
    double controlValue(int k) const;
    void updateVisibility();
    void step(const paneltable::WidgetRow& row, SliderCustom& slider);
    void makeCaptionsAndTabs();
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;

    EquipComp& panel;
    const paneltable::PanelTable& table;
    juce::AudioProcessorValueTreeState& state;
    std::vector<Widget> widgets; // in add order
    std::map<juce::String, std::unique_ptr<FillBitMapLayout>> layouts;
    std::map<juce::String, std::unique_ptr<FillLEDStyle>> styles;
    class Overlay;
    std::vector<std::unique_ptr<Overlay>> overlays; // one per enable row (null without a picture)
    std::vector<juce::Button*> listenedButtons;
    std::vector<juce::Slider*> listenedSliders;
    juce::String shownPage;
    std::vector<std::unique_ptr<juce::TextButton>> tabs;  // one per page row, null without text=
    std::vector<std::unique_ptr<juce::Label>> captions;   // attached to their knobs
};
