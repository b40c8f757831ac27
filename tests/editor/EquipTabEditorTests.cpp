// The EQUIPMENT tab in the editor against the fake web shop and audio server, through
// its widgets: log in on the CONNECTION tab, insert a unit and a server chain from "+",
// see the CONFIGURE rows, move a fader and a knob, save the rack as a chain preset in the
// in-window dialog, disconnect and log in again (the server's configuration comes back
// as the same rack, each slot announcing its controls), load the preset, and carry the
// unit settings to a new instance through the plug-in state. Then the automatic balance
// while audio streams: the server's answer stored and shown, and a request the server
// never answers cancelled after its time-out. The slots' own settings across a link
// the server drops and across a restart, the link selector of each slot, and "Save" in
// an editor opened again on the same instance.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "MainEditor.h"
#include "ManageMenuDialog.h"
#include "PanelFactory.h"
#include "PathConstants.h"
#include "SpriteWidgets.h"
#include "RackGrant.h"
#include "SavedAccount.h"
#include "ShopEnvironment.h"
#include "UA_1176.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

namespace
{
using ClientAudio::msg_base;

// The id of the entry reached through a path of item texts, or 0.
int findEntry(const juce::PopupMenu& menu, const juce::StringArray& path, int depth = 0)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.text != path[depth])
            continue;
        if (depth + 1 == path.size())
            return item.itemID;
        if (item.subMenu != nullptr)
            return findEntry(*item.subMenu, path, depth + 1);
    }
    return 0;
}

template <typename T>
T* findChild(juce::Component& root)
{
    for (auto* c : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*>(c))
            return t;
        if (auto* t = findChild<T>(*c))
            return t;
    }
    return nullptr;
}

OverlayDialog* openDialog(const juce::String& title)
{
    for (auto* d : openOverlayDialogs)
        if (! d->isAnswered() && d->getTitleLabel().getText() == title)
            return d;
    return nullptr;
}

// Feeds the processor blocks at the pace of 48 kHz on its own thread, the host playing.
class PlayingHost : public juce::AudioPlayHead
{
public:
    explicit PlayingHost(MainProcessor& p) : processor(p)
    {
        processor.setPlayHead(this);
        thread = std::thread([this] { run(); });
    }
    ~PlayingHost() override
    {
        finish = true;
        thread.join();
        processor.setPlayHead(nullptr);
    }
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(true);
        info.setTimeInSamples(time.load());
        return info;
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        auto next = std::chrono::steady_clock::now();
        while (! finish.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(ch, i, 0.25f * (float) std::sin(0.05 * (double) (time.load() + i)));
            processor.processBlock(buffer, midi);
            time += 512;
            next += std::chrono::microseconds(512 * 1000000 / 48000);
            std::this_thread::sleep_until(next);
        }
    }

    MainProcessor& processor;
    std::atomic<juce::int64> time { 0 };
    std::atomic<bool> finish { false };
    std::thread thread;
};

struct EquipFixture : ::testing::Test
{
    void SetUp() override
    {
        using pwtest::equipInfo;
        server.setGrant({ equipInfo(1, "UA_1176", "UA_1176_1", "Limiting Amplifier (#1)", "compressor"),
                          equipInfo(3, "SW_COMP", "SW_COMP_1", "Bus Compressor", "compressor"),
                          equipInfo(4, "SSL_BCC", "SSL_BCC_1", "Chain Comp", "chain"),
                          equipInfo(5, "AA_LOOP", "AA_LOOP_1", "Chain Loop", "chain") },
                        { pwtest::chainInfo(7, "Pair Chain", { 4, 5 }) }, "Equip Test Server");
        server.setRememberRack(true);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(shop.start());
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount("eq@example.com", "eq pass", pwtest::FakeWebShop::accountReply());
        environment = std::make_unique<pwtest::ShopEnvironment>(shop);

        // Each test starts without the presets an earlier run saved.
        userPresetsFile().deleteFile();
        ASSERT_TRUE(startInstance(nullptr));

        // Menus answer with the entry the test names, as a click on it would.
        EquipTab::menuShower() = [this](juce::PopupMenu& menu, const juce::PopupMenu::Options&,
                                        std::function<void(int)> done) {
            const int id = findEntry(menu, choice);
            juce::MessageManager::callAsync([done, id] { done(id); });
        };
    }

