// The EQUIPMENT tab's components against a session granted by the fake audio server:
// the gain strips (linked faders, I/O Link, roles, a tree change on a host thread), the
// slot frames and views (ids, strips, Bypass, analog links, dual-mono linking), the menu
// rows, the preset dialog, the favourites and the tab's rack strip.
#include "EquipTab.h"
#include "MainProcessor.h"
#include "ManageMenuDialog.h"
#include "MenuItems.h"
#include "OverlayDialog.h"
#include "RackGrant.h"
#include "RackTestSupport.h"
#include "ShopEnvironment.h"

#include "FakeAudioServer.h"
#include "FakeWebShop.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using ClientAudio::msg_base;

// One granted session for the whole program: units 1 (stereo), 2 (mono), 3 (stereo),
// chain units 4 and 5 in chain 7, and 6 (no controls).
struct Rig
{
    Rig()
    {
        racktest::makeStandinArt();
        shop.start();
        server.start();
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount("rack@example.com", "rack pass", pwtest::FakeWebShop::accountReply());
        using pwtest::equipInfo;
        server.setGrant({ equipInfo(1, "UA_1176", "UA_1176_1", "Limiting Amplifier (#1)", "compressor"),
                          equipInfo(2, "UA_1176", "UA_1176_2", "Limiting Amplifier (#2)", "compressor", 1),
                          equipInfo(3, "SW_COMP", "SW_COMP_1", "Bus Compressor", "compressor/limiter"),
                          equipInfo(4, "SSL_BCC", "SSL_BCC_1", "Chain Comp", "chain"),
                          equipInfo(5, "AA_LOOP", "AA_LOOP_1", "Chain Loop", "chain"),
                          equipInfo(6, "LYNX_LOOP", "LYNX_LOOP_1", "Converter", "utility") },
                        { pwtest::chainInfo(7, "Pair Chain", { 4, 5 }) }, "Rack Test Server");
        environment = std::make_unique<pwtest::ShopEnvironment>(shop);

        processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(48000.0, 512);
        auto& settings = session().getUserSettings();
        settings.setValue("email", "rack@example.com");
        settings.setValue("password", pwtest::FakeWebShop::loginForm("rack pass"));
        settings.setValue("setServerAddr", "yes");
        settings.setValue("serverAddr", "127.0.0.1");
        settings.setValue("serverPort", server.port());
        session().getAudioSourceMgr()->setListenPort(0);
        session().addActionListener(&probe);
        probe.store = &session().getPresetStore();
        session().startLogIn();
        granted = pwtest::runLoopUntil([&] { return session().connectionState.load() == 2; }, 20000)
                  && pwtest::runLoopUntil([&] { return probe.connected; }, 10000);
    }

    ~Rig()
    {
        session().removeActionListener(&probe);
        processor.reset();
        server.stop();
        shop.stop();
    }

    Session& session() { return processor->getSession(); }
    juce::ValueTree rack() { return session().getRack(); }
    // Positions of these ids and the output position.
    void setRack(std::vector<std::pair<int, int>> positions)
    {
        auto r = rack();
        r.removeAllChildren(nullptr);
        for (auto [l, rr] : positions)
            r.appendChild(session().createPosition(l, rr), nullptr);
        r.appendChild(session().createPosition(200, 200), nullptr);
    }

    pwtest::FakeWebShop shop;
    pwtest::FakeAudioServer server;
    std::unique_ptr<pwtest::ShopEnvironment> environment;
    std::unique_ptr<MainProcessor> processor;
    bool granted = false;

    // What the tabs find in the preset store when "server connected" arrives.
    struct Probe : juce::ActionListener
    {
        void actionListenerCallback(const juce::String& message) override
        {
            if (message != "server connected")
                return;
            // The trees handed over: the shown chain presets are this server's.
            connected = true;
            auto* server = store->getUserRoot()->getChildByAttribute("name", store->getServer());
            if (server != nullptr && server->containsChildElement(store->getUserRackPresets()))
                serverAtConnect = store->getServer();
        }
        PresetStore* store = nullptr;
        juce::String serverAtConnect;
        bool connected = false;
    } probe;
};

Rig& rig()
{
    static Rig r;
    return r;
}

struct RackView : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(rig().granted) << rig().session().getStatusText();
        rig().rack().removeAllChildren(nullptr);
    }
};

// The text of the open "Alert", or empty.
juce::String alertText()
{
    for (auto* d : openOverlayDialogs)
        if (! d->isAnswered() && d->getTitleLabel().getText() == "Alert")
            return d->getMessageLabel().getText();
    return {};
}

void dismissDialogs()
{
    const auto open = openOverlayDialogs;
    for (auto* d : open)
        d->dismiss();
    pwtest::runLoopFor(50);
}

// A window-sized parent, so a strip knows which half it sits in.
struct Window : juce::Component
{
    Window() { setSize(1200, 600); }
};
} // namespace

TEST_F(RackView, PresetsOfTheServerAreInPlaceWhenItConnects)
{
    EXPECT_EQ(rig().probe.serverAtConnect, "Rack Test Server");
}

