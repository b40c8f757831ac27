// Every built panel of the full demo rack tried the user's way, in a real window under a
// virtual display: log in on the CONNECTION tab, open EQUIPMENT, insert the unit from "+"
// (the menu answered by its row's text), then press, click or drag every widget of the
// slot's panel with mouse events that the window's peer delivers (a choice list takes
// the arrow keys, as the peer delivers them), so whatever lies over
// a widget (a gain strip, another widget) gets the click instead: first on the page the
// panel opens with, then on each page its table names, brought to the front by its tab.
// How each control is reached comes from its table row (its own widget; hidden, through
// a step button or frequency row; no widget; on a page), and so does its road: batched,
// each changed control must reach the fake server as at most one SET_CONTROL per gesture
// that changed it (a ten-step drag is one batch), the last with its value now; sent by
// the class itself, at least one SET_CONTROL; as device messages, MIDI_CMD and no
// SET_CONTROL. Then INDICATOR readings from the server must reach the slot's meters
// through the tab's 30 ms tick and show the frame, mask, alpha or level their rule
// gives. Then the slot is removed through its right-click menu. The units without a
// parameter list are offered as "Update Plugin" and cannot be chosen; reached through the
// rack command a chain preset carries, their slot shows the placeholder. About 20 s, 5 of
// them for the stand-in art.
#include <gtest/gtest.h>

#include "BB_HGQ.h"
#include "BRIC_M7.h"
#include "EditorTestSupport.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "MainEditor.h"
#include "MenuItems.h"
#include "PanelEngine.h"
#include "PanelFactory.h"
#include "PanelTables.h"
#include "RackTestSupport.h"
#include "ReverbPanelSupport.h"
#include "ScaledSprites.h"
#include "ShopEnvironment.h"
#include "TC_M5000.h"
#include "WindowTestSupport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <typeinfo>

