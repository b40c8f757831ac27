// Every built panel of the full demo rack tried the user's way, in a real window under a
// virtual display: log in on the CONNECTION tab, open EQUIPMENT, insert the unit from "+"
// (the menu answered by its row's text), then press, click and drag every widget of the
// slot's panel with mouse events that the window's peer delivers, so whatever lies over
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

#include "EditorTestSupport.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "MainEditor.h"
#include "MenuItems.h"
#include "PanelEngine.h"
#include "PanelFactory.h"
#include "PanelTables.h"
#include "RackTestSupport.h"
#include "ScaledSprites.h"
#include "ShopEnvironment.h"
#include "WindowTestSupport.h"

#include <map>
#include <set>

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

// The widgets a user can press, click or drag on the page shown, in the order the panel
// holds them (step buttons and frequency rows included, the drawn meters and the page
// tabs not).
void collectWidgets(juce::Component& c, std::vector<juce::Component*>& out)
{
    for (auto* child : c.getChildren())
    {
        if (! child->isVisible() || isPageTab(*child))
            continue;
        if (dynamic_cast<juce::Slider*>(child) != nullptr || dynamic_cast<juce::Button*>(child) != nullptr)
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
            // on-off rules.
            expected = row->rule.kind == Kind::opacity ? (juce::int64) juce::roundToInt(opacityFor(row->rule, reading) * 255.0f)
                                                        : (juce::int64) frameFor(row->rule, reading, 2);
            break;
        default: expected = maskFor(reading); break;
    }
    return true;
}

// The units of the panel framework tried here beside the metered panels: its two
// double-resolution panels and the ten that show only the unit's picture.
const juce::StringArray frameworkPanels { "SW_COMP",  "SSL_BCC", "LYNX_LOOP", "AA_LOOP",  "AA_ORION",  "AA_GAL",
                                          "EU_LOOP",  "FR_LOOP", "MY_ADDA",   "WAVES_L2", "PAC_MICRO", "DOL_A361" };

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
    }

    void TearDown() override
    {
        EquipTab::menuShower() = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                    std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); };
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
            for (auto* w : widgets)
            {
                if (! driven.insert(w).second)
                    continue;
                const auto before = values();
                auto* slider = dynamic_cast<juce::Slider*>(w);
                auto* button = dynamic_cast<juce::Button*>(w);
                bool clicksHere = false, clicksInside = false;
                w->getInterceptsMouseClicks(clicksHere, clicksInside);
                const bool changes = w->isEnabled() && clicksHere
                                     && (button == nullptr || button->getRadioGroupId() == 0 || ! button->getToggleState());
                if (slider != nullptr && slider->getSliderStyle() == juce::Slider::IncDecButtons)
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
        EXPECT_EQ(reached, reachable) << "every control with a widget, shown or driven by another, is reached with the mouse";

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
            if (roadOf(k) == Reach::batched)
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
            if (! values.empty())
                (ownKey(k) ? ownKeysSent : sent).insert(k);
        EXPECT_EQ(sent, expectedSent);
        if (std::any_of(reach.begin(), reach.end(), [&](const auto& r) { return ownKey(r.first); }))
            EXPECT_FALSE(ownKeysSent.empty()) << "the class's own buttons send its keys";
        for (const auto& url : opened)
            EXPECT_TRUE(url.startsWith("https://") && url.endsWith(type)) << url;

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
                    meters.emplace_back(child, expected, edtest::snapshot(*child));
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
            const auto now = edtest::snapshot(*c);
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

// Over the factory's table: a unit whose type has no panel in this build is offered in
// "+" as "Update Plugin" and cannot be chosen, like a unit without a parameter list; so is
// a chain preset holding it, and its favourite tile reads the same. Every other unit of
// the full rack is offered.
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
    EXPECT_GT(unbuilt, 0) << "the full rack holds types whose panel a later release builds";
}