TEST_F(RackView, LinkedFadersAndTheIoLink)
{
    rig().setRack({ { 1, 1 }, { 3, 3 } });
    auto p1 = rig().rack().getChild(1);
    p1.setProperty("gain_left", 0.0, nullptr);
    p1.setProperty("gain_right", -2.0, nullptr);

    Window window;
    StereoMeterGainComp strip(1, rig().session(), false);
    window.addAndMakeVisible(strip);
    strip.setBounds(100, 0, 139, 395); // left half: an input strip
    EXPECT_NEAR(strip.getLinkOffset(), -2.0f, 1e-6f);

    strip.getLeftFader().setValue(3.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ((double) p1.getProperty("gain_right"), 1.0);
    EXPECT_DOUBLE_EQ(strip.getRightFader().getValue(), 1.0);

    // The partner is written as its fader can show it, so the server gets what is seen.
    p1.setProperty("gain_right", 4.0, nullptr);
    p1.setProperty("gain_left", 0.0, nullptr);
    strip.getLeftFader().setValue(18.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ((double) p1.getProperty("gain_right"), 20.0);

    // I/O Link: the next position takes the negated gains at once.
    p1.setProperty("gain_link", false, nullptr);
    strip.getIoLinkButton().setToggleState(true, juce::sendNotificationSync);
    strip.getLeftFader().setValue(6.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ((double) rig().rack().getChild(2).getProperty("gain_left"), -6.0);
    EXPECT_DOUBLE_EQ((double) rig().rack().getChild(2).getProperty("gain_right"), -20.0);

    // Unlinked, a fader moves alone.
    strip.getIoLinkButton().setToggleState(false, juce::sendNotificationSync);
    strip.getRightFader().setValue(-3.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ((double) p1.getProperty("gain_left"), 6.0);
}

TEST_F(RackView, StripRolesAndATreeChangeOnAHostThread)
{
    rig().setRack({ { 1, 1 } });
    Window window;
    StereoMeterGainComp input(1, rig().session(), false), output(1, rig().session(), false);
    MonoMeterGainComp mono(1, rig().session());
    for (auto* s : { (MeterGainComp*) &input, (MeterGainComp*) &output, (MeterGainComp*) &mono })
        window.addAndMakeVisible(*s);
    input.setBounds(0, 0, 139, 395);
    output.setBounds(900, 0, 139, 395);
    mono.setBounds(700, 0, 139, 395);
    for (auto* s : { (MeterGainComp*) &input, (MeterGainComp*) &output, (MeterGainComp*) &mono })
        s->timerCallback(MeterGainComp::meterTimer);

    EXPECT_FALSE(input.getBalanceButton().isVisible());
    EXPECT_TRUE(input.getIoLinkButton().isVisible());
    EXPECT_TRUE(output.getBalanceButton().isVisible());
    EXPECT_FALSE(output.getIoLinkButton().isVisible());
    EXPECT_TRUE(mono.getBalanceButton().getBounds().isEmpty()) << "the mono strip has no balance";
    EXPECT_FALSE(mono.getRightMeter().isVisible());
    EXPECT_TRUE(output.getRightMeter().isVisible());
    // Nothing to report: the output strip's status line is empty, not its first text.
    EXPECT_TRUE(output.getStatusLabel().getText().isEmpty()) << output.getStatusLabel().getText();
    EXPECT_FALSE(output.getStatusLabel().isVisible());

    // Analog into the link: faders and link off, no I/O Link, no digital balance.
    rig().rack().getChild(1).setProperty("analog", true, nullptr);
    input.timerCallback(MeterGainComp::meterTimer);
    output.timerCallback(MeterGainComp::meterTimer);
    EXPECT_FALSE(input.getLeftFader().isEnabled());
    EXPECT_FALSE(input.getIoLinkButton().isEnabled());
    EXPECT_FALSE(output.getBalanceButton().isEnabled());
    rig().rack().getChild(1).setProperty("analog", false, nullptr);

    // A host restoring its state changes the tree on its own thread while the message
    // thread waits for it: the strip refreshes later and nobody waits for anybody.
    auto p = rig().rack().getChild(1);
    std::thread host([p]() mutable { p.setProperty("gain_left", 5.0, nullptr); });
    host.join();
    EXPECT_DOUBLE_EQ(input.getLeftFader().getValue(), 0.0);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return input.getLeftFader().getValue() == 5.0; }, 2000));
}

TEST_F(RackView, FramesViewsAndTheirStrips)
{
    rig().setRack({ { 2, 2 }, { 1, 1 }, { 4, 4 }, { 5, 5 } });
    auto r = rig().rack();

    SingleEquipPanelComp mono(0, rig().session(), r.getChild(0));
    SingleEquipPanelComp stereo(1, rig().session(), r.getChild(1));
    SingleEquipPanelComp chain(2, rig().session(), r.getChild(2));
    EXPECT_EQ(mono.getLeftEquipId(), 2);
    EXPECT_EQ(mono.getRightEquipId(), 200);
    EXPECT_EQ(stereo.getRightEquipId(), 1);
    EXPECT_EQ(stereo.nameRow.getText(), "Limiting Amplifier (#1)");
    EXPECT_EQ(stereo.makerRow.getText(), "Maker");

    // A mono unit gets mono strips and no mid/side; a stereo one stereo strips with it.
    EXPECT_NE(dynamic_cast<MonoMeterGainComp*>(mono.view->getInputStrip()), nullptr);
    EXPECT_FALSE(mono.view->getMidSideSelector().isVisible());
    EXPECT_NE(dynamic_cast<StereoMeterGainComp*>(stereo.view->getOutputStrip()), nullptr);
    EXPECT_TRUE(stereo.view->getMidSideSelector().isVisible());
    EXPECT_EQ(stereo.view->getConverter().getText(), "AD/DA 1");
    EXPECT_EQ(stereo.view->getInputPosition(), 1);
    EXPECT_EQ(stereo.view->getOutputPosition(), 2);

    // A chain unit: no Bypass, strips across the whole rack, no mid/side, no mix.
    EXPECT_TRUE(chain.isChainSlot());
    EXPECT_FALSE(chain.getBypassButton().isVisible());
    EXPECT_EQ(chain.view->getInputPosition(), 0);
    EXPECT_EQ(chain.view->getOutputPosition(), 4);
    EXPECT_FALSE(chain.view->getMidSideSelector().isVisible());
    EXPECT_FALSE(chain.view->getMixSlider().isVisible());

    // Bypass switches the slot out and sends its link.
    rig().server.clearReceived();
    stereo.getBypassButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! (bool) r.getChild(1).getProperty("in"); }, 5000));
    ASSERT_TRUE(rig().server.waitFor([](const std::vector<pwtest::ReceivedMessage>& all) {
        for (const auto& m : all)
            if (m.id() == msg_base::SET_AUDIO_LINK && m.message->set_audio_link().position() == 1
                && m.message->set_audio_link().mix() == 0.0f)
                return true;
        return false;
    }, 5000));

    // An analog link out of the slot disables Bypass and hides the mix until it goes.
    r.getChild(2).setProperty("analog", true, nullptr);
    stereo.updateAnalogState();
    EXPECT_FALSE(stereo.getBypassButton().isEnabled());
    EXPECT_FALSE(stereo.view->getMixSlider().isVisible());
    r.getChild(2).setProperty("analog", false, nullptr);
    stereo.updateAnalogState();
    EXPECT_TRUE(stereo.getBypassButton().isEnabled());
    EXPECT_TRUE(stereo.view->getMixSlider().isVisible());

    // Meter panels: one centred meter for a mono unit, none for a chain member that does
    // not start its chain.
    SingleMeterPanelComp monoMeters(0, rig().session(), r.getChild(0));
    monoMeters.setSize(15, 123);
    EXPECT_FALSE(monoMeters.rightMeter.isVisible());
    EXPECT_EQ(monoMeters.leftMeter.getX(), 6);
    SingleMeterPanelComp second(3, rig().session(), r.getChild(3));
    EXPECT_FALSE(second.leftMeter.isVisible());
}