    void TearDown() override
    {
        EquipTab::menuShower() = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                    std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); };
        edtest::dismissDialogs(); // the first-run survey among them (deleted from the message loop)
        editor.reset();
        pwtest::runLoopFor(20);
        processor.reset();
        environment.reset();
        server.stop();
        shop.stop();
    }

    // A new instance with its editor, as a host or the standalone program starts one:
    // the state restored (when given) before the editor opens.
    bool startInstance(const juce::MemoryBlock* state)
    {
        processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(48000.0, 512);
        session().getAudioSourceMgr()->setListenPort(0);
        if (! edtest::chooseListedServer(session().getUserSettings(), server.port()))
            return false;
        if (state != nullptr)
            processor->setStateInformation(state->getData(), (int) state->getSize());
        editor = std::make_unique<MainEditor>(*processor, session());
        return true;
    }

    // The program quits (its link goes with it) and starts again with the saved state.
    bool restart(const juce::MemoryBlock& state)
    {
        edtest::dismissDialogs();
        editor.reset();
        pwtest::runLoopFor(20);
        processor.reset();
        return server.waitForNoOpenConnections(10000) && startInstance(&state);
    }

    Session& session() { return processor->getSession(); }
    EquipTab& tab() { return editor->getEquipTab(); }

    bool logIn(const juce::String& email = "eq@example.com", const juce::String& password = "eq pass")
    {
        auto& connection = editor->getConnectionTab();
        edtest::typeInto(connection.getEmailField(), email);
        edtest::typeInto(connection.getPasswordField(), password);
        connection.getConnectButton().triggerClick();
        return pwtest::runLoopUntil([&] { return session().connectionState.load() == 2; }, 20000);
    }

    // Clicks a button whose menu the test answers with the entry at path.
    void choose(juce::Button& button, const juce::StringArray& path)
    {
        choice = path;
        button.triggerClick();
        pwtest::runLoopFor(100);
    }

    // Waits for the server to drop the link and the CONNECTION tab to offer "Connect".
    bool linkDown()
    {
        return pwtest::runLoopUntil([&] { return session().connectionState.load() == 0; }, 10000)
               && pwtest::runLoopUntil([&] {
                      editor->getConnectionTab().refresh();
                      return editor->getConnectionTab().getConnectButton().getButtonText() == "Connect";
                  }, 10000);
    }

    // Picks entry i of the server list with the CONNECTION tab's radio button, once the
    // tab shows a list of that many entries.
    bool chooseServer(int i, int entries = 2)
    {
        auto& connection = editor->getConnectionTab();
        if (! pwtest::runLoopUntil([&] {
                connection.refresh();
                return connection.getNumServerButtons() == entries;
            }, 10000))
            return false;
        connection.getServerButton(i)->triggerClick();
        return pwtest::runLoopUntil([&] { return session().getUserSettings().getIntValue("server") == i; }, 5000);
    }

    // The CONNECTION tab's button while connected, then the tab offering "Connect".
    bool disconnect()
    {
        editor->getConnectionTab().getConnectButton().triggerClick();
        return linkDown();
    }

    // The rack the server hands back after the next log-in, with the dialog it brings
    // answered.
    bool rackComesBack(const juce::String& email, const juce::String& password, int slots)
    {
        server.clearReceived();
        if (! logIn(email, password))
            return false;
        editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
        if (! pwtest::runLoopUntil([&] { return tab().getNumSlots() == slots; }, 10000)
            || ! pwtest::runLoopUntil([&] { return openDialog("Alert") != nullptr; }, 5000))
            return false;
        openDialog("Alert")->getButton(0)->triggerClick();
        return true;
    }

    bool configureArrived(std::vector<std::pair<int, int>> rows)
    {
        return server.waitFor([&](const std::vector<pwtest::ReceivedMessage>& all) {
            for (const auto& m : all)
            {
                if (m.id() != msg_base::CONFIGURE || m.message->configure().rows_size() != (int) rows.size())
                    continue;
                bool same = true;
                for (int i = 0; i < (int) rows.size(); ++i)
                    same = same && m.message->configure().rows(i).left() == rows[(size_t) i].first;
                if (same)
                    return true;
            }
            return false;
        }, 10000);
    }

    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    std::unique_ptr<pwtest::ShopEnvironment> environment;
    std::unique_ptr<MainProcessor> processor;
    std::unique_ptr<MainEditor> editor;
    juce::StringArray choice;
};
} // namespace

TEST_F(EquipFixture, BuildSaveReconnectReloadAndRestoreThroughTheWidgets)
{
    ASSERT_TRUE(logIn()) << session().getStatusText();
    pwtest::runLoopFor(300);
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    EXPECT_EQ(editor->getTabs().getCurrentTabName(), "EQUIPMENT");

    choose(tab().getInsertButton(), { "Compressors", "Limiting Amplifier (#1)" });
    choose(tab().getInsertButton(), { "Chains", "Pair Chain" });
    ASSERT_EQ(tab().getNumSlots(), 3);
    ASSERT_TRUE(configureArrived({ { 1, 1 }, { 4, 4 }, { 5, 5 } }));

    // A fader of the first slot and a knob of its panel.
    tab().getSlot(0)->view->getInputStrip()->getLeftFader().setValue(4.0, juce::sendNotificationSync);
    auto* ua = dynamic_cast<UA_1176*>(tab().getSlot(0)->view->getPanel().get());
    ASSERT_NE(ua, nullptr);
    ua->engine.control<SliderContinuous>(0)->setValue(0.7, juce::sendNotificationSync);
    ASSERT_TRUE(server.waitFor([](const std::vector<pwtest::ReceivedMessage>& all) {
        for (const auto& m : all)
            if (m.id() == msg_base::SET_AUDIO_LINK && m.message->set_audio_link().position() == 0
                && std::abs(m.message->set_audio_link().gain_left() - std::pow(10.0f, 4.0f / 20.0f)) < 1e-4f)
                return true;
        return false;
    }, 5000));
    ASSERT_TRUE(server.waitFor(msg_base::SET_CONTROL, 1, 5000));

    // "Chain Presets..." -> User -> "Add / Remove...": a preset of the rack, by name.
    choose(tab().getChainPresetsButton(), { "User", "Add / Remove..." });
    auto* dialog = findChild<ManageMenuDialog>(*editor);
    ASSERT_NE(dialog, nullptr) << "the dialog lies over the editor";
    edtest::typeInto(dialog->nameField, "My Chain");
    dialog->okButton.triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().getPresetNameLabel().getText() == "My Chain"; }, 3000));
    EXPECT_TRUE(tab().getSaveButton().isEnabled());
    auto file = juce::parseXML(session().getPresetStore().getUserFile());
    ASSERT_NE(file, nullptr);
    auto* saved = PresetStore::findChainPreset(file.get(), "My Chain");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getNumChildElements(), 3 + 4);

    // Disconnect and log in again: the server sends the rack back, every slot announces
    // its controls once.
    editor->getConnectionTab().getConnectButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session().connectionState.load() == 0; }, 10000));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().getNumSlots() == 0; }, 10000)) << "\"server disconnected\"";
    EXPECT_EQ(session().getRack().getNumChildren(), 0);
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        editor->getConnectionTab().refresh();
        return editor->getConnectionTab().getConnectButton().getButtonText() == "Connect";
    }, 10000));
    server.clearReceived();
    ASSERT_TRUE(logIn());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().getNumSlots() == 3; }, 10000));
    EXPECT_EQ(tab().getSlot(0)->getLeftEquipId(), 1);
    EXPECT_EQ(tab().getSlot(2)->getLeftEquipId(), 5);
    // The first slot is selected again, with its panel shown.
    EXPECT_TRUE(tab().getSlot(0)->selected);
    ASSERT_NE(tab().getSlot(0)->view, nullptr);
    EXPECT_TRUE(tab().getSlot(0)->view->isVisible());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return openDialog("Alert") != nullptr; }, 5000));
    openDialog("Alert")->getButton(0)->triggerClick();
    ASSERT_TRUE(server.waitFor(msg_base::CONTROLS, 2, 5000));
    pwtest::runLoopFor(300);
    std::map<int, int> controlsPerUnit;
    for (const auto& m : server.received(msg_base::CONTROLS))
        ++controlsPerUnit[m.message->controls().equip_id()];
    EXPECT_EQ(controlsPerUnit[1], 1);
    EXPECT_EQ(controlsPerUnit[4], 1);

    // The chain preset brings the fader's gain and the knob's value back.
    tab().getSlot(0)->view->getInputStrip()->getLeftFader().setValue(0.0, juce::sendNotificationSync);
    server.clearReceived();
    choose(tab().getChainPresetsButton(), { "User", "My Chain" });
    ASSERT_EQ(tab().getNumSlots(), 3);
    EXPECT_DOUBLE_EQ((double) session().getRack().getChild(0).getProperty("gain_left"), 4.0);
    EXPECT_EQ(tab().getPresetNameLabel().getText(), "My Chain");
    ASSERT_TRUE(server.waitFor(msg_base::CONTROLS, 1, 5000));
    bool knobSent = false;
    for (const auto& m : server.received(msg_base::CONTROLS))
        if (m.message->controls().equip_id() == 1)
            for (const auto& c : m.message->controls().controls())
                knobSent = knobSent || c.index() == 0;
    EXPECT_TRUE(knobSent);

    // The plug-in state carries the unit settings into a new instance.
    const auto* knob = session().getParameters("UA_1176_1").at(0);
    const float value = knob->getValue();
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    MainProcessor other;
    other.setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ(other.getSession().getParameters("UA_1176_1").at(0)->getValue(), value);
    EXPECT_EQ(other.getSession().getRack().getNumChildren(), 0) << "the running instance keeps its own rack";
}

