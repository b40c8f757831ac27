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
//     under xvfb-run -a), so that the repaints are counted; editor_full_rack_still_cpu
//     the same once the readings stop changing; and beside each, on a screen, the X
//     server's own CPU time over the same seconds (_xserver_cpu) and the times the
//     message thread was woken per second (_wakeups); editor_floor_empty_window_*: the
//     same window holding an empty component instead, the editor gone: JUCE's own cost
//     on that screen with the instance connected; editor_screen_refresh: the refresh
//     rate JUCE reads from the screen, which sets the rate of a window's vertical blank
//     (0: none read, and JUCE then takes 100 Hz; Xvfb reports none); host_wake_cpu:
//     the CPU time one thread of this host spends per wake-up of a fixed exchange (a byte
//     through a pipe to a second thread and back, 200 µs apart), taken right after the
//     editor's seconds: most of the editor's cost is wake-ups, and this one rises with
//     the host's slow stretches as the editor's figures do;
//   teardown_headless_* and teardown_editor_*: the host's deactivation (reset, then
//     releaseResources) and the destruction of a prepared instance whose companion
//     listener runs, without an editor and with its editor open (the editor closed
//     first, as hosts do), medians and longest of a few rounds.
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

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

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

// The times the calling thread went to sleep and was woken (its voluntary switches).
long threadWakes()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// One byte read or written, again when a signal interrupted the call.
template <typename Call, typename Byte>
bool oneByte(Call call, int fd, Byte* byte)
{
    for (;;)
    {
        const auto n = call(fd, byte, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// The calling thread's CPU time per wake-up of a fixed exchange with a second thread.
double hostWakeMicros()
{
    int there[2] {}, back[2] {};
    if (pipe(there) != 0)
        return 0.0;
    if (pipe(back) != 0)
    {
        close(there[0]);
        close(there[1]);
        return 0.0;
    }
    constexpr int rounds = 2000;
    std::thread peer([&] {
        char c = 0;
        for (int i = 0; i < rounds; ++i)
        {
            if (! oneByte(read, there[0], &c))
                break;
            usleep(200); // the caller is asleep in its read by then
            if (! oneByte(write, back[1], &c))
                break;
        }
    });
    char c = 'x';
    const double start = threadCpuSeconds();
    int done = 0;
    for (; done < rounds; ++done)
        if (! oneByte(write, there[1], &c) || ! oneByte(read, back[0], &c))
            break;
    const double cpu = threadCpuSeconds() - start;
    // A peer still waiting to read sees its pipe end; one about to answer still has a
    // reader, so its write raises no SIGPIPE.
    close(there[1]);
    peer.join();
    for (int fd : { there[0], back[0], back[1] })
        close(fd);
    return done > 0 ? cpu * 1.0e6 / done : 0.0;
}

// The X server of $DISPLAY when it is an Xvfb or an Xorg of this machine (its display
// number on its command line), or 0.
int xServerPid()
{
    const juce::String display = juce::SystemStats::getEnvironmentVariable("DISPLAY", {});
    const juce::String number = display.fromFirstOccurrenceOf(":", false, false).upToFirstOccurrenceOf(".", false, false);
    if (number.isEmpty())
        return 0;
    int found = 0;
    if (DIR* proc = opendir("/proc"))
    {
        while (dirent* e = readdir(proc))
        {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0)
                continue;
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            juce::StringArray args;
            for (size_t start = 0; start < cmdline.size();)
            {
                const auto end = cmdline.find('\0', start);
                args.add(juce::String(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start)));
                start = end == std::string::npos ? cmdline.size() : end + 1;
            }
            const auto server = args.isEmpty() ? juce::String() : juce::File::createFileWithoutCheckingPath(args[0]).getFileName();
            if (args.size() > 1 && (server == "Xvfb" || server == "Xorg") && args.contains(":" + number))
                found = pid;
        }
        closedir(proc);
    }
    return found;
}

// The CPU time (user and system) of process pid in seconds, or 0.
double processCpuSeconds(int pid)
{
    if (pid <= 0)
        return 0.0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && (fields >> field); ++i)
    {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return (double) (utime + stime) / (double) sysconf(_SC_CLK_TCK);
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

    // Tear-down as a host does it: deactivation, then destruction, of a prepared
    // instance whose companion listener runs, headless and with its editor open.
    {
        settings.setValue("showReferralSurvey", "no");
        settings.setValue("showWizard", "no");
        struct Teardown
        {
            std::vector<double> deactivate, destroy;
        };
        Teardown headless, withEditor;
        const auto round = [&](bool openEditor, Teardown& figures) {
            auto instance = std::make_unique<MainProcessor>();
            instance->getSession().getAudioSourceMgr()->setListenPort(0);
            instance->setPlayConfigDetails(2, 2, 48000.0, 256);
            instance->prepareToPlay(48000.0, 256);
            std::unique_ptr<MainEditor> editor;
            auto window = std::make_unique<juce::DocumentWindow>("Patchwell", juce::Colours::black, 0);
            if (openEditor)
            {
                editor = std::make_unique<MainEditor>(*instance, instance->getSession());
                if (onScreen)
                {
                    window->setUsingNativeTitleBar(false);
                    window->setContentNonOwned(editor.get(), true);
                    window->addToDesktop();
                    window->setVisible(true);
                }
            }
            else
            {
                instance->getSession().getAudioSourceMgr()->startListening();
            }
            pwtest::runLoopFor(300); // the window is up, the acceptor waits
            figures.deactivate.push_back(msOf([&] {
                instance->reset();
                instance->releaseResources();
            }));
            figures.destroy.push_back(msOf([&] {
                window->clearContentComponent();
                editor.reset();
                instance.reset();
            }));
            window.reset();
            pwtest::runLoopFor(50);
        };
        for (int r = 0; r < 5; ++r)
        {
            round(false, headless);
            round(true, withEditor);
        }
        const auto print = [](const char* name, const std::vector<double>& ms) {
            std::printf("%s: %.2f ms # longest %.2f\n", name, bench::median(ms), *std::max_element(ms.begin(), ms.end()));
        };
        print("teardown_headless_deactivate", headless.deactivate);
        print("teardown_headless_destroy", headless.destroy);
        print("teardown_editor_deactivate", withEditor.deactivate);
        print("teardown_editor_destroy", withEditor.destroy);
    }

    // The whole editor with that rack: opening it cold, then the message thread's cost
    // while the meters move, and once they stand still.
    {
        settings.setValue("showReferralSurvey", "no");
        settings.setValue("showWizard", "no");
        session.getEditorState().setAttribute("tab", MainEditor::tabNumberOf("EQUIPMENT")); // where it was left
        auto sweep = std::make_unique<pwtest::MeterSweep>(server, 30);
        ClientAudio::msg_configure rack;
        for (int id : ids)
        {
            auto* row = rack.add_rows();
            row->set_left(id);
            row->set_right(id);
        }
        sweep->configured(rack);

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
        // ours; it ends once, so this is the bench's last use of it. Five seconds with
        // the readings moving, then, a second after they stopped, five seconds still.
        constexpr int measureMs = 5000;
        const int xServer = onScreen ? xServerPid() : 0;
        struct Span
        {
            double cpu = 0.0, wall = 0.0, server = 0.0, wakes = 0.0;
        };
        Span moving, still, floor;
        juce::Component empty; // JUCE's own cost on that window: no editor in it
        struct Mark
        {
            double cpu, server;
            long wakes;
            std::chrono::steady_clock::time_point at;
        };
        const auto mark = [&] {
            return Mark { threadCpuSeconds(), processCpuSeconds(xServer), threadWakes(), std::chrono::steady_clock::now() };
        };
        const auto spanOf = [](const Mark& a, const Mark& b) {
            return Span { b.cpu - a.cpu, std::chrono::duration<double>(b.at - a.at).count(), b.server - a.server,
                          (double) (b.wakes - a.wakes) };
        };
        Mark start = mark();
        juce::Timer::callAfterDelay(measureMs, [&] {
            moving = spanOf(start, mark());
            sweep.reset(); // the readings stay where they were
            juce::Timer::callAfterDelay(1000, [&] {
                start = mark();
                juce::Timer::callAfterDelay(measureMs, [&] {
                    still = spanOf(start, mark());
                    if (! onScreen)
                    {
                        juce::MessageManager::getInstance()->stopDispatchLoop();
                        return;
                    }
                    empty.setSize(editor->getWidth(), editor->getHeight());
                    window.setContentNonOwned(&empty, true);
                    editor.reset(); // and none of its frames
                    juce::Timer::callAfterDelay(1000, [&] {
                        start = mark();
                        juce::Timer::callAfterDelay(measureMs, [&] {
                            floor = spanOf(start, mark());
                            juce::MessageManager::getInstance()->stopDispatchLoop();
                        });
                    });
                });
            });
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        std::printf("editor_full_rack_on_screen: %d flag%s\n", onScreen ? 1 : 0,
                    onScreen ? "" : " # no display: timers and meter updates only, no repaints");
        if (onScreen)
        {
            const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
            std::printf("editor_screen_refresh: %.2f Hz\n",
                        display != nullptr ? display->verticalFrequencyHz.value_or(0.0) : 0.0);
        }
        std::printf("editor_full_rack_cpu: %.2f ms/s\n", moving.cpu * 1000.0 / moving.wall);
        std::printf("editor_full_rack_still_cpu: %.2f ms/s\n", still.cpu * 1000.0 / still.wall);
        std::printf("editor_full_rack_wakeups: %.0f /s # the message thread's\n", moving.wakes / moving.wall);
        std::printf("editor_full_rack_still_wakeups: %.0f /s\n", still.wakes / still.wall);
        if (xServer > 0)
        {
            std::printf("editor_full_rack_xserver_cpu: %.2f ms/s\n", moving.server * 1000.0 / moving.wall);
            std::printf("editor_full_rack_still_xserver_cpu: %.2f ms/s\n", still.server * 1000.0 / still.wall);
        }
        if (onScreen)
        {
            std::printf("editor_floor_empty_window_cpu: %.2f ms/s # the same window, an empty component in place of the editor\n",
                        floor.cpu * 1000.0 / floor.wall);
            std::printf("editor_floor_empty_window_wakeups: %.0f /s\n", floor.wakes / floor.wall);
        }
        window.clearContentComponent();
        editor.reset();
        std::printf("host_wake_cpu: %.1f us # a thread's CPU per wake-up of a fixed exchange, right after\n",
                    hostWakeMicros());
    }

    session.disconnect();
    processor.reset();
    server.stop();
    shop.stop();
    return 0;
}