TEST_F(RackView, DualViewLinksTheTwoPanels)
{
    rig().setRack({ { 1, 2 } });
    DualEquipPanelComp frame(0, rig().session(), rig().rack().getChild(0));
    auto* view = dynamic_cast<DualTitleComp*>(frame.view.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(frame.getLeftEquipId(), 1);
    EXPECT_EQ(frame.getRightEquipId(), 2);
    EXPECT_EQ(frame.nameRow.getText(), "Limiting Amplifier") << "without the unit's number";
    ASSERT_FALSE(view->getSliderPairs().empty());
    view->setSize(1230, 433);
    EXPECT_EQ(view->getTitle().getText(), "Limiting Amplifier");
    EXPECT_TRUE(view->getLeftButton().getToggleState());
    EXPECT_EQ(view->getPanel(), view->getLeftPanel());

    auto pair = view->getSliderPairs().front();
    pair.left->setValue(pair.left->getMinimum() + 0.2 * (pair.left->getMaximum() - pair.left->getMinimum()),
                        juce::sendNotificationSync);
    pair.right->setValue(pair.right->getMinimum() + 0.5 * (pair.right->getMaximum() - pair.right->getMinimum()),
                         juce::dontSendNotification);
    view->getLinkSelector().setSelectedId(3, juce::sendNotificationSync); // relative
    pwtest::runLoopFor(50);
    const double offset = pair.right->getValue() - pair.left->getValue();
    pair.left->setValue(pair.left->getValue() + 0.1 * (pair.left->getMaximum() - pair.left->getMinimum()),
                        juce::sendNotificationSync);
    pwtest::runLoopFor(50);
    EXPECT_NEAR(pair.right->getValue() - pair.left->getValue(), offset, 1e-3 * (pair.left->getMaximum() - pair.left->getMinimum()));

    view->getLinkSelector().setSelectedId(2, juce::sendNotificationSync); // absolute
    pwtest::runLoopFor(50);
    EXPECT_DOUBLE_EQ(pair.right->getValue(), pair.left->getValue());

    // The right panel shown: the view's panel follows.
    view->getRightButton().triggerClick();
    pwtest::runLoopFor(50);
    EXPECT_EQ(view->getPanel(), view->getRightPanel());

    // Its saved element: "Dual" with both "Single" children, left first.
    juce::XmlElement rackElement("RackA");
    view->saveState(rackElement);
    auto* dual = rackElement.getChildByName("Dual");
    ASSERT_NE(dual, nullptr);
    EXPECT_EQ(dual->getIntAttribute("link"), 2);
    ASSERT_EQ(dual->getNumChildElements(), 2);
    EXPECT_EQ(dual->getChildElement(0)->getIntAttribute("id"), 1);
    EXPECT_EQ(dual->getChildElement(1)->getIntAttribute("id"), 2);
}

// A saved pair restores as saved: the link waits while both panels load, then the saved
// mode takes the loaded values (Relative keeps the pair's offset, Absolute lets the left
// side drive).
TEST_F(RackView, DualViewRestoresItsPairAsSaved)
{
    rig().setRack({ { 1, 2 } });
    auto at = [](juce::Slider* s, double proportion) {
        return s->getMinimum() + proportion * (s->getMaximum() - s->getMinimum());
    };

    // The saved element: left at 0.2, right at 0.5 of their range, saved unlinked.
    std::unique_ptr<juce::XmlElement> saved;
    {
        DualEquipPanelComp frame(0, rig().session(), rig().rack().getChild(0));
        auto* view = dynamic_cast<DualTitleComp*>(frame.view.get());
        ASSERT_NE(view, nullptr);
        ASSERT_FALSE(view->getSliderPairs().empty());
        view->getLinkSelector().setSelectedId(1, juce::sendNotificationSync);
        const auto pair = view->getSliderPairs().front();
        pair.left->setValue(at(pair.left, 0.2), juce::sendNotificationSync);
        pair.right->setValue(at(pair.right, 0.5), juce::sendNotificationSync);
        juce::XmlElement rackElement("RackA");
        view->saveState(rackElement);
        ASSERT_NE(rackElement.getChildByName("Dual"), nullptr);
        saved = std::make_unique<juce::XmlElement>(*rackElement.getChildByName("Dual"));
    }

    struct Case
    {
        const char* name;
        int link;
        int shownBefore; // the slot's mode when the view is built
        double left, right;
    };
    const Case cases[] = { { "Relative keeps the offset", 3, 3, 0.2, 0.5 },
                           { "Relative, from another mode", 3, 2, 0.2, 0.5 },
                           { "Absolute lets the left side drive", 2, 2, 0.2, 0.2 },
                           { "Absolute, from another mode", 2, 3, 0.2, 0.2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Other values before the load, as a new instance's controls hold.
        rig().rack().getChild(0).setProperty("link", c.shownBefore, nullptr);
        DualEquipPanelComp frame(0, rig().session(), rig().rack().getChild(0));
        auto* view = dynamic_cast<DualTitleComp*>(frame.view.get());
        ASSERT_NE(view, nullptr);
        pwtest::runLoopFor(50);
        const auto pair = view->getSliderPairs().front();
        view->getLinkSelector().setSelectedId(1, juce::sendNotificationSync);
        pair.left->setValue(at(pair.left, 0.8), juce::sendNotificationSync);
        pair.right->setValue(at(pair.right, 0.8), juce::sendNotificationSync);
        view->getLinkSelector().setSelectedId(c.shownBefore, juce::sendNotificationSync);

        saved->setAttribute("link", c.link);
        view->loadState(saved.get());
        pwtest::runLoopFor(50);
        const double range = pair.left->getMaximum() - pair.left->getMinimum();
        EXPECT_EQ(view->getLinkMode(), c.link);
        EXPECT_EQ((int) rig().rack().getChild(0).getProperty("link"), c.link);
        EXPECT_NEAR(pair.left->getValue(), at(pair.left, c.left), 1e-3 * range);
        EXPECT_NEAR(pair.right->getValue(), at(pair.right, c.right), 1e-3 * range);
        EXPECT_NEAR(view->getSliderPairs().front().offset, at(pair.right, c.right) - at(pair.left, c.left), 1e-3 * range);

        // The link runs on from there: a move of the left side keeps the difference.
        pair.left->setValue(at(pair.left, c.left + 0.1), juce::sendNotificationSync);
        pwtest::runLoopFor(50);
        EXPECT_NEAR(pair.right->getValue(), at(pair.right, c.right + 0.1), 1e-3 * range);
    }
}

TEST_F(RackView, TitleRowPresetsTimeBankAndMix)
{
    EXPECT_EQ(TitleComp::timeBankText(750), "Time Bank: 12.50 min");
    EXPECT_EQ(TitleComp::timeBankText(90), "Time Bank: 1.50 min");
    EXPECT_EQ(TitleComp::timeBankText(0), "Time Bank: 0.00 min");
    EXPECT_EQ(TitleComp::timeBankText(500000), "Time Bank: Unlimited");
    EXPECT_EQ(TitleComp::timeBankText(600000), "Time Bank: Unlimited");

    rig().setRack({ { 3, 3 } });
    auto& store = rig().session().getPresetStore();
    store.changeUserPresets([](PresetStore::UserTree& t) {
        auto* e = PresetStore::getEquipElement(&t.equipment, "SW_COMP");
        e->deleteAllChildElements();
        e->createNewChildElement("Preset")->setAttribute("name", "Glue");
        e->createNewChildElement("Preset");
        e->createNewChildElement("Preset")->setAttribute("name", "Punch");
    });
    SingleTitleComp view(0, rig().session(), rig().session().findEquip(3), false);

    // The time bank line follows the unit's time bank at each refresh.
    auto& unit = *rig().session().findEquip(3);
    const std::pair<int, const char*> banks[] = {
        { 750, "Time Bank: 12.50 min" }, { 90, "Time Bank: 1.50 min" },
        { 500000, "Time Bank: Unlimited" }, { 750, "Time Bank: 12.50 min" },
    };
    for (const auto& [seconds, text] : banks)
    {
        unit.timeBank = seconds;
        view.timerCallback(TitleComp::refreshTimer);
        EXPECT_EQ(view.getTimeBank().getText(), text) << seconds;
    }

    auto& presets = view.getPresetSelector();
    ASSERT_EQ(presets.getNumItems(), 2);
    EXPECT_EQ(presets.getItemId(0), 2001);
    EXPECT_EQ(presets.getItemId(1), 2003) << "an unnamed preset keeps its number";
    EXPECT_EQ(presets.getTextWhenNothingSelected(), "<Equipment Presets>");

    // The mix is stored at once and sent at most every 100 ms (the strips, which hear
    // every change of the tree, send their link once too).
    auto settled = [&] {
        return ! view.isTimerRunning(TitleComp::mixTimer)
               && ! view.getInputStrip()->isTimerRunning(MeterGainComp::linkTimer)
               && ! view.getOutputStrip()->isTimerRunning(MeterGainComp::linkTimer);
    };
    auto sentForPosition0 = [&] {
        int n = 0;
        for (const auto& m : rig().server.received(msg_base::SET_AUDIO_LINK))
            if (m.message->set_audio_link().position() == 0)
                ++n;
        return n;
    };
    ASSERT_TRUE(pwtest::runLoopUntil(settled, 5000));
    pwtest::runLoopFor(200); // what was sent has arrived
    rig().server.clearReceived();
    for (int i = 0; i < 5; ++i)
        view.getMixSlider().setValue(0.5 + i * 0.05, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ((double) rig().rack().getChild(0).getProperty("mix"), 0.7);
    ASSERT_TRUE(pwtest::runLoopUntil(settled, 5000));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return sentForPosition0() >= 2; }, 5000));
    pwtest::runLoopFor(200);
    EXPECT_EQ(sentForPosition0(), 2) << "one from the view's 100 ms window, one from the input strip's refresh";
}