namespace
{
using ClientAudio::msg_base;

// The menu row (searched through every submenu) whose text is the unit's name.
const juce::PopupMenu::Item* findRow(const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        if (it.getItem().text == text && it.getItem().subMenu == nullptr)
            return &it.getItem();
    return nullptr;
}

// Whether a press on the row chooses it: a rack menu row works out its status when
// the menu lays it out, and one that cannot be chosen disables itself.
bool selectable(const juce::PopupMenu::Item& row)
{
    if (! row.isEnabled)
        return false;
    auto* status = dynamic_cast<StatusMenuItem*>(row.customComponent.get());
    if (status == nullptr)
        return true;
    status->updateStatus();
    return status->isEnabled();
}

// A page's tab button (the engine marks them), which is no control.
bool isPageTab(const juce::Component& c)
{
    return c.getProperties().contains(PanelEngine::pageTabProperty);
}

// The widgets a user can press, click, drag or choose from on the page shown, in the
// order the panel holds them (step buttons, frequency rows, choice lists and endless
// knobs included, the drawn meters and the page tabs not).
void collectWidgets(juce::Component& c, std::vector<juce::Component*>& out)
{
    for (auto* child : c.getChildren())
    {
        if (! child->isVisible() || isPageTab(*child))
            continue;
        if (dynamic_cast<juce::Slider*>(child) != nullptr || dynamic_cast<juce::Button*>(child) != nullptr
            || dynamic_cast<juce::ComboBox*>(child) != nullptr || dynamic_cast<HGQKnob*>(child) != nullptr)
            out.push_back(child);
        else
            collectWidgets(*child, out);
    }
}

// How a user reaches a control of the unit, read from the table row that binds it.
struct Reach
{
    enum Way
    {
        widget,   // its own widget, pressed, clicked or dragged
        hidden,   // hidden or taking no clicks: through another widget (a step button, a frequency row)
        noWidget  // none on the panel: no gesture moves it
    };
    enum Road
    {
        batched,  // the panel's batch of SET_CONTROL, at most one per gesture
        direct,   // SET_CONTROL sent by the panel's class itself, at once
        midi      // device messages (MIDI_CMD) of the unit, no SET_CONTROL
    };
    Way way = widget;
    juce::String page; // the page to show first; empty: on the panel whichever page is shown
    Road road = batched;
};

// Null row: a panel without a table, one widget per control.
Reach howReached(const paneltable::WidgetRow* row)
{
    Reach r;
    if (row == nullptr)
        return r;
    if (racktest::isGapRow(*row))
        r.way = Reach::noWidget;
    else if (row->hidden || row->noMouse)
        r.way = Reach::hidden;
    r.page = racktest::pageOf(*row);
    const auto road = racktest::roadOf(*row);
    r.road = road == "direct" ? Reach::direct : road == "midi" ? Reach::midi : Reach::batched;
    return r;
}

// A widget flagged disabled that no enable row names only shows its control: no
// gesture moves it.
bool onlyShows(const paneltable::PanelTable& table, const paneltable::WidgetRow& row)
{
    if (! row.disabled)
        return false;
    for (const auto& e : table.enables)
        if (e.target == row.index || (e.group.isNotEmpty() && e.group == row.groupName))
            return false;
    return true;
}

// The tab the engine made for a page, among the panel's descendants; null when the
// panel shows none.
juce::Button* pageTab(juce::Component& c, const juce::String& page)
{
    for (auto* child : c.getChildren())
    {
        if (auto* tab = dynamic_cast<juce::Button*>(child))
            if (tab->getProperties()[PanelEngine::pageTabProperty].toString() == page && page.isNotEmpty())
                return tab;
        if (auto* found = pageTab(*child, page))
            return found;
    }
    return nullptr;
}

bool clickSteps(juce::Component& c)
{
    return dynamic_cast<SwitchDiscrete*>(&c) != nullptr || dynamic_cast<SpriteSelector*>(&c) != nullptr;
}

// What a meter widget shows (frame, mask, alpha byte, colour, or level in thousandths),
// and which meter index it reads; false for anything else.
bool meterState(juce::Component& c, int& index, juce::int64& shown)
{
    if (auto* m = dynamic_cast<MeterWidget*>(&c))
        index = m->getMeterIndex(), shown = m->getShown();
    else if (auto* l = dynamic_cast<SpriteLED*>(&c))
        index = l->getMeterIndex(), shown = juce::roundToInt(l->getLevel() * 1000.0f);
    else if (auto* m = dynamic_cast<SpriteMeter*>(&c))
        index = m->getMeterIndex(), shown = m->getFrame();
    else
        return false;
    return true;
}

// The reading the test sends to a meter widget and what the widget must then show, by
// the rule of its table row (the double-resolution panels have no table); false for a
// widget that shows no reading (a lamp that follows a control).
bool readingFor(juce::Component& c, const paneltable::PanelTable* table, int index, double& reading,
                juce::int64& expected)
{
    using namespace meterrules;
    if (table == nullptr)
    {
        reading = 0.65;
        if (auto* m = dynamic_cast<SpriteMeter*>(&c))
            expected = frameFor({ Kind::needle, 0 }, reading, m->getFrameCount());
        else
            expected = juce::roundToInt(levelFor(reading) * 1000.0f);
        return true;
    }
    const auto* row = racktest::meterRow(*table, index);
    if (row == nullptr)
        return false;
    reading = racktest::showingReading(*row);
    using paneltable::WidgetKind;
    switch (row->widgetKind)
    {
        case WidgetKind::indicator: expected = frameFor(row->rule, reading, row->frames); break;
        case WidgetKind::ledArray:
        {
            const auto leds = row->sprites.size(); // an LED row shows bits 0 to 31 at most
            expected = (juce::int64) (maskFor(reading) & (leds >= 32 ? 0xffffffffu : (1u << leds) - 1u));
            break;
        }
        case WidgetKind::fillLed: expected = alphaFor(row->rule, reading); break;
        case WidgetKind::rgb: expected = (juce::int64) (RGBIndicator::colourFor(row->rule, reading).getARGB() & 0xffffffu); break;
        case WidgetKind::led:
            // A lamp that reads a meter: its opacity as a byte, or lit (1) for the
            // on-off rules. The byte as a component stores its alpha (the product in
            // double: 0.7f * 255 in float rounds up to 179, the component keeps 178).
            expected = row->rule.kind == Kind::opacity ? (juce::int64) juce::roundToInt(opacityFor(row->rule, reading) * 255.0)
                                                        : (juce::int64) frameFor(row->rule, reading, 2);
            break;
        default: expected = maskFor(reading); break;
    }
    return true;
}

// How a meter widget looks on its panel. A lamp image whose reading sets its opacity
// looks the same in a picture of its own (its parent applies the alpha when it paints
// it): such a lamp is taken from its parent's picture of its place.
juce::Image lookOf(juce::Component& c)
{
    if (auto* parent = c.getParentComponent(); parent != nullptr && dynamic_cast<LED*>(&c) != nullptr)
        return parent->createComponentSnapshot(c.getBounds(), true, 1.0f);
    return edtest::snapshot(c);
}

// The units of the panel framework tried here beside the table panels: its two
// double-resolution panels, the ten that show only the unit's picture, and the panels
// that lay out widgets of their own (BB_HGQ).
const juce::StringArray frameworkPanels { "SW_COMP",  "SSL_BCC", "LYNX_LOOP", "AA_LOOP",  "AA_ORION",  "AA_GAL",
                                          "EU_LOOP",  "FR_LOOP", "MY_ADDA",   "WAVES_L2", "PAC_MICRO", "DOL_A361",
                                          "BB_HGQ" };

// Panels whose own rules lock controls out as a user goes along (SSL_BUSPLUS: the linked
// modes disable the right channel, and a Dist Mode or solo that is on leaves only its own
// controls enabled), so one pass over the widgets reaches only some of them; their own
// tests go through the states. Here every control they reach is one with a widget and
// reaches the server by its road, and the controls their class sends that have no widget
// (SSL_BUSPLUS's Dist Mode L and R) may be among the sends, as may more sends of the
// controls their class also sends itself (a Dist Mode press sends 4K Mode, 4 or 44, at
// once and switches it on, which the batch then sends too: a gesture on the one widget
// and one on the other can make more sends of it than it had gestures, whenever the
// batch does not fold them together).
struct LockingPanel
{
    const char* type;
    std::set<int> sentWithoutWidget;
    std::set<int> alsoSentByTheClass;
};
const LockingPanel* lockingPanel(const juce::String& type)
{
    static const LockingPanel all[] = { { "SSL_BUSPLUS", { 53, 54 }, { 4, 44 } } };
    for (const auto& p : all)
        if (type == p.type)
            return &p;
    return nullptr;
}

struct PanelsInRack : ::testing::Test
{
    // Logs in through the CONNECTION tab's fields and button, as a user does.
    void connectThroughTheTab()
    {
        auto& connection = editor->getConnectionTab();
        edtest::typeInto(connection.getEmailField(), "rack@example.com");
        edtest::typeInto(connection.getPasswordField(), "rack pass");
        ASSERT_TRUE(wintest::click(connection.getConnectButton()));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return session().connectionState.load() == 2; }, 20000))
            << session().getStatusText();
    }

    void SetUp() override
    {
        if (! wintest::hasDisplay())
            GTEST_SKIP() << "no display (run through xvfb-run)";
        wintest::installXErrorHandler();
        ASSERT_TRUE(racktest::makeStandinArt());

        server.setGrant(pwtest::FakeAudioServer::fullRack(), pwtest::FakeAudioServer::fullRackChains(),
                        pwtest::FakeAudioServer::demoServerName());
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(shop.start());
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount("rack@example.com", "rack pass", pwtest::FakeWebShop::accountReply());
        environment = std::make_unique<pwtest::ShopEnvironment>(shop);

        processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(48000.0, 512);
        session().getAudioSourceMgr()->setListenPort(0);
        auto& settings = session().getUserSettings();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return edtest::hasServerOnPort(settings, server.port()); }, 15000));
        settings.setValue("server", 0);
        settings.setValue("setServerAddr", "no");
        // Past the first run: no survey or tour over the tabs.
        settings.setValue("showReferralSurvey", "no");
        settings.setValue("showWizard", "no");

        editor = std::make_unique<MainEditor>(*processor, session());
        window = std::make_unique<juce::DocumentWindow>("Patchwell", juce::Colours::black, 0, false);
        window->setUsingNativeTitleBar(false);
        window->setContentNonOwned(editor.get(), true);
        window->addToDesktop();
        window->setVisible(true);
        pwtest::runLoopFor(300);

        // Pages open into a list here, not a browser.
        PanelEngine::setLinkOpener([this](const juce::String& url) {
            opened.add(url);
            return true;
        });
        // Menus answer with the row the test names, as a click on it would.
        EquipTab::menuShower() = [this](juce::PopupMenu& menu, const juce::PopupMenu::Options&,
                                        std::function<void(int)> done) {
            const auto* row = findRow(menu, choice);
            const int id = row != nullptr && selectable(*row) ? row->itemID : 0;
            juce::MessageManager::callAsync([this, done, id] {
                done(id);
                answered = true;
            });
        };
        reverb::menuShower() = EquipTab::menuShower();
    }

    void TearDown() override
    {
        EquipTab::menuShower() = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                    std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); };
        reverb::menuShower() = EquipTab::menuShower();
        PanelEngine::setLinkOpener(nullptr);
        window.reset();
        editor.reset();
        processor.reset();
        environment.reset();
        server.stop();
        shop.stop();
    }

    Session& session() { return processor->getSession(); }
    EquipTab& tab() { return editor->getEquipTab(); }

    // Opens a menu with a click (of the left button unless told) on c; the menu shower
    // answers with `row`, and the answer is handled before this returns.
    void choose(juce::Component& c, const juce::String& row,
                juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        choice = row;
        answered = false;
        ASSERT_TRUE(wintest::quickTap(c, button));
        ASSERT_TRUE(pwtest::runLoopUntil([this] { return answered; }, 3000)) << "a menu opens";
    }

    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    std::unique_ptr<pwtest::ShopEnvironment> environment;
    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<MainEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::String choice;
    bool answered = false;
    juce::StringArray opened;
};
} // namespace

