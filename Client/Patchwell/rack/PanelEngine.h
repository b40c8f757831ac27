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
// A panel with pages (tabs, pedal-board pages) gives each page a table and an engine
// of its own that builds into the page, bound to the same parameter list; each engine
// adds its table's link pairs to the one EquipComp, whose link mode acts on them all:
//
//   juce::Component leftPage, rightPage;                 // declared before the engines
//   PanelEngine left { *this, leftPage, leftTable, p }, right { *this, rightPage, rightTable, p };
//
// Such engines are members of the panel, made after the pages and destroyed before
// them, all at once with the panel; the panel's resized places the pages and calls
// each engine's layout. A pair row joins two controls of its own table.
//
// What it does, in this order: makes every widget row (control k bound to entry k of
// the list, read with a bounds check, so a short list throws std::out_of_range and no
// panel is made), adds them to the panel (or its page) in add order (hidden ones
// never shown), applies flags, tooltips and value labels, gives each radio group a
// fixed id, seeds the meters that are seeded, fills the panel's L/R link pairs and
// registers them, wires step buttons, frequency rows, URL buttons, lamps that follow
// controls and enable rows with their overlays; then attaches the knobs' captions,
// makes the pages' tab buttons and shows the first page, and applies the show rows.
//
// Visibility: the engine manages it only for widgets on a page or named by a show row
// (directly or by group); such a widget is visible while it is not flagged hidden, its
// page is the page shown and every show row naming it holds. Enabling likewise, for
// the widgets that enable rows name: enabled while every one of those rows holds.
//
// A panel whose table has a size row and no background gets naturalWidth() and
// naturalHeight() as its natural size (the table panel form returns them).
// updateMeters reads each meter row's reading from the unit's Equip and applies the
// row's rule (and, by the table, repaints every meter); a call that finds no reading
// changed since the last one does neither, as it would show the same; layout places every widget at its table position or, without one, in an
// automatic row layout over the panel's natural width (a page's own width).
//
// A panel's own behaviour finds widgets by control index (control<T>(k)), by meter
// index (meter<T>(m)) or by the row's id= (find<T>("name")). It reacts to its controls
// through onChange and isOn, which the engine keeps and removes with itself, and to the
// press of a step button, after its step, through afterStep:
//
//   engine.onChange({ 0, 1 }, [this] { showMojo(); });   // user, host or state load
//   engine.afterStep("mode", [this] { soloesOff(); });   // the new mode is set
//   if (engine.isOn(1)) ...
//
// (a panel may still override buttonClicked / sliderValueChanged, ending with the
// EquipComp version). Control k means the widget of k's primary row (PanelTable.h:
// several rows for one control).
//
// Message thread only. The destructor unregisters everything it and the link pairs
// registered and drops the hooks, then destroys the widgets in reverse add order.
#include "EquipComp.h"
#include "FilledIndicators.h"
#include "PanelTable.h"
#include "PanelWidgets.h"
#include "SpriteWidgets.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class PanelEngine : private juce::Button::Listener, private juce::Slider::Listener, private juce::ComboBox::Listener
{
public:
    // Builds into the panel itself.
    PanelEngine(EquipComp& panel, const paneltable::PanelTable& table, const ControlMgr::ParameterList& parameters);
    // Builds into host, a component of the panel (a page), bound to the panel's list
    // and adding its link pairs to the panel.
    PanelEngine(EquipComp& panel, juce::Component& host, const paneltable::PanelTable& table,
                const ControlMgr::ParameterList& parameters);
    ~PanelEngine() override;

    void layout();
    void updateMeters();
    std::vector<SliderCustom*> linkSliders() const;
    std::vector<juce::Button*> linkButtons() const;

    // Calls fn on the message thread after any of the controls changed, whether a user,
    // the host (automation) or a state load moved it, once the engine's own follow and
    // enable rows show the change. Each named control needs a widget in this engine's
    // table (std::invalid_argument otherwise). A handler that throws is logged; the
    // exception goes no further. Kept until the engine goes.
    void onChange(std::initializer_list<int> controls, std::function<void()> fn);
    // Calls fn after a click of the step button of row id= has stepped its control (and
    // everything that follows the control has heard it): a panel that reacts to the
    // press itself sees the stepped value. std::invalid_argument for an id that names no
    // step button. A handler that throws is logged. Kept until the engine goes.
    void afterStep(const juce::String& id, std::function<void()> fn);
    // Whether control k is on (BoundControl::isOn of its widget); false without one.
    bool isOn(int k) const;

    // The widget of control k's primary row, null when k has none.
    BoundControl* bound(int k) const;
    // Every widget bound to k: the primary row's first, then the followers'.
    std::vector<BoundControl*> boundRows(int k) const;
    // Every bound widget and every meter that shows a reading, in add order.
    std::vector<BoundControl*> boundControls() const;
    std::vector<MeterWidget*> meters() const;
    juce::Component& getHost() const noexcept { return host; }

    // The widget of control k's primary row, of type T (null when none or another type).
    template <typename T>
    T* control(int k) const
    {
        for (const auto& w : widgets)
            if (w.row->role == paneltable::Role::control && w.row->index == k && ! w.row->follower)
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

    // The same, for a panel whose own code needs the widget: std::logic_error naming the
    // table when it has none of that type (so no panel is made).
    template <typename T>
    T& require(const juce::String& id) const
    {
        if (auto* t = find<T>(id))
            return *t;
        throw std::logic_error(("panel table " + table.type + " has no widget " + id + " of the kind its panel needs").toStdString());
    }
    template <typename T>
    T& requireControl(int k) const
    {
        if (auto* t = control<T>(k))
            return *t;
        throw std::logic_error(("panel table " + table.type + " has no widget of the kind its panel needs for control "
                                + juce::String(k))
                                   .toStdString());
    }

    juce::Component* controlComponent(int k) const;

    // A component outside the panel that must not show while the panel is in its slot
    // (the slot title's "Mid/Side:" selector of a unit without a mid/side choice):
    // layout() hides it each time it places the widgets, after them. Null is ignored,
    // and so is a component deleted before the engine (the title bar gives the panel up
    // before its selectors).
    void keepHidden(juce::Component* outside);

    // Pages: the id of the page shown (empty for a table without pages); showPage shows
    // another one (false, and nothing changes, for an id the table has no page row for).
    const juce::String& currentPage() const noexcept { return shownPage; }
    bool showPage(const juce::String& id);
    // A page's tab button, null for a page without text=.
    juce::Button* tabButton(const juce::String& pageId) const;
    // The area a tabs row gives its pages (the panel's area without one).
    juce::Rectangle<int> pageArea() const;
    // The tab bar of a tabs row (null without one).
    juce::TabbedButtonBar* getTabBar() const noexcept;
    // The background's size, or the table's size row without a background; under a
    // tabs row with a face, the face's width by its height plus the tab bar's depth.
    int naturalWidth() const;
    int naturalHeight() const;
    const paneltable::PanelTable& getTable() const noexcept { return table; }
    int numWidgets() const noexcept { return (int) widgets.size(); }

    // Opens web links for URL buttons (the editor installs its https-only launcher;
    // without one nothing opens). Process-wide, message thread.
    // The property a page's tab button carries: the id of its page.
    static constexpr const char* pageTabProperty = "pageTab";
    // The property the pages' face of a tabs row carries (it is background, no widget).
    static constexpr const char* pageFaceProperty = "pageFace";

    using LinkOpener = std::function<bool(const juce::String& url)>;
    static void setLinkOpener(LinkOpener opener);

private:
    struct Widget
    {
        const paneltable::WidgetRow* row = nullptr;
        std::unique_ptr<juce::Component> component;
        BoundControl* bound = nullptr;  // control rows
        MeterWidget* meter = nullptr;   // meter rows that show a reading
    };
    struct Hook
    {
        std::vector<int> controls;
        std::function<void()> fn;
    };

    Widget make(const paneltable::WidgetRow& row, const ControlMgr::ParameterList& list);
    juce::Rectangle<int> naturalBounds(const Widget& w) const;
    // One frame of a row's picture (fw and fh of its positions); 0 by 0 without one.
    juce::Point<int> frameOf(const Widget& w) const;
    // The panel's area (its size, else its natural size), the tabs row's bar and area
    // and the pages' area below the bar (the panel's without a tabs row).
    juce::Rectangle<int> panelArea() const;
    juce::Rectangle<int> tabBarArea() const;
    void listenTo(int k);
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
    void controlChanged(const juce::Component& widget);
    void runHandler(const std::function<void()>& fn, const juce::String& what);
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    EquipComp& panel;
    juce::Component& host;
    const paneltable::PanelTable& table;
    juce::AudioProcessorValueTreeState& state;
    std::vector<Widget> widgets; // in add order
    // The unit's meter changes when updateMeters last applied the readings.
    std::optional<juce::uint32> appliedMeterChanges;
    std::map<juce::String, std::unique_ptr<FillBitMapLayout>> layouts;
    std::map<juce::String, std::unique_ptr<FillLEDStyle>> styles;
    class Overlay;
    class TabBar;
    class Face;
    std::unique_ptr<Face> face;
    std::unique_ptr<TabBar> tabBar;
    std::vector<std::unique_ptr<Overlay>> overlays; // one per enable row (null without a picture)
    std::vector<juce::Button*> listenedButtons;
    std::vector<juce::Slider*> listenedSliders;
    juce::String shownPage;
    std::vector<std::unique_ptr<juce::TextButton>> tabs;  // one per page row, null without text=
    std::vector<std::unique_ptr<juce::Label>> captions;   // attached to their knobs
    std::vector<juce::ComboBox*> listenedBoxes;
    std::vector<Hook> hooks;
    std::vector<std::pair<const juce::Button*, std::function<void()>>> stepHooks;
    std::vector<juce::Component::SafePointer<juce::Component>> keptHidden;
    bool addedPairs = false;
};