TEST_F(RackView, MenuRowsShowTheirUnitsStatus)
{
    rig().setRack({ { 1, 1 } });
    auto a = rig().session().findEquip(3);
    a->status = 5; // NO_COST
    EquipMenuItem free("Bus Compressor", a, rig().session());
    free.setSize(300, 20);
    free.resized();
    EXPECT_EQ(free.getStatusLabel().getText(), "Free");
    EXPECT_TRUE(free.isEnabled());

    auto mine = rig().session().findEquip(1);
    mine->usage = 2; // in this rack
    EquipMenuItem inRack("Limiting Amplifier", mine, rig().session());
    inRack.setSize(300, 20);
    inRack.resized();
    EXPECT_EQ(inRack.getStatusLabel().getText(), "In Rack");
    EXPECT_FALSE(inRack.isEnabled());
    ChainMenuItem asPreset("Preset", { mine }, rig().session(), false);
    asPreset.setSize(300, 20);
    asPreset.resized();
    EXPECT_TRUE(asPreset.isEnabled()) << "a preset may hold a unit of this rack";
    ChainMenuItem asPair("Pair", { mine }, rig().session(), true);
    asPair.setSize(300, 20);
    asPair.resized();
    EXPECT_EQ(asPair.getStatusLabel().getText(), "In Rack");
    ChainMenuItem none("Empty", {}, rig().session(), false);
    none.setSize(300, 20);
    none.resized();
    EXPECT_TRUE(none.getStatusLabel().getText().isEmpty());
    EXPECT_TRUE(none.isEnabled());
    mine->usage = 0;
    a->status = 1;
}