TEST_F(PanelsInRack, EveryBuiltPanelInsertedDrivenMeteredAndRemovedThroughTheTab)
{
    ASSERT_NO_FATAL_FAILURE(connectThroughTheTab());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    pwtest::runLoopFor(200);

    std::set<juce::String> wanted(frameworkPanels.begin(), frameworkPanels.end()), tried;
    for (const auto& table : builtInPanelTables().tables)
        wanted.insert(table.type);
    for (const auto& info : pwtest::FakeAudioServer::fullRack())
    {
        const juce::String type(info.model());
        if (wanted.count(type) == 0)
            continue;
        SCOPED_TRACE(type);
        tried.insert(type);
        const int id = info.equip_id();
        const auto unit = session().findEquip(id);
        ASSERT_NE(unit, nullptr);
        const auto& list = session().getParameters(unit->shortName);
        const auto* table = builtInPanelTables().find(type);

        // Insert: from "+", or, for the two units without a parameter list, whose rows ask
        // for an update, by the command a chain preset or the server's configuration
        // carries.
        const bool noList = list.empty() && ! frameworkPanels.contains(type);
        server.clearReceived();
        {
            juce::PopupMenu menu;
            tab().buildInsertMenu(menu, tab().getFreePositions());
            const auto* row = findRow(menu, unit->longName);
            ASSERT_NE(row, nullptr) << "the insert menu offers " << unit->longName;
            if (noList)
            {
                EXPECT_FALSE(selectable(*row));
                EXPECT_EQ(dynamic_cast<MenuItem&>(*row->customComponent).getStatusLabel().getText(), "Update Plugin");
                tab().handleMenuResult(RackModel::equipBase + id, 0);
            }
            else
            {
                EXPECT_TRUE(selectable(*row));
                choose(tab().getInsertButton(), unit->longName);
            }
        }
        ASSERT_EQ(tab().getNumSlots(), 1);
        auto* frame = tab().getSlot(0);
        ASSERT_NE(frame->view, nullptr);
        auto& view = *frame->view;
        const auto panel = view.getPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(server.waitFor(msg_base::CONTROLS, 1, 5000)) << "the new slot announces its controls";
        if (panel->hasLinkPairs())
            pwtest::runLoopFor(ControlMgr::batchMs + 50); // lining up the partners sends once

        if (noList)
        {
            EXPECT_NE(dynamic_cast<UnknownEquipComp*>(panel.get()), nullptr);
        }
        else
        {
            ASSERT_EQ(racktest::className(*panel), type);
            EXPECT_TRUE(panel->getBackground().isValid()) << "its stand-in face";
            EXPECT_TRUE(view.getLocalBounds().contains(panel->getBounds()));
            for (auto* other : view.getChildren())
                if (other != panel.get() && other->isVisible())
                    EXPECT_FALSE(other->getBounds().intersects(panel->getBounds()))
                        << "the panel " << panel->getBounds().toString() << " and the view's "
                        << racktest::className(*other) << " " << other->getBounds().toString() << " overlap";
        }

        // How each control is reached, from the row that binds it; then every widget
        // pressed, clicked or dragged through the window, on the page the panel opens with
        // and then on each page of the table, each gesture in one go, so that however many
        // steps it has, each control it changes is sent once.
        std::map<int, Reach> reach;
        juce::StringArray pages;
        for (int k = 0; k < (int) list.size() && ! noList; ++k)
        {
            const auto* row = table != nullptr ? racktest::bindingRow(*table, k) : nullptr;
            if (table != nullptr && row == nullptr)
                continue;
            reach[k] = howReached(row);
            if (row != nullptr && onlyShows(*table, *row))
                reach[k].way = Reach::noWidget;
            pages.addIfNotAlreadyThere(reach[k].page);
        }
        pages.removeString({});
        pages.insert(0, {});
        auto values = [&] {
            std::vector<float> v;
            for (auto* p : list)
                v.push_back(p->getValue());
            return v;
        };
        // The reverbs' menu buttons open from their timer's first tick on; TC_M5000
        // shows the second algorithm's four knobs with its presets, so one is chosen
        // from its menu first, as a user would to reach them.
        if (auto* bric = dynamic_cast<BRIC_M7*>(panel.get()))
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return bric->takesClicks(); }, 10000));
        if (auto* tc = dynamic_cast<TC_M5000*>(panel.get()))
        {
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return tc->takesClicks(); }, 10000));
            const auto& second = reverb::m5000FactoryPresets()[1];
            choose(tc->getPresetButton(), second.name + second.records.back().name);
            EXPECT_EQ(tc->getAlgorithmIndex(), 1);
            for (int k = 19; k < TC_M5000::numKnobs; ++k)
                EXPECT_TRUE(tc->engine.controlComponent(k)->isVisible()) << k;
        }
        choice = {}; // the menus the widgets open below are dismissed

        std::map<int, int> touched; // control index: gestures that changed it
        std::set<juce::Component*> driven;
        server.clearReceived();
        opened.clear();
        for (const auto& page : pages)
        {
            SCOPED_TRACE("page \"" + page + "\"");
            if (page.isNotEmpty())
            {
                auto* tab = pageTab(*panel, page);
                ASSERT_NE(tab, nullptr) << "the panel shows a tab for each page of its table";
                ASSERT_TRUE(wintest::quickTap(*tab));
                ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab->getToggleState(); }, 3000)) << "the page comes to the front";
            }
            std::vector<juce::Component*> widgets;
            collectWidgets(*panel, widgets);
            // A gesture may show widgets (and hide others): those it shows are walked next;
            // one an earlier gesture hid is left out.
            const auto joinShown = [&](size_t after) {
                std::vector<juce::Component*> now, shownNow;
                collectWidgets(*panel, now);
                for (auto* c : now)
                    if (std::find(widgets.begin(), widgets.end(), c) == widgets.end())
                        shownNow.push_back(c);
                widgets.insert(widgets.begin() + (std::ptrdiff_t) after + 1, shownNow.begin(), shownNow.end());
            };
            for (size_t i = 0; i < widgets.size(); joinShown(i), ++i)
            {
                auto* w = widgets[i];
                if (! w->isShowing() || ! driven.insert(w).second)
                    continue;
                if (dynamic_cast<HGQKnob*>(w) != nullptr)
                {
                    // An endless knob (BB_HGQ): a drag steps its function, a click
                    // switches to its next function (or is its own, as the cut knob's
                    // Band On), a second drag steps that one; each gesture by itself.
                    for (int gesture = 0; gesture < 3; ++gesture)
                    {
                        const auto before = values();
                        ASSERT_TRUE(gesture == 1 ? wintest::quickTap(*w) : wintest::quickDrag(*w, -200));
                        const auto after = values();
                        for (size_t k = 0; k < list.size(); ++k)
                            if (before[k] != after[k])
                                ++touched[(int) k];
                    }
                    continue;
                }
                const auto before = values();
                auto* slider = dynamic_cast<juce::Slider*>(w);
                auto* button = dynamic_cast<juce::Button*>(w);
                bool clicksHere = false, clicksInside = false;
                w->getInterceptsMouseClicks(clicksHere, clicksInside);
                const bool changes = w->isEnabled() && clicksHere
                                     && (button == nullptr || button->getRadioGroupId() == 0 || ! button->getToggleState());
                if (auto* box = dynamic_cast<juce::ComboBox*>(w))
                {
                    // A choice list: focused, then the next item (the first from the
                    // last) by the arrow keys; the box passes its choice on
                    // asynchronously.
                    box->grabKeyboardFocus();
                    const bool last = box->getSelectedItemIndex() >= box->getNumItems() - 1;
                    wintest::press(*box, last ? juce::KeyPress(juce::KeyPress::upKey) : juce::KeyPress(juce::KeyPress::downKey));
                    if (changes)
                        pwtest::runLoopUntil([&] { return values() != before; }, 20000);
                }
                else if (slider != nullptr && slider->getSliderStyle() == juce::Slider::IncDecButtons)
                {
                    // A number box is its figure: a click opens it for typing, Return sets it.
                    const double step = slider->getInterval() > 0 ? slider->getInterval()
                                                                  : (slider->getMaximum() - slider->getMinimum()) / 10;
                    const double target = slider->getValue() + (slider->getValue() + step <= slider->getMaximum() ? step : -step);
                    ASSERT_TRUE(wintest::quickTap(*w));
                    pwtest::runLoopFor(2);
                    wintest::type(*w, slider->getTextFromValue(target));
                    wintest::press(*w, juce::KeyPress(juce::KeyPress::returnKey));
                }
                else if (slider != nullptr && ! clickSteps(*w))
                {
                    const bool high = slider->getValue() > (slider->getMinimum() + slider->getMaximum()) / 2;
                    // A horizontal fader follows the mouse across, every other slider a drag up or down.
                    if (slider->getSliderStyle() == juce::Slider::LinearHorizontal)
                        ASSERT_TRUE(wintest::quickDragAcross(*w, high ? -200 : 200));
                    else
                        ASSERT_TRUE(wintest::quickDrag(*w, high ? 200 : -200));
                }
                else
                    ASSERT_TRUE(wintest::quickTap(*w));
                pwtest::runLoopFor(2); // a multi-position switch passes its step on asynchronously
                const auto after = values();
                std::set<int> moved;
                for (size_t k = 0; k < list.size(); ++k)
                    if (before[k] != after[k])
                        moved.insert((int) k);
                for (int k : moved)
                    ++touched[k];
                const auto id = racktest::boundParameterId(*w);
                for (size_t k = 0; k < list.size() && id.isNotEmpty(); ++k)
                    if (list[k]->paramID == id)
                        EXPECT_EQ(moved.count((int) k), changes ? 1u : 0u)
                            << "widget of control " << k << " (" << list[k]->getName(40) << ") at "
                            << w->getBounds().toString() << ": the click reached "
                            << racktest::className(*window->getComponentAt(
                                   window->getLocalPoint(w, w->getLocalBounds().getCentre())));
            }
        }
        std::set<int> reached, reachable;
        for (const auto& t : touched)
            reached.insert(t.first);
        for (const auto& [k, r] : reach)
            if (r.way != Reach::noWidget)
                reachable.insert(k);
        const auto* locking = lockingPanel(type);
        if (locking == nullptr)
            EXPECT_EQ(reached, reachable) << "every control with a widget, shown or driven by another, is reached with the mouse";
        else
        {
            EXPECT_FALSE(reached.empty());
            for (int k : reached)
                EXPECT_EQ(reachable.count(k), 1u) << "control " << k << " has no widget but was reached";
        }

        // Each control's changes by its road: batched, the changed controls and no others,
        // each at most once per gesture that changed it (a drag of ten steps is one
        // message), the last with the value the control has now; sent directly, at least
        // once; as device messages, none as SET_CONTROL and the unit hears MIDI_CMD.
        // Waits until the batch window has closed and every changed control has arrived.
        const auto valueNow = [&](int k) { return ControlMgr::controlValue(*list[(size_t) k], list[(size_t) k]->getValue()); };
        const auto roadOf = [&](int k) { return reach.count(k) != 0 ? reach[k].road : Reach::batched; };
        bool anyMidi = false;
        for (int k : reached)
            anyMidi = anyMidi || roadOf(k) == Reach::midi;
        std::map<int, std::vector<float>> sends;
        ASSERT_TRUE(pwtest::runLoopUntil([&] {
            if (panel->isTimerRunning(ControlMgr::batchTimer))
                return false;
            if (anyMidi && server.received(msg_base::MIDI_CMD).empty())
                return false;
            std::map<int, float> last;
            for (const auto& m : server.received(msg_base::SET_CONTROL))
                last[m.message->set_control().index()] = m.message->set_control().value();
            for (int k : reached)
                if ((roadOf(k) == Reach::batched && (last.count(k) == 0 || last[k] != valueNow(k)))
                    || (roadOf(k) == Reach::direct && last.count(k) == 0))
                    return false;
            return true;
        }, 5000)) << "every changed control reaches the server";
        for (const auto& m : server.received(msg_base::SET_CONTROL))
        {
            const auto& c = m.message->set_control();
            EXPECT_EQ(c.equip_id(), id);
            sends[c.index()].push_back(c.value());
        }
        for (const auto& m : server.received(msg_base::MIDI_CMD))
            EXPECT_EQ(m.message->midi_cmd().equip_id(), id);
        std::set<int> expectedSent;
        for (const auto& [k, gestures] : touched)
        {
            if (roadOf(k) == Reach::midi)
            {
                EXPECT_TRUE(sends[k].empty()) << "control " << k << " travels as device messages";
                continue;
            }
            expectedSent.insert(k);
            if (roadOf(k) == Reach::batched && (locking == nullptr || locking->alsoSentByTheClass.count(k) == 0))
                EXPECT_LE(sends[k].size(), (size_t) gestures) << "control " << k;
            if (roadOf(k) == Reach::batched && ! sends[k].empty())
                EXPECT_FLOAT_EQ(sends[k].back(), valueNow(k)) << "control " << k;
        }
        // Controls without a widget that the class sends itself (a tape machine's
        // transport keys, pressed on lamp buttons of its own) are sent by the gestures on
        // those buttons, though no parameter moves.
        const auto ownKey = [&](int k) {
            return reach.count(k) != 0 && reach[k].way == Reach::noWidget && reach[k].road == Reach::direct;
        };
        std::set<int> sent, ownKeysSent;
        for (const auto& [k, values] : sends)
            if (! values.empty() && (locking == nullptr || locking->sentWithoutWidget.count(k) == 0 || touched.count(k) != 0))
                (ownKey(k) ? ownKeysSent : sent).insert(k);
        EXPECT_EQ(sent, expectedSent);
        if (std::any_of(reach.begin(), reach.end(), [&](const auto& r) { return ownKey(r.first); }))
            EXPECT_FALSE(ownKeysSent.empty()) << "the class's own buttons send its keys";
        // Each page opened is the address in its button's setting (with the unit's type
        // appended where the row says so).
        juce::StringArray pagesOfButtons;
        for (const auto& w : table != nullptr ? table->widgets : std::vector<paneltable::WidgetRow> {})
            if (w.role == paneltable::Role::urlButton)
                pagesOfButtons.add(session().getUserSettings().getValue(w.setting) + (w.appendUnit ? type : juce::String()));
        for (const auto& url : opened)
            EXPECT_TRUE(url.startsWith("https://") && pagesOfButtons.contains(url)) << url;

        // Readings from the server, shown by the slot's meters through the tab's tick.
        std::vector<std::tuple<juce::Component*, juce::int64, juce::Image>> meters;
        std::map<int, double> readings;
        std::function<void(juce::Component&)> findMeters = [&](juce::Component& c) {
            for (auto* child : c.getChildren())
            {
                int index = -1;
                juce::int64 shown = 0, expected = 0;
                double reading = 0.0;
                if (meterState(*child, index, shown) && index >= 0 && readingFor(*child, table, index, reading, expected))
                {
                    readings[index] = reading;
                    meters.emplace_back(child, expected, lookOf(*child));
                }
                findMeters(*child);
            }
        };
        findMeters(*panel);
        for (const auto& [index, reading] : readings)
            ASSERT_TRUE(server.sendIndicator(id, index, reading));
        ASSERT_TRUE(pwtest::runLoopUntil([&] {
            for (auto& [c, expected, image] : meters)
            {
                int index = -1;
                juce::int64 shown = 0;
                meterState(*c, index, shown);
                if (shown != expected)
                    return false;
            }
            return true;
        }, 5000)) << "meters follow the readings";
        for (auto& [c, expected, image] : meters)
        {
            const auto now = lookOf(*c);
            int differing = 0;
            for (int y = 0; y < now.getHeight() && differing == 0; ++y)
                for (int x = 0; x < now.getWidth(); ++x)
                    differing += now.getPixelAt(x, y) != image.getPixelAt(x, y);
            EXPECT_GT(differing, 0) << racktest::className(*c) << " of meter at " << c->getBounds().toString()
                                    << " looks as before its reading";
        }

        // Remove through the slot's right-click menu.
        choose(*frame, "Remove", juce::ModifierKeys::rightButtonModifier);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().getNumSlots() == 0; }, 3000));
        EXPECT_EQ(session().getRack().getNumChildren(), 0);
    }
    EXPECT_EQ(tried, wanted) << "the fake server offers the unit of every table and framework panel";
}