TEST_F(EquipFixture, BalanceWhileAudioStreams)
{
    pwtest::FakeAudioServer::LinkReports links;
    links.periodMs = 50;
    links.imbalanceDb = 0.6f;
    server.setLinkReports(links);
    pwtest::FakeAudioServer::BalanceBehaviour answer;
    answer.resultDelayMs = 300;
    answer.left = -0.3f;
    answer.right = 0.3f;
    server.setBalanceBehaviour(answer);

    ASSERT_TRUE(logIn());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    choose(tab().getInsertButton(), { "Compressors", "Bus Compressor" });
    ASSERT_EQ(tab().getNumSlots(), 1);
    auto* strip = tab().getSlot(0)->view->getOutputStrip();
    ASSERT_NE(strip, nullptr);

    PlayingHost host(*processor);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return session().getLinkState(1).balance_available; }, 20000))
        << "link reports arrive with the returned audio";
    ASSERT_TRUE(strip->getBalanceButton().isVisible()) << "an output strip";

    // Blocks that stop for three block lengths are a host that stopped playing: the
    // balance ends with "Playback stopped". The host thread of this test can stall that
    // long on a loaded machine, so a balance that met such a stall is started again.
    // whileRunning is called once the balance runs, before its end is waited for.
    auto balance = [&](const std::function<void()>& whileRunning) {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (! pwtest::runLoopUntil([&] { return session().isAudioActive(); }, 20000))
                return false;
            strip->getBalanceButton().triggerClick();
            if (! pwtest::runLoopUntil([&] { return strip->getBalance().isServerBalancing(); }, 10000))
            {
                if (strip->getStatusLabel().getText() == "Play audio first")
                    continue;
                return false;
            }
            if (whileRunning)
                whileRunning();
            if (! pwtest::runLoopUntil([&] { return ! strip->getBalance().isServerBalancing(); }, 20000))
                return false;
            if (strip->getStatusLabel().getText() != "Playback stopped")
                return true;
        }
        return false;
    };
    auto startsSent = [&] {
        std::vector<pwtest::ReceivedMessage> starts;
        for (const auto& m : server.received(msg_base::BALANCE_CMD))
            if (m.message->balance_cmd().cmd() == ClientAudio::msg_balance_cmd::START)
                starts.push_back(m);
        return starts;
    };

    ASSERT_TRUE(balance({}));
    const int request = strip->getBalance().getRequestNumber();
    const auto p = session().getRack().getChild(1);
    EXPECT_EQ((int) p.getProperty("balance_id"), request);
    EXPECT_NEAR((double) p.getProperty("balance_right"), 0.3, 1e-6);
    EXPECT_EQ(strip->getStatusLabel().getText(), "L -0.3   R +0.3");
    // The applied trim is shown in its own colour and cleared by a click; a notice after
    // it is not (the label's look follows each change of the line).
    const auto labelLook = [&] {
        auto& label = strip->getStatusLabel();
        return std::make_tuple(label.findColour(juce::Label::textColourId).getARGB(), label.getTooltip(),
                               label.getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    };
    EXPECT_EQ(labelLook(), std::make_tuple(0xBFFFFFFFu, juce::String("Balance trim applied on the server. Click to clear."), true));
    const auto starts = startsSent();
    ASSERT_EQ((int) starts.size(), request) << "one START a click";
    EXPECT_EQ(starts.back().message->balance_cmd().position(), 1);
    EXPECT_EQ(starts.back().message->balance_cmd().pre_position(), 0);
    EXPECT_EQ(starts.back().message->balance_cmd().balance_id(), request);

    // A server that never answers: after delayMs + 30 s the request is cancelled.
    answer.answer = false;
    server.setBalanceBehaviour(answer);
    // Held by the strip's clock: the strip's meters keep calling it until the fixture's
    // tear-down, after this body's locals are gone.
    const auto clockHeld = std::make_shared<double>(juce::Time::getMillisecondCounterHiRes());
    auto& clock = *clockHeld;
    strip->setClock([clockHeld] { return *clockHeld; });
    bool waited = false;
    ASSERT_TRUE(balance([&] {
        pwtest::runLoopFor(200);
        waited = strip->getBalance().isServerBalancing();
        clock += session().getDelayMs() + 30001.0;
    }));
    EXPECT_TRUE(waited) << "nothing comes back";
    EXPECT_EQ(strip->getStatusLabel().getText(), "No response");
    EXPECT_EQ(labelLook(), std::make_tuple(0xFFFDC714u, juce::String(), false));
    EXPECT_EQ(strip->getBalance().getRequestNumber(), (int) startsSent().size());
    EXPECT_GT(strip->getBalance().getRequestNumber(), request);
    const int cancelled = strip->getBalance().getRequestNumber();
    ASSERT_TRUE(server.waitFor([&](const std::vector<pwtest::ReceivedMessage>& all) {
        return std::any_of(all.begin(), all.end(), [&](const pwtest::ReceivedMessage& m) {
            return m.id() == msg_base::BALANCE_CMD && m.message->balance_cmd().cmd() == ClientAudio::msg_balance_cmd::CANCEL
                   && m.message->balance_cmd().balance_id() == cancelled;
        });
    }, 20000));
    const auto last = server.received(msg_base::BALANCE_CMD).back();
    EXPECT_EQ(last.message->balance_cmd().cmd(), ClientAudio::msg_balance_cmd::CANCEL);
    EXPECT_EQ(last.message->balance_cmd().balance_id(), cancelled);
    EXPECT_EQ(strip->getBalance().getStoredTrim("balance_right"), 0.3f) << "the stored trim stays";
}