TEST_F(RackView, ChainPresetDialogLayout)
{
    auto container = juce::parseXML(R"(<RackPresets><Category name="Mixing"/><Preset/><Preset name="Loud"/></RackPresets>)");
    ManageMenuDialog dialog(*container);
    pwtest::runLoopFor(50); // the first selection arrives asynchronously
    EXPECT_TRUE(dialog.kindBox.isVisible());
    EXPECT_TRUE(dialog.nameField.isVisible());
    EXPECT_FALSE(dialog.entryBox.isVisible());
    ASSERT_EQ(dialog.entryBox.getNumItems(), 2);
    EXPECT_EQ(dialog.entryBox.getItemId(1), 3) << "entries by their place; the unnamed one has none";
    dialog.actionBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_FALSE(dialog.kindBox.isVisible());
    EXPECT_TRUE(dialog.entryBox.isVisible());
    EXPECT_EQ(dialog.entryBox.getBounds(), dialog.kindBox.getBounds());
    bool closed = false;
    dialog.onClose = [&] { closed = true; };
    dialog.okButton.triggerClick();
    pwtest::runLoopFor(50);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(dialog.accepted);
}

TEST_F(RackView, FavouritesInsertWhatTheyStandFor)
{
    WatchComp row(rig().session());
    row.setSize(1230, 105);
    const auto units = rig().session().getEquipMap();
    const auto chains = rig().session().getChainMap();
    row.addFromMenu(RackModel::equipBase + 3, units, chains);
    row.addFromMenu(RackModel::chainBase + 7, units, chains);
    ASSERT_EQ(row.getNumTiles(), 2);
    EXPECT_EQ(row.getTile(0)->getInsertMessage(), "append equip 3");
    EXPECT_EQ(row.getTile(1)->getInsertMessage(), "append chain 7") << "the chain itself, by its id";
    EXPECT_EQ(row.getTile(1)->nameLabel.getText(), "Pair Chain");
    const auto stored = rig().session().getUserSettings().getWatchList("Rack Test Server");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1], std::make_pair(4, juce::String("Pair Chain")));

    // Rebuilt from user.xml, the chain tile finds its chain again.
    WatchComp again(rig().session());
    ASSERT_EQ(again.getNumTiles(), 2);
    EXPECT_EQ(again.getTile(1)->getInsertMessage(), "append chain 7");

    // A favourite chain the server no longer offers (renamed, or of another server's
    // list) says so and sends nothing: its first unit alone is not the chain.
    auto& settings = rig().session().getUserSettings();
    settings.addToWatchList("Rack Test Server", 5, "Gone Chain");
    {
        WatchComp gone(rig().session());
        gone.setSize(1230, 105);
        ASSERT_EQ(gone.getNumTiles(), 3);
        auto* tile = gone.getTile(2);
        EXPECT_EQ(tile->statusLabel.getText(), juce::String("Chain Not Found"));
        EXPECT_TRUE(tile->getInsertMessage().isEmpty());
        gone.refreshStatus(rig().session());
        EXPECT_EQ(tile->statusLabel.getText(), juce::String("Chain Not Found")) << "the unit's status does not cover it";
        EXPECT_FALSE(WatchComp::canInsert(tile->statusLabel.getText()));
        EXPECT_EQ(gone.getTile(1)->getInsertMessage(), "append chain 7");
    }
    settings.removeFromWatchList("Rack Test Server", 5);

    for (int i = 0; i < 6; ++i)
        row.addFromMenu(RackModel::equipBase + 1, units, chains);
    row.resized();
    EXPECT_TRUE(row.getAddButton().getBounds().isEmpty()) << "at most eight favourites";
    row.onItemMenuResult(1, 1);
    EXPECT_FALSE(row.getAddButton().getBounds().isEmpty());
    EXPECT_TRUE(WatchComp::canInsert("Reserved"));
    EXPECT_FALSE(WatchComp::canInsert("In Rack"));
    for (int id : { 3, 4, 1 })
        rig().session().getUserSettings().removeFromWatchList("Rack Test Server", id);
}