namespace
{
// A turn of the mouse wheel over the centre of c, as the window's peer receives it.
bool wheelOver(juce::Component& c, float deltaY)
{
    auto* peer = c.getPeer();
    if (peer == nullptr || ! c.isShowing())
        return false;
    const auto at = peer->getComponent().getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
    static juce::int64 time = 0;
    time = juce::jmax(time, juce::Time::currentTimeMillis());
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {}, juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, time += 10);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = deltaY;
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, at, time += 10, wheel);
    return true;
}

// The value of each control of a unit as the fake server was told it (SET_CONTROL and
// CONTROLS, in the order they came).
std::map<int, float> serverView(const pwtest::FakeAudioServer& server, int equipId)
{
    std::map<int, float> view;
    for (const auto& m : server.received())
    {
        if (m.message->id() == msg_base::SET_CONTROL && m.message->set_control().equip_id() == equipId)
            view[m.message->set_control().index()] = m.message->set_control().value();
        if (m.message->id() == msg_base::CONTROLS && m.message->controls().equip_id() == equipId)
            for (const auto& c : m.message->controls().controls())
                view[c.index()] = c.value();
    }
    return view;
}
} // namespace

// BB_HGQ played the user's way: opened with M/S off and a solo on (the solo goes off and
// the server hears it), knobs dragged, clicked and turned with the wheel through the
// window, Link copying the left band to the right, a drag within the threshold changing
// nothing; in the end the server holds what the panel shows.
TEST_F(PanelsInRack, BB_HGQPlayedWithMouseAndWheelThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(connectThroughTheTab());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    pwtest::runLoopFor(200);
    std::shared_ptr<Equip> unit;
    for (const auto& info : pwtest::FakeAudioServer::fullRack())
        if (info.model() == "BB_HGQ")
            unit = session().findEquip(info.equip_id());
    ASSERT_NE(unit, nullptr);
    const int id = unit->id;
    const auto& list = session().getParameters(unit->shortName);
    ASSERT_EQ(list.size(), 70u);
    const auto valueOf = [&](int k) { return ControlMgr::controlValue(*list[(size_t) k], list[(size_t) k]->getValue()); };
    list[30]->setValueNotifyingHost(0.0f);
    list[35]->setValueNotifyingHost(1.0f);

    server.clearReceived();
    choose(tab().getInsertButton(), unit->longName);
    ASSERT_EQ(tab().getNumSlots(), 1);
    const auto held = tab().getSlot(0)->view->getPanel();
    auto* panel = dynamic_cast<BB_HGQ*>(held.get());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(valueOf(35), 0.0f) << "S Solo without M/S goes off as the panel opens";
    EXPECT_FALSE(panel->sSoloSwitch.isEnabled());
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        const auto view = serverView(server, id);
        return view.count(35) != 0 && view.at(35) == 0.0f;
    }, 20000)) << "and the server hears it";

    auto& lMid = *panel->bands[1];
    auto& rMid = *panel->bands[4];
    auto& lHi = *panel->bands[2];

    // A drag within the threshold turns the cap only; its release is no click.
    ASSERT_TRUE(wintest::quickDrag(lMid.gainKnob, -6));
    EXPECT_EQ(valueOf(11), 0.0f);
    EXPECT_EQ(lMid.gainKnob.getCurrentFunction(), 0);
    EXPECT_NE(lMid.gainKnob.getCapAngle(), 0.0f);
    // Up by 50 pixels: five steps of boost; the popup beneath the knob says so.
    ASSERT_TRUE(wintest::quickDrag(lMid.gainKnob, -50));
    EXPECT_EQ(valueOf(11), 5.0f);
    EXPECT_TRUE(panel->valuePopup.isVisible());
    EXPECT_EQ(panel->valuePopup.getText(), "2.5 dB");
    EXPECT_EQ(panel->valuePopup.getY(), lMid.gainKnob.getBottom());
    // A click switches the gain knob to the saturation level; the wheel turns it.
    ASSERT_TRUE(wintest::quickTap(lMid.gainKnob));
    EXPECT_EQ(lMid.gainKnob.getCurrentFunction(), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(wheelOver(lMid.gainKnob, 0.25f));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return valueOf(12) == 3.0f; }, 20000)) << "SAT Lvl by the wheel";
    EXPECT_EQ(valueOf(11), 5.0f);
    EXPECT_EQ(panel->valuePopup.getText(), "19%");
    EXPECT_EQ(valueOf(51), 0.0f) << "Link is off";

    // Link on: the ganged Q of L Mid moves both Q sliders on both sides; the L Hi cut
    // knob's click turns both Hi bands off.
    ASSERT_TRUE(wintest::quickTap(panel->linkSwitch));
    EXPECT_EQ(valueOf(32), 1.0f);
    ASSERT_TRUE(wintest::quickDrag(lMid.qKnob, -40));
    for (int k : { 16, 17, 56, 57 })
        EXPECT_EQ(valueOf(k), 4.0f) << "control " << k;
    EXPECT_EQ((int) rMid.qBoostSlider.getValue(), 4);
    EXPECT_EQ(rMid.qKnob.ring.blueIndex, 4) << "the right band's ring follows";
    ASSERT_TRUE(wintest::quickTap(lHi.cutKnob));
    EXPECT_EQ(valueOf(25), 0.0f);
    EXPECT_EQ(valueOf(65), 0.0f);
    ASSERT_TRUE(wintest::quickDrag(rMid.gainKnob, -30)); // the right one up from 0: its value copied left
    EXPECT_EQ(valueOf(51), 3.0f);
    EXPECT_EQ(valueOf(11), 3.0f);

    // The HPF knob: the wheel moves both channels; a click for the left only.
    ASSERT_TRUE(wheelOver(panel->hpfKnob.selectorKnob, 0.5f));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return valueOf(36) == 1.0f && valueOf(37) == 1.0f; }, 20000));
    ASSERT_TRUE(wintest::quickTap(panel->hpfKnob.selectorKnob));
    EXPECT_EQ(panel->hpfKnob.selectorKnob.getCurrentFunction(), 1);
    EXPECT_TRUE(panel->bands[0]->gainKnob.ring.isFlashing()) << "the left rings blink";
    ASSERT_TRUE(wheelOver(panel->hpfKnob.selectorKnob, 0.5f));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return valueOf(36) == 2.0f; }, 20000));
    EXPECT_EQ(valueOf(37), 1.0f);
    EXPECT_EQ(panel->valuePopup.getText(), "Linked");

    // M/S on makes the solos usable.
    ASSERT_TRUE(wintest::quickTap(panel->msSwitch));
    ASSERT_TRUE(wintest::quickTap(panel->mSoloSwitch));
    EXPECT_EQ(valueOf(34), 1.0f);

    // The server ends up with every control as the panel shows it.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        if (panel->isTimerRunning(ControlMgr::batchTimer))
            return false;
        const auto view = serverView(server, id);
        for (int k = 0; k < 70; ++k)
            if (view.count(k) != 0 && view.at(k) != valueOf(k))
                return false;
        for (int k : { 11, 12, 16, 17, 25, 32, 34, 35, 36, 37, 51, 56, 57, 65 })
            if (view.count(k) == 0)
                return false;
        return true;
    }, 20000)) << "the server holds what the panel shows";
    EXPECT_EQ(server.unitRefusals(), juce::StringArray());

    choose(*tab().getSlot(0), "Remove", juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().getNumSlots() == 0; }, 3000));
}