namespace
{
float gainOf(double dB)
{
    return std::pow(10.0f, (float) dB / 20.0f);
}

// What the server was last told of a position on a connection, from the SET_AUDIO_LINK
// received after that connection's last CONFIGURE; null when none came after it.
const ClientAudio::msg_set_audio_link* lastLinkAfterConfigure(const std::vector<pwtest::ReceivedMessage>& all,
                                                              int connection, int position)
{
    const ClientAudio::msg_set_audio_link* last = nullptr;
    for (const auto& m : all)
    {
        if (m.connection != connection)
            continue;
        if (m.id() == msg_base::CONFIGURE)
            last = nullptr;
        else if (m.id() == msg_base::SET_AUDIO_LINK && m.message->set_audio_link().position() == position)
            last = &m.message->set_audio_link();
    }
    return last;
}

// A position's own settings as the user sets them in the slots' widgets (faders with
// their gain link on, so the right channel follows the left).
struct Position
{
    double gain;
    double mix;
    int midSide;
    bool in;
};
using Positions = std::vector<Position>;
// The settings the tests give a rack of two slots, and those of a new position.
const Positions userSettings = { { -3.0, 0.6, 2, true }, { 5.9, 1.0, 1, false }, { 2.5, 1.0, 1, true } };
const Position defaults = { 0.0, 1.0, 1, true };

// Sets the positions of a rack of two slots through their widgets.
void setPositions(EquipTab& tab, const Positions& p)
{
    auto& first = *tab.getSlot(0)->view;
    first.getInputStrip()->getLeftFader().setValue(p[0].gain, juce::sendNotificationSync);
    first.getOutputStrip()->getLeftFader().setValue(p[1].gain, juce::sendNotificationSync);
    tab.getSlot(1)->view->getOutputStrip()->getLeftFader().setValue(p[2].gain, juce::sendNotificationSync);
    first.getMixSlider().setValue(p[0].mix, juce::sendNotificationSync);
    first.getMidSideSelector().setSelectedId(p[0].midSide, juce::sendNotificationSync);
    if (tab.getSlot(1)->getBypassButton().getToggleState() == p[1].in)
        tab.getSlot(1)->getBypassButton().triggerClick();
}

// What the rack holds at position p and what the slots' widgets show of it (the input
// strip of slot p or the output strip of the slot before; the slot's Bypass, mix and
// mid/side). A chain's strips stand for the whole chain and are not looked at.
void expectPosition(EquipTab& tab, juce::ValueTree rack, int p, const Position& e)
{
    SCOPED_TRACE("position " + std::to_string(p));
    const auto position = rack.getChild(p);
    ASSERT_TRUE(position.isValid());
    EXPECT_NEAR((double) position.getProperty("gain_left"), e.gain, 1e-9);
    EXPECT_NEAR((double) position.getProperty("gain_right"), e.gain, 1e-9);
    EXPECT_NEAR((double) position.getProperty("mix"), e.mix, 1e-9);
    EXPECT_EQ((int) position.getProperty("mid_side"), e.midSide);
    EXPECT_EQ((bool) position.getProperty("in"), e.in);

    const bool slot = p < tab.getNumSlots();
    auto* view = slot ? tab.getSlot(p)->view.get() : tab.getSlot(p - 1)->view.get();
    if (view->isChainSlot())
        return;
    auto* strip = slot ? view->getInputStrip() : view->getOutputStrip();
    EXPECT_NEAR(strip->getLeftFader().getValue(), e.gain, 1e-9);
    EXPECT_NEAR(strip->getRightFader().getValue(), e.gain, 1e-9);
    if (slot)
    {
        EXPECT_EQ(tab.getSlot(p)->getBypassButton().getToggleState(), ! e.in);
        EXPECT_NEAR(view->getMixSlider().getValue(), e.mix, 1e-9);
        EXPECT_EQ(view->getMidSideSelector().getSelectedId(), e.midSide);
    }
}

// Every position of the rack as expected.
void expectPositions(EquipTab& tab, juce::ValueTree rack, const Positions& expected)
{
    ASSERT_EQ(rack.getNumChildren(), (int) expected.size());
    for (int p = 0; p < (int) expected.size(); ++p)
        expectPosition(tab, rack, p, expected[(size_t) p]);
}

// Whether the server was told these settings of positions 0 .. size - 1 on a connection,
// after its last CONFIGURE.
bool serverHas(pwtest::FakeAudioServer& server, int connection, const Positions& expected)
{
    return server.waitFor([&](const std::vector<pwtest::ReceivedMessage>& all) {
        for (int p = 0; p < (int) expected.size(); ++p)
        {
            const auto* link = lastLinkAfterConfigure(all, connection, p);
            const auto& e = expected[(size_t) p];
            if (link == nullptr || std::abs(link->gain_left() - gainOf(e.gain)) > 1e-4f
                || std::abs(link->gain_right() - gainOf(e.gain)) > 1e-4f
                || std::abs(link->mix() - (e.in ? (float) e.mix : 0.0f)) > 1e-4f
                || link->mid_side() != (e.midSide == 2))
                return false;
        }
        return true;
    }, 10000);
}
} // namespace