TEST_F(RackView, TabStripLayoutSelectionAndMessages)
{
    EquipTab tab(rig().session());
    tab.setSize(1230, 670);
    EXPECT_EQ(tab.getNumSlots(), 0);
    EXPECT_EQ(tab.getInsertButton().getBounds(), juce::Rectangle<int>(79, 117, 40, 30));
    EXPECT_EQ(tab.getClearAllArea().getX(), 16);

    rig().server.clearReceived();
    tab.handleMenuResult(RackModel::equipBase + 1, 0);
    tab.actionListenerCallback("append chain 7");
    ASSERT_EQ(tab.getNumSlots(), 3);
    ASSERT_TRUE(rig().server.waitFor([](const std::vector<pwtest::ReceivedMessage>& all) {
        for (const auto& m : all)
            if (m.id() == msg_base::CONFIGURE && m.message->configure().rows_size() == 3)
                return true;
        return false;
    }, 5000));
    const auto rows = rig().server.configuredRack();
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>> { { 1, 1 }, { 4, 4 }, { 5, 5 } }));

    // The strip: meter panel, frame, a pitch of 154; the output meter after the last.
    EXPECT_EQ(tab.getMeterPanel(0)->getBounds(), juce::Rectangle<int>(16, 72, 15, 123));
    EXPECT_EQ(tab.getSlot(0)->getBounds(), juce::Rectangle<int>(36, 72, 128, 123));
    EXPECT_EQ(tab.getSlot(1)->getX(), 36 + 154);
    EXPECT_EQ(tab.getMeterPanel(3)->getBounds(), juce::Rectangle<int>(16 + 3 * 154, 72, 16, 123));
    EXPECT_EQ(tab.getSelectedSlot(), 1) << "the chain's first slot";
    EXPECT_TRUE(tab.getSlot(1)->view->isVisible());
    EXPECT_FALSE(tab.getSlot(0)->view->isVisible());

    // A click on a frame selects it; a click between frames keeps the selection.
    auto click = [&](int x, int y) {
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), { (float) x, (float) y },
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &tab, &tab, juce::Time::getCurrentTime(), { (float) x, (float) y },
                                 juce::Time::getCurrentTime(), 1, false);
        tab.mouseDown(e);
    };
    click(40, 100);
    EXPECT_EQ(tab.getSelectedSlot(), 0);
    EXPECT_EQ(rig().session().getEditorState().getIntAttribute("selected"), 0);
    click(168, 100);
    EXPECT_EQ(tab.getSelectedSlot(), 0);
    EXPECT_EQ(tab.getSlot(0)->nameRow.findColour(juce::Label::textColourId), juce::Colour(0xFFAFF2AF));

    // Removing a chain unit takes its whole run.
    tab.handleMenuResult(RackModel::removeSlotCommand, 2);
    EXPECT_EQ(tab.getNumSlots(), 1);

    // The server's configuration replaces the rack and is announced.
    ClientAudio::msg_base config;
    config.set_id(msg_base::CONFIGURE);
    auto* row = config.mutable_configure()->add_rows();
    row->set_left(3);
    row->set_right(3);
    ASSERT_TRUE(rig().server.send(config));
    ASSERT_TRUE(pwtest::runLoopUntil([] { return alertText().isNotEmpty(); }, 5000));
    EXPECT_EQ(alertText(), "Equipment was removed due to reservation conflict or idle period.");
    dismissDialogs();
    EXPECT_EQ(tab.getNumSlots(), 1);
    EXPECT_EQ(tab.getSlot(0)->getLeftEquipId(), 3);

    tab.handleMenuResult(RackModel::clearAllCommand, 0);
    EXPECT_EQ(tab.getNumSlots(), 0);
    EXPECT_EQ(tab.getNumMeterPanels(), 0);
}