// Over the factory's table: a unit whose type has no panel in this build (today none) or
// no parameter list is offered in "+" as "Update Plugin" and cannot be chosen; so is a
// chain preset holding it, and its favourite tile reads the same. Every other unit of the
// full rack is offered.
TEST_F(PanelsInRack, TypesWithoutAPanelAreNotOffered)
{
    ASSERT_NO_FATAL_FAILURE(connectThroughTheTab());
    // The first status report: every unit AVAILABLE and unused.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        const auto unit = session().findEquip(pwtest::FakeAudioServer::fullRack().front().equip_id());
        return unit != nullptr && unit->status.load() == 1;
    }, 20000));

    juce::PopupMenu menu;
    tab().buildInsertMenu(menu, tab().getFreePositions());
    int unbuilt = 0;
    for (const auto& info : pwtest::FakeAudioServer::fullRack())
    {
        const juce::String type(info.model());
        SCOPED_TRACE(type);
        const auto unit = session().findEquip(info.equip_id());
        ASSERT_NE(unit, nullptr);
        // The ten types that show only the unit's picture have no parameters.
        const bool pictureOnly = juce::StringArray { "AA_GAL", "AA_LOOP", "AA_ORION", "DOL_A361", "EU_LOOP",
                                                     "FR_LOOP", "LYNX_LOOP", "MY_ADDA", "PAC_MICRO", "WAVES_L2" }
                                     .contains(type);
        const bool offered = panelfactory::isBuilt(type)
                             && (pictureOnly || ! session().getParameters(unit->shortName).empty());
        unbuilt += panelfactory::isBuilt(type) ? 0 : 1;

        const auto* row = findRow(menu, unit->longName);
        ASSERT_NE(row, nullptr) << "the insert menu lists " << unit->longName;
        EXPECT_EQ(selectable(*row), offered);
        if (! offered)
        {
            EXPECT_EQ(dynamic_cast<MenuItem&>(*row->customComponent).getStatusLabel().getText(), "Update Plugin");

            ChainMenuItem preset("Preset", { unit }, session(), false);
            preset.setSize(300, 20);
            preset.resized();
            EXPECT_EQ(preset.getStatusLabel().getText(), "Update Plugin");
            EXPECT_FALSE(preset.isEnabled());

            juce::String text;
            juce::uint32 colour = 0;
            unit->getWatchStatus(text, colour, true, 100.0f);
            EXPECT_EQ(text, "Update Plugin");
            EXPECT_FALSE(WatchComp::canInsert(text));
        }
    }
    EXPECT_EQ(unbuilt, 0) << "every type of the full rack has its panel";
}