TEST_F(EquipFixture, SlotSettingsComeBackAfterTheServerDropsTheLink)
{
    ASSERT_TRUE(logIn());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    choose(tab().getInsertButton(), { "Compressors", "Limiting Amplifier (#1)" });
    choose(tab().getInsertButton(), { "Compressors", "Bus Compressor" });
    ASSERT_EQ(tab().getNumSlots(), 2);
    ASSERT_TRUE(configureArrived({ { 1, 1 }, { 3, 3 } }));
    setPositions(tab(), userSettings);
    ASSERT_TRUE(serverHas(server, server.latestConnection()->index(), userSettings));

    // A network blip: the server drops the link, the user connects again, and the server
    // hands back the same units at the same positions.
    ASSERT_TRUE(server.dropConnection());
    ASSERT_TRUE(linkDown());
    EXPECT_EQ(tab().getNumSlots(), 0);
    ASSERT_TRUE(logIn());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().getNumSlots() == 2; }, 10000));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return openDialog("Alert") != nullptr; }, 5000));
    openDialog("Alert")->getButton(0)->triggerClick();

    // The slots show what the user set, and the server is told so on the new link.
    for (int p = 0; p < 3; ++p)
        expectPosition(tab(), session().getRack(), p, userSettings[(size_t) p]);
    EXPECT_TRUE(serverHas(server, server.latestConnection()->index(), userSettings));
}

// Disconnect -> Connect on the CONNECTION tab (same account, same server) is a pause: the
// server hands back the same units at the same positions, and every slot gets its own
// settings back, SSL_4000's Link Relative with its offset among them. The server's unit
// is never told to take the left Input Gain on its right channel.
TEST_F(EquipFixture, DisconnectAndConnectKeepTheSlotsSettings)
{
    using pwtest::equipInfo;
    server.setGrant({ equipInfo(6, "SSL_4000", "SSL_4000_1", "Channel Strip", "equalizer"),
                      equipInfo(1, "UA_1176", "UA_1176_1", "Limiting Amplifier (#1)", "compressor"),
                      equipInfo(3, "SW_COMP", "SW_COMP_1", "Bus Compressor", "compressor") },
                    {}, "Equip Test Server");
    constexpr int inputGainLeft = 44, inputGainRight = 45;
    const auto& strip = session().getParameters("SSL_4000_1");
    ASSERT_GT((int) strip.size(), inputGainRight);

    ASSERT_TRUE(logIn());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    choose(tab().getInsertButton(), { "Equalizers", "Channel Strip" });
    choose(tab().getInsertButton(), { "Compressors", "Limiting Amplifier (#1)" });
    choose(tab().getInsertButton(), { "Compressors", "Bus Compressor" });
    ASSERT_EQ(tab().getNumSlots(), 3);
    ASSERT_TRUE(configureArrived({ { 6, 6 }, { 1, 1 }, { 3, 3 } }));

    // SSL_4000's channels apart (unlinked), then linked Relative with their offset; the
    // gain after it +5.9 dB, after the limiter -4.0 dB, its mix 0.50, the limiter bypassed.
    auto& ssl = *tab().getSlot(0)->view;
    ssl.getLinkSelector().setSelectedId(1, juce::sendNotificationSync);
    strip[inputGainLeft]->setValueNotifyingHost(0.45f);
    strip[inputGainRight]->setValueNotifyingHost(0.70f);
    auto controlSent = [&](int connection, int index, float value) {
        return [=](const std::vector<pwtest::ReceivedMessage>& all) {
            for (const auto& m : all)
                if (m.connection == connection && m.id() == msg_base::SET_CONTROL
                    && m.message->set_control().equip_id() == 6 && m.message->set_control().index() == index
                    && std::abs(m.message->set_control().value() - value) < 1e-3f)
                    return true;
            return false;
        };
    };
    const int first = server.latestConnection()->index();
    ASSERT_TRUE(server.waitFor(controlSent(first, inputGainRight, 0.70f), 5000));
    ssl.getLinkSelector().setSelectedId(3, juce::sendNotificationSync);
    ssl.getMixSlider().setValue(0.5, juce::sendNotificationSync);
    ssl.getOutputStrip()->getLeftFader().setValue(5.9, juce::sendNotificationSync);
    tab().getSlot(1)->view->getOutputStrip()->getLeftFader().setValue(-4.0, juce::sendNotificationSync);
    tab().getSlot(1)->getBypassButton().triggerClick();
    const Positions set = { { 0.0, 0.5, 1, true }, { 5.9, 1.0, 1, false }, { -4.0, 1.0, 1, true }, defaults };
    ASSERT_TRUE(serverHas(server, first, set));

    ASSERT_TRUE(disconnect());
    EXPECT_EQ(tab().getNumSlots(), 0);
    ASSERT_TRUE(rackComesBack("eq@example.com", "eq pass", 3));
    const int second = server.latestConnection()->index();
    expectPositions(tab(), session().getRack(), set);
    EXPECT_TRUE(serverHas(server, second, set));
    auto& back = *tab().getSlot(0)->view;
    EXPECT_EQ(back.getLinkSelector().getText(), "Relative");
    EXPECT_EQ((int) session().getRack().getChild(0).getProperty("link"), 3);
    EXPECT_NEAR(strip[inputGainLeft]->getValue(), 0.45f, 1e-3f);
    EXPECT_NEAR(strip[inputGainRight]->getValue(), 0.70f, 1e-3f);

    // The offset holds: the left moved to 0.50 takes the right to 0.75. Once that
    // reaches the server, so has anything the slot's rebuild sent before it.
    strip[inputGainLeft]->setValueNotifyingHost(0.50f);
    EXPECT_TRUE(server.waitFor(controlSent(second, inputGainRight, 0.75f), 5000));
    EXPECT_NEAR(strip[inputGainRight]->getValue(), 0.75f, 1e-3f);
    EXPECT_FALSE(controlSent(second, inputGainRight, 0.45f)(server.received()))
        << "the right Input Gain was set to the left's value";
}

