// EQUIPMENT tab benchmarks, against a session granted by the fake audio server:
//   rack_rebuild_cold: a new tab building eight slots of the largest built panels with
//     the image cache emptied first (pictures decoded);
//   rack_rebuild_warm: rebuilding the same slots again (median of 20; goal under 100 ms);
//   meter_tick: one 30 ms tick of the full rack (frames, meter panels, the selected
//     slot's panel), and meter_tick_paint: the tick plus painting everything it moved
//     (meter panels and the selected slot's strips) with the software renderer;
//   insert_menu_200_units: building the "+" menu of a server with 200 units and laying
//     out every row (each works out its status then);
//   editor_open_full_rack_cold: the whole editor opening on the EQUIPMENT tab with the
//     eight slots in the rack, the image cache emptied first, up to its first paint;
//   editor_full_rack_cpu: the message thread's CPU time per second with that editor
//     open and the server's meter readings of the eight units moving (every 30 ms),
//     JUCE's own dispatch loop running; on the screen when there is a display (run it
//     under xvfb-run -a), so that the repaints are counted.
#include "BenchSupport.h"
#include "StreamBenchSetup.h"
#include "TestEnv.h"
#include "WindowTestSupport.h"

#include "EquipTab.h"
#include "MainEditor.h"
#include "MainProcessor.h"
#include "PanelFactory.h"
#include "ShopEnvironment.h"

#include "FakeAudioServer.h"
#include "FakeAudioServerMeters.h"
#include "FakeWebShop.h"

#include <cstdio>
#include <ctime>

namespace
{
double msOf(const std::function<void()>& run)
{
    return bench::secondsOf(run) * 1000.0;
}

bool makeStandinArt()
{
    const auto images = juce::File(juce::SystemStats::getEnvironmentVariable("PATCHWELL_COMMON_DIR", {}))
                            .getChildFile("Application Support/Velmora/Patchwell/Images");
    juce::ChildProcess tool;
    if (! tool.start(juce::StringArray { PW_STANDIN_ART_TOOL, PW_STANDIN_ART_LIST, images.getFullPathName() }))
        return false;
    tool.waitForProcessToFinish(120000);
    return tool.getExitCode() == 0;
}

// The built types with the largest panels, by their background area.
std::vector<int> largestBuiltUnits(Session& session, int count)
{
    std::vector<std::pair<int, int>> areas; // area, unit id
    for (const auto& unit : session.getEquipList())
    {
        if (! panelfactory::isBuilt(unit->model) || unit->updatePlugin)
            continue;
        auto panel = panelfactory::createSlotPanel(session, session, unit);
        areas.emplace_back(panel->getNaturalWidth() * panel->getNaturalHeight(), unit->id);
    }
    std::sort(areas.rbegin(), areas.rend());
    std::vector<int> ids;
    for (size_t i = 0; i < areas.size() && (int) ids.size() < count; ++i)
        ids.push_back(areas[i].second);
    return ids;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

void paintInto(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()), true,
                      juce::SoftwareImageType());
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    bench::useScratchFolders("pw_rack_bench");
    const bool onScreen = wintest::hasDisplay();
    if (onScreen)
        wintest::installXErrorHandler(); // a display without a window manager lacks some atoms
    if (! makeStandinArt())
        std::fprintf(stderr, "rack bench: the stand-in artwork could not be made; panels draw without pictures\n");

    // A server with the full demo rack and 99 more units: 200 units in the "+" menu.
    auto units = pwtest::FakeAudioServer::fullRack();
    for (int i = 0; (int) units.size() < 200; ++i)
    {
        auto u = units[(size_t) (i % 101)];
        u.set_equip_id(201 + i);
        u.set_long_name((juce::String(u.long_name()) + " extra " + juce::String(i)).toStdString());
        units.push_back(u);
    }
    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    server.setGrant(units, pwtest::FakeAudioServer::fullRackChains(), "Bench Server");
    server.setStatusPeriodMs(0);
    if (! server.start() || ! shop.start())
        return 1;
    shop.pointAtAudioServer("127.0.0.1", server.port());
    shop.addAccount("bench@example.com", "bench pass", pwtest::FakeWebShop::accountReply());
    const pwtest::ShopEnvironment environment(shop);

    auto processor = std::make_unique<MainProcessor>();
    auto& session = processor->getSession();
    session.getAudioSourceMgr()->setListenPort(0);
    auto& settings = session.getUserSettings();
    settings.setValue("email", "bench@example.com");
    settings.setValue("password", pwtest::FakeWebShop::loginForm("bench pass"));
    settings.setValue("setServerAddr", "yes");
    settings.setValue("serverAddr", "127.0.0.1");
    settings.setValue("serverPort", server.port());
    session.startLogIn();
    if (! pwtest::runLoopUntil([&] { return session.connectionState.load() == 2; }, 20000))
    {
        std::fprintf(stderr, "rack bench: no connection (%s)\n", session.getStatusText().toRawUTF8());
        return 1;
    }
    pwtest::runLoopFor(200);