// The two reverbs in the window with their menus open (real pop-up menus): the program
// menu of each, BRIC_M7's Reverb Time menu with its first group open, saved as
// screenshots beside the panels' own (reverb_menus_<TYPE>.png). A choice in the open
// menu (the mouse on its row, Return) loads the program.
TEST_F(PanelsInRack, ReverbMenusOpenInTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(connectThroughTheTab());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    reverb::menuShower() = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                              std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); };
    const auto dir = [] {
        if (const char* d = std::getenv("PW_SCREENSHOT_DIR"))
            return juce::File(juce::String::fromUTF8(d));
        return pwtest::scratchDir("screenshots");
    }();
    ASSERT_TRUE(dir.createDirectory());
    // The open menus: they open inside the editor (the plug-in's window), as its
    // children, and on the desktop when there is no editor to hold them.
    const auto menuWindows = [this] {
        std::vector<juce::Component*> out;
        std::function<void(juce::Component&)> find = [&](juce::Component& c) {
            for (auto* child : c.getChildren())
            {
                if (juce::String(typeid(*child).name()).contains("MenuWindow") && child->isShowing())
                    out.push_back(child);
                find(*child);
            }
        };
        find(*window);
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent(i); c != window.get() && c->isShowing())
                out.push_back(c);
        return out;
    };
    // The mouse over a point of a menu window, as its peer receives it.
    const auto hover = [](juce::Component& c, juce::Point<int> at) {
        auto* peer = c.getPeer();
        if (peer == nullptr)
            return false;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, peer->getComponent().getLocalPoint(&c, at).toFloat(),
                               {}, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
        return true;
    };
    // A point on a menu's first row, a little further on at each call (a menu opens a
    // submenu once the mouse has moved over its row).
    int wiggle = 0;
    const auto firstRow = [&wiggle] { return juce::Point<int>(30 + (wiggle++ % 20), 12); };
    const auto shoot = [&](const juce::String& name) {
        const auto image = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
        const auto file = dir.getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out)) << name;
    };

    for (const juce::String type : { "BRIC_M7", "TC_M5000" })
    {
        SCOPED_TRACE(type);
        ClientAudio::equip_info info;
        for (const auto& u : pwtest::FakeAudioServer::fullRack())
            if (type == u.model().c_str())
                info = u;
        const auto unit = session().findEquip(info.equip_id());
        ASSERT_NE(unit, nullptr);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return unit->status.load() == 1; }, 20000)) << "the unit is available";
        choose(tab().getInsertButton(), unit->longName);
        ASSERT_EQ(tab().getNumSlots(), 1);
        const auto panel = tab().getSlot(0)->view->getPanel();
        ASSERT_NE(panel, nullptr);
        auto* bric = dynamic_cast<BRIC_M7*>(panel.get());
        auto* tc = dynamic_cast<TC_M5000*>(panel.get());
        ASSERT_TRUE(bric != nullptr || tc != nullptr);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return bric != nullptr ? bric->takesClicks() : tc->takesClicks(); }, 10000));

        auto& presets = bric != nullptr ? bric->getPresetButton() : tc->getPresetButton();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return presets.isShowing(); }, 5000)) << "the panel is on screen";
        ASSERT_TRUE(wintest::click(presets));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! menuWindows().empty(); }, 5000)) << "the program menu opens";
        // The first bank or algorithm opens under the mouse, and its first program is
        // clicked.
        ASSERT_TRUE(pwtest::runLoopUntil([&] {
            hover(*menuWindows().front(), firstRow());
            return menuWindows().size() >= 2;
        }, 5000)) << "its first submenu opens";
        shoot("reverb_menus_" + type + ".png");
        auto* sub = menuWindows().back();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return hover(*sub, firstRow()) && menuWindows().size() >= 2; }, 2000));
        // The highlighted first program chosen from the keyboard.
        wintest::press(*sub, juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return menuWindows().empty(); }, 5000)) << "Return chooses";
        if (bric != nullptr)
        {
            EXPECT_EQ(presets.getButtonText(), "Ambience: Large Ambience ");
            ASSERT_TRUE(wintest::click(bric->buttonFor(BRIC_M7::reverbTime)));
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! menuWindows().empty(); }, 5000));
            ASSERT_TRUE(pwtest::runLoopUntil([&] {
                hover(*menuWindows().front(), firstRow());
                return menuWindows().size() >= 2;
            }, 5000));
            shoot("reverb_menus_BRIC_M7_reverb_time.png");
            juce::PopupMenu::dismissAllActiveMenus();
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return menuWindows().empty(); }, 5000));
        }
        else
            EXPECT_TRUE(presets.getButtonText().endsWith("Prog: Church 1      "));

        choose(*tab().getSlot(0), "Remove", juce::ModifierKeys::rightButtonModifier);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().getNumSlots() == 0; }, 3000));
    }
}