// A saved rack names the server and the account it was built for: a restart gives its
// settings to that account's configuration on that server only. Disconnect, another
// server chosen and Connect gives the defaults too. A state of an earlier build names
// neither and serves any server, as it always did.
TEST_F(EquipFixture, SavedAndKeptSettingsStayWithTheirServer)
{
    // A second server with the same unit ids (they are unique on one server only).
    pwtest::FakeAudioServer other;
    other.setGrant(server.grantedUnits(), {}, "Second Test Server");
    other.setRememberRack(true);
    ASSERT_TRUE(other.start());
    juce::Array<juce::var> list;
    for (auto [name, port] : { std::pair<const char*, int> { "Velmora", server.port() }, { "Second", other.port() } })
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", name);
        entry->setProperty("address", "127.0.0.1");
        entry->setProperty("port", port);
        entry->setProperty("aws_address", "127.0.0.1");
        entry->setProperty("aws_port", port);
        list.add(juce::var(entry));
    }
    shop.setServerList(juce::var(list));
    session().startServerListFetch();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return edtest::hasServerOnPort(session().getUserSettings(), other.port()); }, 10000));

    // The account's rack on the second server: the same units at the same places.
    ASSERT_TRUE(chooseServer(1));
    ASSERT_TRUE(logIn());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    choose(tab().getInsertButton(), { "Compressors", "Limiting Amplifier (#1)" });
    choose(tab().getInsertButton(), { "Compressors", "Bus Compressor" });
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return other.configuredRack("eq@example.com").size() == 2; }, 10000));
    ASSERT_TRUE(disconnect());

    // The user's settings on the first server, saved.
    ASSERT_TRUE(chooseServer(0));
    ASSERT_TRUE(logIn());
    choose(tab().getInsertButton(), { "Compressors", "Limiting Amplifier (#1)" });
    choose(tab().getInsertButton(), { "Compressors", "Bus Compressor" });
    ASSERT_EQ(tab().getNumSlots(), 2);
    setPositions(tab(), userSettings);
    ASSERT_TRUE(serverHas(server, server.latestConnection()->index(), userSettings));
    juce::MemoryBlock state;
    processor->getStateInformation(state);

    // The same state as earlier builds saved it: the account's address beside the rack, or
    // no server and no account.
    juce::MemoryBlock plainAccountState, earlierState;
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
        ASSERT_NE(xml, nullptr);
        auto* rack = xml->getChildByName("rack");
        ASSERT_NE(rack, nullptr);
        EXPECT_EQ(rack->getStringAttribute("server"), "Equip Test Server");
        // The account as a hash: a project file travels, the address stays home.
        EXPECT_TRUE(SavedAccount::matches(rack->getStringAttribute("account"), "eq@example.com"));
        EXPECT_FALSE(xml->toString().containsIgnoreCase("eq@example.com")) << rack->toString();
        // As the build before named it: the address itself, as typed.
        rack->setAttribute("account", " EQ@Example.com");
        juce::AudioProcessor::copyXmlToBinary(*xml, plainAccountState);
        rack->removeAttribute("server");
        rack->removeAttribute("account");
        juce::AudioProcessor::copyXmlToBinary(*xml, earlierState);
    }

    // The rack the chosen server hands back after a log-in.
    auto rackOn = [&](int serverIndex) {
        if (! chooseServer(serverIndex))
            return false;
        other.clearReceived();
        return rackComesBack("eq@example.com", "eq pass", 2);
    };
    {
        SCOPED_TRACE("Disconnect, another server chosen, Connect");
        ASSERT_TRUE(disconnect());
        ASSERT_TRUE(rackOn(1));
        expectPositions(tab(), session().getRack(), { defaults, defaults, defaults });
    }
    {
        SCOPED_TRACE("a restart on another server");
        ASSERT_TRUE(restart(state));
        ASSERT_TRUE(rackOn(1));
        expectPositions(tab(), session().getRack(), { defaults, defaults, defaults });
        // The kept rack is forgotten: a save writes the rack of this server.
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        const auto* rack = xml != nullptr ? xml->getChildByName("rack") : nullptr;
        ASSERT_NE(rack, nullptr);
        EXPECT_EQ(rack->getStringAttribute("server"), "Second Test Server");
        ASSERT_EQ(rack->getNumChildElements(), 3);
        EXPECT_DOUBLE_EQ(rack->getChildElement(0)->getDoubleAttribute("gain_left"), defaults.gain);
    }
    {
        SCOPED_TRACE("a restart on the server that saved it");
        ASSERT_TRUE(restart(state));
        ASSERT_TRUE(rackOn(0));
        expectPositions(tab(), session().getRack(), userSettings);
    }
    {
        SCOPED_TRACE("a state that names the account's address");
        ASSERT_TRUE(restart(plainAccountState));
        ASSERT_TRUE(rackOn(0));
        expectPositions(tab(), session().getRack(), userSettings);
    }
    {
        SCOPED_TRACE("an earlier build's state on another server");
        ASSERT_TRUE(restart(earlierState));
        ASSERT_TRUE(rackOn(1));
        expectPositions(tab(), session().getRack(), userSettings);
        EXPECT_TRUE(serverHas(other, other.latestConnection()->index(), userSettings));
    }
    edtest::dismissDialogs();
    editor.reset();
    pwtest::runLoopFor(20);
    processor.reset();
    other.stop();
}