TEST_F(RackView, EightSlotsFillTheRow)
{
    EquipTab tab(rig().session());
    tab.setSize(1230, 670);
    // Eight slots (units may repeat here; the commands would refuse that).
    rig().setRack({ { 1, 1 }, { 3, 3 }, { 6, 6 }, { 1, 1 }, { 3, 3 }, { 6, 6 }, { 1, 1 }, { 3, 3 } });
    tab.rebuildSlots();
    ASSERT_EQ(tab.getNumSlots(), 8);
    EXPECT_TRUE(tab.getInsertButton().getBounds().isEmpty());
    EXPECT_EQ(tab.getSlot(7)->getWidth(), 116);
    EXPECT_EQ(tab.getMeterPanel(8)->getWidth(), 0);
    EXPECT_TRUE(tab.getClearAllArea().isEmpty());
    EXPECT_EQ(tab.getFreePositions(), 0);
    juce::PopupMenu menu;
    tab.buildInsertMenu(menu, tab.getFreePositions());
    EXPECT_EQ(menu.getNumItems(), 3) << "the kinds and the separator; no chain fits";
}

TEST_F(RackView, IdleRemovalKeepsTheReservedUnitsOnTheTab)
{
    EquipTab tab(rig().session());
    tab.handleMenuResult(RackModel::equipBase + 1, 0);
    tab.handleMenuResult(RackModel::equipBase + 3, 1);
    ASSERT_EQ(tab.getNumSlots(), 2);

    // Unit 1 is reserved; the account has been idle longer than its time-out.
    pwtest::FakeAudioServer::StatusReport report;
    ClientAudio::equip_status reserved;
    reserved.set_equip_id(1);
    reserved.set_status(ClientAudio::equip_status::RESERVED);
    report.units = { reserved };
    rig().server.setStatusReport(report);
    ASSERT_TRUE(rig().server.sendStatusNow());
    ASSERT_TRUE(pwtest::runLoopUntil([] { return rig().session().isEquipReserved(1); }, 5000));
    auto& settings = rig().session().getUserSettings();
    settings.setValue("enableIdleTimeout", "yes");
    settings.setValue("userTimeout", 1);
    ClientAudio::msg_base idle;
    idle.set_id(msg_base::IDLE_STATUS);
    idle.mutable_idle_status()->set_idle_secs(400);
    idle.mutable_idle_status()->set_remaining_secs(100);
    ASSERT_TRUE(rig().server.send(idle));

    // The session keeps the reserved unit; the tab shows what the session kept.
    ASSERT_TRUE(pwtest::runLoopUntil([] { return alertText().isNotEmpty(); }, 5000))
        << "rack positions " << rig().rack().getNumChildren() << ", unit 1 reserved "
        << rig().session().isEquipReserved(1) << ", unit 3 reserved " << rig().session().isEquipReserved(3)
        << ", seconds until idle removal " << rig().session().secondsUntilIdleRemoval() << ", session: "
        << rig().session().getStatusText();
    dismissDialogs();
    ASSERT_EQ(tab.getNumSlots(), 1);
    EXPECT_EQ(tab.getSlot(0)->getLeftEquipId(), 1);
    EXPECT_EQ(rig().rack().getNumChildren(), 2);

    settings.setValue("enableIdleTimeout", "no");
    rig().server.setStatusReport({});
    rig().server.sendStatusNow();
    pwtest::runLoopFor(100);
}