    // Eight slots of the largest built panels.
    const auto ids = largestBuiltUnits(session, 8);
    double coldMs = 0.0;
    {
        auto tab = std::make_unique<EquipTab>(session);
        tab->setSize(1230, 670);
        for (int id : ids)
            tab->handleMenuResult(RackModel::equipBase + id, juce::jmax(0, session.getRack().getNumChildren() - 1));
        tab.reset();
        juce::ImageCache::releaseUnusedImages();
        coldMs = msOf([&] {
            tab = std::make_unique<EquipTab>(session);
            tab->setSize(1230, 670);
        });
        std::printf("rack_slots: %d\n", tab->getNumSlots());
        std::printf("rack_rebuild_cold: %.2f ms\n", coldMs);

        std::vector<double> warm;
        for (int i = 0; i < 20; ++i)
            warm.push_back(msOf([&] { tab->rebuildSlots(); }));
        std::printf("rack_rebuild_warm: %.2f ms\n", bench::median(warm));

        std::vector<double> tick, tickPaint;
        for (int i = 0; i < 50; ++i)
        {
            tick.push_back(msOf([&] { tab->timerTick(2); }));
            tickPaint.push_back(msOf([&] {
                tab->timerTick(2);
                for (int m = 0; m < tab->getNumMeterPanels(); ++m)
                    paintInto(*tab->getMeterPanel(m));
                if (auto* slot = tab->getSlot(tab->getSelectedSlot()))
                {
                    paintInto(*slot->view->getInputStrip());
                    paintInto(*slot->view->getOutputStrip());
                }
            }));
        }
        std::printf("meter_tick: %.3f ms\n", bench::median(tick));
        std::printf("meter_tick_paint: %.3f ms\n", bench::median(tickPaint));

        tab->handleMenuResult(RackModel::clearAllCommand, 0);
        std::vector<double> menu;
        int rows = 0;
        for (int i = 0; i < 10; ++i)
            menu.push_back(msOf([&] {
                juce::PopupMenu popup;
                tab->buildInsertMenu(popup, tab->getFreePositions());
                rows = 0;
                std::function<void(const juce::PopupMenu&)> layOut = [&](const juce::PopupMenu& m) {
                    for (juce::PopupMenu::MenuItemIterator it(m); it.next();)
                    {
                        if (auto* row = it.getItem().customComponent.get())
                        {
                            row->setSize(300, 20);
                            ++rows;
                        }
                        if (it.getItem().subMenu != nullptr)
                            layOut(*it.getItem().subMenu);
                    }
                };
                layOut(popup);
            }));
        std::printf("insert_menu_rows: %d\n", rows);
        std::printf("insert_menu_200_units: %.2f ms\n", bench::median(menu));

        // The same eight slots again, for the editor.
        for (int id : ids)
            tab->handleMenuResult(RackModel::equipBase + id, juce::jmax(0, session.getRack().getNumChildren() - 1));
    }

    // The whole editor with that rack: opening it cold, then the message thread's cost
    // while the meters move.
    {
        settings.setValue("showReferralSurvey", "no");
        settings.setValue("showWizard", "no");
        session.getEditorState().setAttribute("tab", MainEditor::tabNumberOf("EQUIPMENT")); // where it was left
        pwtest::MeterSweep sweep(server, 30);
        ClientAudio::msg_configure rack;
        for (int id : ids)
        {
            auto* row = rack.add_rows();
            row->set_left(id);
            row->set_right(id);
        }
        sweep.configured(rack);

        juce::ImageCache::releaseUnusedImages();
        std::unique_ptr<MainEditor> editor;
        const double openMs = msOf([&] {
            editor = std::make_unique<MainEditor>(*processor, session);
            paintInto(*editor);
        });
        std::printf("editor_full_rack_slots: %d # on %s\n", editor->getEquipTab().getNumSlots(),
                    editor->getTabs().getCurrentTabName().toRawUTF8());
        std::printf("editor_open_full_rack_cold: %.2f ms\n", openMs);

        // In a window as the standalone shows it, when there is a display.
        juce::DocumentWindow window("Patchwell", juce::Colours::black, 0);
        if (onScreen)
        {
            window.setUsingNativeTitleBar(false);
            window.setContentNonOwned(editor.get(), true);
            window.addToDesktop();
            window.setVisible(true);
        }
        pwtest::runLoopFor(1000); // the window is up and the readings arrive

        // JUCE's own loop, so that the figure holds the editor's work and no polling of
        // ours; it ends once, so this is the bench's last use of it.
        constexpr int measureMs = 5000;
        juce::Timer::callAfterDelay(measureMs, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        const double cpu0 = threadCpuSeconds();
        const double wall = bench::secondsOf([] { juce::MessageManager::getInstance()->runDispatchLoop(); });
        const double cpu = threadCpuSeconds() - cpu0;
        std::printf("editor_full_rack_on_screen: %d flag%s\n", onScreen ? 1 : 0,
                    onScreen ? "" : " # no display: timers and meter updates only, no repaints");
        std::printf("editor_full_rack_cpu: %.2f ms/s\n", cpu * 1000.0 / wall);
        window.clearContentComponent();
        editor.reset();
    }

    session.disconnect();
    processor.reset();
    server.stop();
    shop.stop();
    return 0;
}