namespace
{
// Another account's rack on the server, then the user's own, of the same two units at
// the same places; the user's positions with their settings (userSettings), saved. The
// link stays up.
void saveOwnRackBesideAnotherAccounts(EquipFixture& f, juce::MemoryBlock& state)
{
    f.shop.addAccount("other@example.com", "other pass", pwtest::FakeWebShop::accountReply());
    ASSERT_TRUE(f.logIn("other@example.com", "other pass"));
    f.editor->getTabs().setCurrentTabIndex(f.editor->findTab("EQUIPMENT"));
    f.choose(f.tab().getInsertButton(), { "Compressors", "Limiting Amplifier (#1)" });
    f.choose(f.tab().getInsertButton(), { "Compressors", "Bus Compressor" });
    ASSERT_TRUE(f.configureArrived({ { 1, 1 }, { 3, 3 } }));
    ASSERT_TRUE(f.disconnect());

    ASSERT_TRUE(f.logIn());
    f.choose(f.tab().getClearButton(), {});
    f.choose(f.tab().getInsertButton(), { "Compressors", "Limiting Amplifier (#1)" });
    f.choose(f.tab().getInsertButton(), { "Compressors", "Bus Compressor" });
    ASSERT_EQ(f.tab().getNumSlots(), 2);
    setPositions(f.tab(), userSettings);
    ASSERT_TRUE(serverHas(f.server, f.server.latestConnection()->index(), userSettings));
    f.processor->getStateInformation(state);
}
} // namespace

// A restart: the saved state's rack is dropped for the running one (empty), and the
// server's first configuration rebuilds the positions. Where it hands back the same
// units at the same place, the saved settings come back and reach the server; a
// Disconnect keeps them, other units at a position or another account's log-in give
// the defaults.
TEST_F(EquipFixture, SlotSettingsComeBackAfterARestart)
{
    juce::MemoryBlock state;
    ASSERT_NO_FATAL_FAILURE(saveOwnRackBesideAnotherAccounts(*this, state));

    auto expectRack = [&](const Positions& expected) { expectPositions(tab(), session().getRack(), expected); };

    {
        SCOPED_TRACE("the same units at the same positions");
        ASSERT_TRUE(restart(state));
        EXPECT_EQ(session().getRack().getNumChildren(), 0) << "the running rack is kept";
        ASSERT_TRUE(rackComesBack("eq@example.com", "eq pass", 2));
        expectRack(userSettings);
        EXPECT_TRUE(serverHas(server, server.latestConnection()->index(), userSettings));
    }
    {
        SCOPED_TRACE("Disconnect -> Connect keeps them");
        ASSERT_TRUE(disconnect());
        ASSERT_TRUE(rackComesBack("eq@example.com", "eq pass", 2));
        expectRack(userSettings);
    }
    {
        SCOPED_TRACE("other units at a position get the defaults");
        // The account's rack on the server becomes unit 1 and the chain (4, 5).
        choose(tab().getClearButton(), {});
        choose(tab().getInsertButton(), { "Compressors", "Limiting Amplifier (#1)" });
        choose(tab().getInsertButton(), { "Chains", "Pair Chain" });
        ASSERT_TRUE(configureArrived({ { 1, 1 }, { 4, 4 }, { 5, 5 } }));
        ASSERT_TRUE(restart(state));
        ASSERT_TRUE(rackComesBack("eq@example.com", "eq pass", 3));
        expectRack({ userSettings[0], defaults, defaults, defaults });
        EXPECT_TRUE(serverHas(server, server.latestConnection()->index(), { userSettings[0] }));
    }
    {
        SCOPED_TRACE("another account's log-in forgets them");
        ASSERT_TRUE(restart(state));
        ASSERT_TRUE(rackComesBack("other@example.com", "other pass", 2));
        expectRack({ defaults, defaults, defaults });
    }
    // The settings now name the other account (its log-in was the last): the saved rack
    // stays the account's that saved it.
    {
        SCOPED_TRACE("the settings' account at the restart is not the one that saved");
        ASSERT_TRUE(restart(state));
        ASSERT_TRUE(rackComesBack("other@example.com", "other pass", 2));
        expectRack({ defaults, defaults, defaults });
    }
    {
        SCOPED_TRACE("the account that saved, with the settings naming another");
        ASSERT_TRUE(restart(state));
        ASSERT_TRUE(rackComesBack("eq@example.com", "eq pass", 3));
        expectRack({ userSettings[0], defaults, defaults, defaults });
    }
}