TEST_F(RackView, ConfigureCarriesOnlyUnitsTheServerOffers)
{
    // A rack the editor did not build (its positions came from elsewhere): the session
    // sends only the units the server offers, and the rack keeps only those.
    rig().setRack({ { 1, 1 }, { 99, 99 }, { 3, 77 } });
    rig().server.clearReceived();
    rig().session().sendConfigure();
    ASSERT_TRUE(rig().server.waitFor(msg_base::CONFIGURE, 1, 5000));
    const auto& rows = rig().server.received(msg_base::CONFIGURE).back().message->configure().rows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].left(), 1);
    EXPECT_EQ(rig().rack().getNumChildren(), 2);
}

TEST_F(RackView, StoredUnitPresetIsShownSelected)
{
    rig().setRack({ { 3, 3 } });
    rig().session().getPresetStore().changeUserPresets([](PresetStore::UserTree& t) {
        PresetStore::getEquipElement(&t.equipment, "SW_COMP")->deleteAllChildElements();
    });
    SingleTitleComp view(0, rig().session(), rig().session().findEquip(3), false);
    view.setSize(1230, 433);
    auto& selector = view.getPresetSelector();

    // "+", a name typed into the field that opens, then Return.
    auto store = [&](const juce::String& name) {
        view.getAddButton().triggerClick();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return view.getPresetNameEditor().getCurrentTextEditor() != nullptr; },
                                         5000));
        auto* field = view.getPresetNameEditor().getCurrentTextEditor();
        field->setText(name, false);
        field->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! view.getPresetNameEditor().isVisible(); }, 5000));
    };
    store("Warm");
    EXPECT_EQ(selector.getText(), "Warm");
    EXPECT_EQ(selector.getSelectedId(), 2001);
    store("Bright");
    EXPECT_EQ(selector.getText(), "Bright") << "the preset just stored, not the one before";
    EXPECT_EQ(selector.getSelectedId(), 2002);

    // A rebuild of the list keeps what it shows; a deleted preset is shown no more.
    view.refreshPresetList();
    EXPECT_EQ(selector.getText(), "Bright");
    selector.setSelectedId(2001, juce::sendNotificationSync);
    view.getDeleteButton().triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return selector.getNumItems() == 1; }, 5000));
    EXPECT_EQ(selector.getItemText(0), "Bright");
    EXPECT_EQ(selector.getSelectedId(), 0);
    EXPECT_TRUE(selector.getText().isEmpty());

    rig().session().getPresetStore().changeUserPresets([](PresetStore::UserTree& t) {
        PresetStore::getEquipElement(&t.equipment, "SW_COMP")->deleteAllChildElements();
    });
}

TEST_F(RackView, ChainRowsAndTilesFollowWhatTheRackHolds)
{
    // Chain 7 is units 4 and 5. Its insert row and its favourite tile read the status of
    // unit 4 while the rack holds none of the chain; inserting it is refused while the
    // rack holds any of its units, and the row and tile say why.
    struct Case
    {
        std::vector<std::pair<int, int>> rack;
        const char* status; // nullptr: the first unit's own status (choosable)
    };
    const Case cases[] = {
        { {}, nullptr },
        { { { 1, 1 } }, nullptr },
        { { { 4, 4 } }, "Unavailable" },          // its first unit alone
        { { { 5, 5 } }, "Unavailable" },          // its last unit alone
        { { { 1, 1 }, { 4, 4 }, { 5, 5 } }, "In Rack" },
    };

    EquipTab tab(rig().session());
    tab.setSize(1230, 670);
    WatchComp favourites(rig().session());
    favourites.setSize(1230, 105);
    favourites.addFromMenu(RackModel::chainBase + 7, rig().session().getEquipMap(), rig().session().getChainMap());
    ASSERT_EQ(favourites.getNumTiles(), 1);

    for (const auto& c : cases)
    {
        if (c.rack.empty())
            rig().rack().removeAllChildren(nullptr);
        else
            rig().setRack(c.rack);
        const juce::String label = juce::String((int) c.rack.size()) + " positions";

        juce::PopupMenu menu;
        tab.buildInsertMenu(menu, tab.getFreePositions());
        StatusMenuItem* row = nullptr;
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            if (it.getItem().text == "Pair Chain" && it.getItem().subMenu == nullptr)
                row = dynamic_cast<StatusMenuItem*>(it.getItem().customComponent.get());
        ASSERT_NE(row, nullptr) << label;
        row->setSize(300, 20);
        row->resized();
        favourites.refreshStatus(rig().session());
        const auto& tile = favourites.getTile(0)->statusLabel;

        if (c.status == nullptr)
        {
            EXPECT_TRUE(row->isEnabled()) << label;
            EXPECT_NE(row->getStatusLabel().getText(), "In Rack") << label;
            EXPECT_NE(tile.getText(), "In Rack") << label;
            EXPECT_TRUE(WatchComp::canInsert(tile.getText())) << label << ": " << tile.getText();
        }
        else
        {
            EXPECT_EQ(row->getStatusLabel().getText(), c.status) << label;
            EXPECT_FALSE(row->isEnabled()) << label;
            EXPECT_EQ(tile.getText(), c.status) << label;
            EXPECT_FALSE(WatchComp::canInsert(tile.getText())) << label;
        }
    }
    rig().session().getUserSettings().removeFromWatchList("Rack Test Server", 4);
}