// While the live rack is empty and a rack is kept for the server's first configuration
// (restored from a state, or kept by a Disconnect), a save writes the kept rack: a
// restart with that save gives the settings back. Once another account's grant has
// forgotten it, a save writes the live rack.
TEST_F(EquipFixture, TheKeptRackIsSavedWhileTheLiveRackIsEmpty)
{
    juce::MemoryBlock state;
    ASSERT_NO_FATAL_FAILURE(saveOwnRackBesideAnotherAccounts(*this, state));
    const auto save = [this] {
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        return saved;
    };
    const auto savedPositions = [](const juce::MemoryBlock& saved) {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        const auto* rack = xml != nullptr ? xml->getChildByName("rack") : nullptr;
        return rack != nullptr ? rack->getNumChildElements() : -1;
    };
    auto expectRack = [&](const Positions& expected) { expectPositions(tab(), session().getRack(), expected); };

    {
        SCOPED_TRACE("a restored state saved before any grant");
        ASSERT_TRUE(restart(state));
        const auto saved = save();
        EXPECT_EQ(savedPositions(saved), 3);
        ASSERT_TRUE(restart(saved));
        ASSERT_TRUE(rackComesBack("eq@example.com", "eq pass", 2));
        expectRack(userSettings);
        EXPECT_TRUE(serverHas(server, server.latestConnection()->index(), userSettings));
    }
    {
        SCOPED_TRACE("Disconnect, then a save");
        ASSERT_TRUE(disconnect());
        EXPECT_EQ(session().getRack().getNumChildren(), 0);
        const auto saved = save();
        EXPECT_EQ(savedPositions(saved), 3);
        ASSERT_TRUE(restart(saved));
        ASSERT_TRUE(rackComesBack("eq@example.com", "eq pass", 2));
        expectRack(userSettings);
    }
    {
        SCOPED_TRACE("a save after another account's grant");
        ASSERT_TRUE(restart(state));
        ASSERT_TRUE(rackComesBack("other@example.com", "other pass", 2));
        expectRack({ defaults, defaults, defaults });
        const auto saved = save();
        const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        const auto* rack = xml != nullptr ? xml->getChildByName("rack") : nullptr;
        ASSERT_NE(rack, nullptr);
        ASSERT_EQ(rack->getNumChildElements(), 3);
        EXPECT_DOUBLE_EQ(rack->getChildElement(0)->getDoubleAttribute("gain_left"), defaults.gain);
        EXPECT_TRUE(SavedAccount::matches(rack->getStringAttribute("account"), "other@example.com"));
    }
}

TEST_F(EquipFixture, LinkSelectorShowsEachSlotsOwnMode)
{
    using pwtest::equipInfo;
    server.setGrant({ equipInfo(1, "DA_COMP2", "DA_COMP2_1", "Paired Compressor", "compressor"),
                      equipInfo(2, "UA_1176", "UA_1176_1", "Limiting Amplifier", "compressor"),
                      equipInfo(3, "API_5500", "API_5500_1", "Paired Equalizer", "equalizer"),
                      equipInfo(4, "UA_1176", "UA_1176_2", "Mono Amplifier", "limiter", 1) },
                    {}, "Equip Test Server");
    ASSERT_TRUE(logIn());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));

    // Units appended one after the other; a unit without left/right pairs has nothing
    // to link and shows no mode, greyed.
    struct Case
    {
        juce::StringArray path;
        juce::String text;
        bool enabled;
    };
    const std::vector<Case> cases = { { { "Compressors", "Paired Compressor" }, "Relative", true },
                                      { { "Compressors", "Limiting Amplifier" }, "", false },
                                      { { "Equalizers", "Paired Equalizer" }, "Absolute", true },
                                      { { "Limiters", "Mono Amplifier" }, "", false } };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        choose(tab().getInsertButton(), cases[i].path);
        ASSERT_EQ(tab().getNumSlots(), (int) i + 1) << cases[i].path[1];
        if (i == 0) // the user's own choice on the first slot
            tab().getSlot(0)->view->getLinkSelector().setSelectedId(3, juce::sendNotificationSync);
        pwtest::runLoopFor(100);
        for (size_t j = 0; j <= i; ++j)
        {
            auto& selector = tab().getSlot((int) j)->view->getLinkSelector();
            EXPECT_EQ(selector.getText(), cases[j].text) << cases[j].path[1] << " with " << i + 1 << " slots";
            EXPECT_EQ(selector.isEnabled(), cases[j].enabled) << cases[j].path[1];
            EXPECT_TRUE(selector.isVisible()) << cases[j].path[1];
        }
    }
    // What a unit without pairs shows is not written back as its slot's setting.
    EXPECT_EQ((int) session().getRack().getChild(1).getProperty("link"), 2);
    EXPECT_EQ((int) session().getRack().getChild(3).getProperty("link"), 1);
}

TEST_F(EquipFixture, SaveFindsTheChainPresetInAnEditorOpenedAgain)
{
    ASSERT_TRUE(logIn());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    choose(tab().getInsertButton(), { "Compressors", "Bus Compressor" });
    ASSERT_EQ(tab().getNumSlots(), 1);
    choose(tab().getChainPresetsButton(), { "User", "Add / Remove..." });
    auto* dialog = findChild<ManageMenuDialog>(*editor);
    ASSERT_NE(dialog, nullptr);
    edtest::typeInto(dialog->nameField, "Reopened");
    dialog->okButton.triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return tab().getPresetNameLabel().getText() == "Reopened"; }, 3000));

    // The host closes the editor and opens a new one on the same instance.
    edtest::dismissDialogs();
    editor.reset();
    pwtest::runLoopFor(50);
    editor = std::make_unique<MainEditor>(*processor, session());
    editor->getTabs().setCurrentTabIndex(editor->findTab("EQUIPMENT"));
    ASSERT_EQ(tab().getNumSlots(), 1);
    EXPECT_EQ(tab().getPresetNameLabel().getText(), "Reopened");
    ASSERT_TRUE(tab().getSaveButton().isEnabled());

    // "Save" asks about that preset and overwrites it with the rack as it now is.
    tab().getSlot(0)->view->getInputStrip()->getLeftFader().setValue(2.0, juce::sendNotificationSync);
    tab().getSaveButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return openDialog("Alert") != nullptr; }, 3000)) << "Save asks first";
    EXPECT_TRUE(openDialog("Alert")->getMessageLabel().getText().contains("\"Reopened\""));
    openDialog("Alert")->getButton(0)->triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        auto file = juce::parseXML(session().getPresetStore().getUserFile());
        auto* preset = file != nullptr ? PresetStore::findChainPreset(file.get(), "Reopened") : nullptr;
        auto* audio = preset != nullptr ? preset->getChildByName("Audio") : nullptr;
        return audio != nullptr && std::abs(audio->getDoubleAttribute("gain_left") - 2.0) < 1e-9;
    }, 3000));
}
