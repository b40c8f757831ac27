// Control batching with its timer driven by hand: one SET_CONTROL per control and
// window, values in the control's own range, state loads as one CONTROLS message (also
// when the panel reacts during the load), nothing sent while not granted, refused
// sends, changes from other threads; the panel's link pairs rebuilt.
#include "ControlMgr.h"
#include "EquipComp.h"
#include "RackTestSupport.h"
#include "SpriteWidgets.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

using racktest::RecordingSession;

namespace
{
juce::RangedAudioParameter* param(RecordingSession& s, const char* shortName, int k)
{
    return s.list(shortName).at((size_t) k);
}

// A UA_1176_1 panel that reacts while a state is loaded: Ratio 20 (control 4) and
// Ratio 4 (control 7) are a radio pair whose listener switches the partner off, Output
// (control 1) is one the panel sends itself, and both load hooks write down when they
// run (with the number of messages sent by then) and may do more.
class ReactingPanel : public EquipComp
{
public:
    explicit ReactingPanel(RecordingSession& s)
        : EquipComp(s, racktest::makeUnit("UA_1176", "UA_1176_1", 5), {}, s.list("UA_1176_1")),
          recording(s),
          ratio20(s.state, s.list("UA_1176_1").at(4)->paramID, "TEST/none.png"),
          ratio4(s.state, s.list("UA_1176_1").at(7)->paramID, "TEST/none.png")
    {
        ratio20.addListener(this);
        ratio4.addListener(this);
        keepOutOfState(1);
    }
    ~ReactingPanel() override
    {
        ratio20.removeListener(this);
        ratio4.removeListener(this);
    }

    void buttonClicked(juce::Button* b) override
    {
        auto* partner = b == &ratio20 ? &ratio4 : b == &ratio4 ? &ratio20 : nullptr;
        if (partner != nullptr && b->getToggleState() && partner->getToggleState())
        {
            events.add(b == &ratio20 ? "ratio 4 off" : "ratio 20 off");
            partner->setToggleState(false, juce::sendNotificationSync);
        }
        EquipComp::buttonClicked(b);
    }

    juce::StringArray events;
    std::function<void()> after;

protected:
    void beforeStateLoad() override { events.add("before, " + juce::String((int) recording.messages.size()) + " sent"); }
    void afterStateLoad() override
    {
        events.add("after, " + juce::String((int) recording.messages.size()) + " sent");
        if (after)
            after();
    }

private:
    RecordingSession& recording;

public:
    SwitchCustom ratio20, ratio4;
};
} // namespace

TEST(ControlMgr, OneMessagePerControlAndWindowWithTheLatestValue)
{
    RecordingSession s;
    auto unit = racktest::makeUnit("UA_1176", "UA_1176_1", 9);
    ControlMgr mgr(s, unit, s.list("UA_1176_1"));

    for (float v : { 0.1f, 0.2f, 0.3f, 0.4f, 0.55f })
        param(s, "UA_1176_1", 0)->setValueNotifyingHost(v);
    param(s, "UA_1176_1", 3)->setValueNotifyingHost(0.25f);
    EXPECT_TRUE(mgr.isTimerRunning(ControlMgr::batchTimer));
    EXPECT_TRUE(s.controls.empty());

    mgr.timerCallback(ControlMgr::batchTimer);
    ASSERT_EQ(s.controls.size(), 2u);
    EXPECT_EQ(s.controls[0].equipId, 9);
    EXPECT_EQ(s.controls[0].index, 0);
    EXPECT_NEAR(s.controls[0].value, 0.55, 1e-6);
    EXPECT_EQ(s.controls[1].index, 3);
    EXPECT_FALSE(mgr.isTimerRunning(ControlMgr::batchTimer));

    mgr.timerCallback(ControlMgr::batchTimer); // an empty window sends nothing
    EXPECT_EQ(s.controls.size(), 2u);
}

TEST(ControlMgr, ValuesTravelInTheControlsOwnRange)
{
    RecordingSession s;
    ControlMgr mgr(s, racktest::makeUnit("SSL_BCC", "SSL_BCC_1"), s.list("SSL_BCC_1"));
    auto* attack = param(s, "SSL_BCC_1", 1); // a step number 0..5
    attack->setValueNotifyingHost(0.5f);
    mgr.timerCallback(ControlMgr::batchTimer);
    ASSERT_EQ(s.controls.size(), 1u);
    EXPECT_DOUBLE_EQ(s.controls[0].value, (double) attack->convertFrom0to1(0.5f));
    EXPECT_DOUBLE_EQ(s.controls[0].value, std::round(s.controls[0].value));
    EXPECT_FLOAT_EQ(ControlMgr::controlValue(*attack, 1.7f), 5.0f);  // clamped first
    EXPECT_FLOAT_EQ(ControlMgr::controlValue(*attack, 0.0f), 0.0f);
}

TEST(ControlMgr, NothingIsSentUntilGrantedAndLaterChangesAreNotReplayed)
{
    RecordingSession s;
    s.granted = false;
    ControlMgr mgr(s, racktest::makeUnit("UA_1176", "UA_1176_1"), s.list("UA_1176_1"));
    param(s, "UA_1176_1", 1)->setValueNotifyingHost(0.9f);
    mgr.timerCallback(ControlMgr::batchTimer);
    s.granted = true;
    mgr.timerCallback(ControlMgr::batchTimer);
    EXPECT_TRUE(s.controls.empty());
}

TEST(ControlMgr, LoadStateSendsOneControlsMessage)
{
    RecordingSession s;
    auto unit = racktest::makeUnit("UA_1176", "UA_1176_1", 4);
    ControlMgr mgr(s, unit, s.list("UA_1176_1"));

    // No element: every control with its current value, in list order.
    param(s, "UA_1176_1", 2)->setValueNotifyingHost(0.75f); // a pending single change is folded in
    mgr.loadState(nullptr);
    EXPECT_FALSE(mgr.isTimerRunning(ControlMgr::batchTimer));
    ASSERT_EQ(s.messages.size(), 1u);
    const auto& all = s.messages[0]->controls();
    EXPECT_EQ(s.messages[0]->id(), ClientAudio::msg_base::CONTROLS);
    EXPECT_EQ(all.equip_id(), 4);
    ASSERT_EQ(all.controls_size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(all.controls(i).index(), i);
    EXPECT_FLOAT_EQ(all.controls(2).value(), 0.75f);
    mgr.timerCallback(ControlMgr::batchTimer);
    EXPECT_TRUE(s.controls.empty()) << "the load closed the window";

    // An element: ids outside the list are skipped and logged, a missing id is control
    // 0, a missing value is the bottom of the range.
    auto state = juce::parseXML(R"(<Single><PARAM id="1" value="0.25"/><PARAM id="99" value="1"/>
                                   <PARAM id="-3" value="1"/><PARAM value="0.5"/><PARAM id="3"/></Single>)");
    mgr.loadState(state.get());
    ASSERT_EQ(s.messages.size(), 2u);
    const auto& some = s.messages[1]->controls();
    ASSERT_EQ(some.controls_size(), 3);
    EXPECT_EQ(some.controls(0).index(), 1);
    EXPECT_FLOAT_EQ(some.controls(0).value(), 0.25f);
    EXPECT_EQ(some.controls(1).index(), 0);
    EXPECT_FLOAT_EQ(param(s, "UA_1176_1", 3)->getValue(), 0.0f);
    EXPECT_EQ(s.logLines.size(), 2);
    EXPECT_TRUE(s.logLines[0].contains("out of range"));

    // An element without children: an empty CONTROLS message.
    juce::XmlElement empty("Single");
    mgr.loadState(&empty);
    EXPECT_EQ(s.messages[2]->controls().controls_size(), 0);

    // Still listening afterwards.
    param(s, "UA_1176_1", 0)->setValueNotifyingHost(0.3f);
    mgr.timerCallback(ControlMgr::batchTimer);
    EXPECT_EQ(s.controls.size(), 1u);
}

TEST(ControlMgr, SaveStateWritesEveryControl)
{
    RecordingSession s;
    ControlMgr mgr(s, racktest::makeUnit("UA_1176", "UA_1176_1"), s.list("UA_1176_1"));
    param(s, "UA_1176_1", 0)->setValueNotifyingHost(1.0f);
    juce::XmlElement slot("Single");
    mgr.saveState(&slot);
    ASSERT_EQ(slot.getNumChildElements(), 12);
    auto* first = slot.getChildElement(0);
    EXPECT_EQ(first->getTagName(), "PARAM");
    EXPECT_EQ(first->getStringAttribute("name"), "UA_1176_1: Input");
    EXPECT_EQ(first->getStringAttribute("value"), "1.0");

    ControlMgr none(s, racktest::makeUnit("AA_GAL", "AA_GAL_1"), s.list("AA_GAL_1"));
    juce::XmlElement other("Single");
    none.saveState(&other);
    EXPECT_EQ(other.getNumChildElements(), 0);
    none.loadState(nullptr);
    EXPECT_EQ(s.messages.back()->controls().controls_size(), 0);
}

TEST(ControlMgr, RefusedSendsAreLoggedNotThrown)
{
    RecordingSession s;
    ControlMgr mgr(s, racktest::makeUnit("UA_1176", "UA_1176_1"), s.list("UA_1176_1"));
    s.refuseSends = true;
    param(s, "UA_1176_1", 0)->setValueNotifyingHost(0.2f);
    EXPECT_NO_THROW(mgr.timerCallback(ControlMgr::batchTimer));
    EXPECT_NO_THROW(mgr.loadState(nullptr));
    EXPECT_EQ(s.logLines.size(), 2);
    EXPECT_TRUE(s.logLines[0].contains("send, queue full"));
}

TEST(ControlMgr, ChangesFromAnotherThreadOpenAWindowAndNoneIsLost)
{
    RecordingSession s;
    ControlMgr mgr(s, racktest::makeUnit("UA_1176", "UA_1176_1"), s.list("UA_1176_1"));
    std::atomic<bool> stop { false };
    std::thread host([&] {
        // A host automating two controls while the message thread flushes.
        for (int i = 0; ! stop.load(); ++i)
        {
            param(s, "UA_1176_1", 0)->setValueNotifyingHost((float) (i % 100) / 100.0f);
            param(s, "UA_1176_1", 1)->setValueNotifyingHost(0.5f);
            std::this_thread::yield();
        }
        param(s, "UA_1176_1", 0)->setValueNotifyingHost(0.77f);
    });
    pwtest::runLoopFor(400);
    stop = true;
    host.join();
    // The last change is sent by a window the message thread opens by itself.
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        return std::any_of(s.controls.begin(), s.controls.end(),
                           [](const racktest::SentControl& c) { return c.index == 0 && std::abs(c.value - 0.77) < 1e-6; });
    }, 5000)) << s.controls.size();
    EXPECT_GT(s.controls.size(), 2u);
}

// After a load the server holds what the panel shows: the CONTROLS entries are taken
// once every value is applied, so the panel's reactions are in the message, each
// control once; nothing of the load follows as a single change.
TEST(ControlMgr, StateLoadsSendWhatThePanelShows)
{
    using Prepare = std::function<void(RecordingSession&, ReactingPanel&)>;
    struct Case
    {
        const char* what;
        const char* state; // nullptr: no element
        Prepare prepare;   // before the load (not yet sent), or nothing
        Prepare after;     // what the panel does at the end of the load, or nothing
        std::vector<int> entries;
        std::vector<const char*> reactions; // between the two hooks
        const char* logged = nullptr;
    };
    const auto setParam = [](int k, float v) {
        return [k, v](RecordingSession& s, ReactingPanel&) { param(s, "UA_1176_1", k)->setValueNotifyingHost(v); };
    };
    const Case cases[] = {
        { "a radio switch turned on switches its partner off", R"(<S><PARAM id="4" value="1"/></S>)", {}, {},
          { 4, 7 }, { "ratio 4 off" } },
        { "a repeated control is sent once, with its last value",
          R"(<S><PARAM id="3" value="0.2"/><PARAM id="2" value="0.4"/><PARAM id="3" value="0.9"/></S>)", {}, {},
          { 3, 2 }, {} },
        { "the control the panel sends itself is neither set nor sent",
          R"(<S><PARAM id="1" value="0.9"/><PARAM id="3" value="0.1"/></S>)", {}, {}, { 3 }, {} },
        { "a change still in the batch window goes with the load", R"(<S><PARAM id="0" value="0.1"/></S>)",
          setParam(2, 0.8f), {}, { 0, 2 }, {} },
        { "what the panel changes after the values is in the message", "<S/>", {}, setParam(2, 0.6f), { 2 }, {} },
        { "a throwing panel: what was applied is sent", R"(<S><PARAM id="4" value="1"/></S>)", {},
          [](RecordingSession&, ReactingPanel&) { throw std::runtime_error("panel failed"); }, { 4, 7 },
          { "ratio 4 off" }, "panel failed" },
        { "no element: every control but the one sent directly, in list order", nullptr, {}, {},
          { 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RecordingSession s;
        ReactingPanel panel(s);
        const auto& list = s.list("UA_1176_1");
        ASSERT_TRUE(panel.ratio4.getToggleState());
        // What the server holds before: every control's value now.
        std::vector<float> server;
        for (auto* p : list)
            server.push_back(ControlMgr::controlValue(*p, p->getValue()));
        if (c.prepare)
            c.prepare(s, panel);
        if (c.after)
            panel.after = [&] { c.after(s, panel); };

        const auto state = c.state != nullptr ? juce::parseXML(c.state) : nullptr;
        ASSERT_NO_THROW(panel.loadState(state.get()));

        juce::StringArray expectedEvents { "before, 0 sent" };
        for (auto* r : c.reactions)
            expectedEvents.add(r);
        expectedEvents.add("after, 0 sent");
        EXPECT_EQ(panel.events, expectedEvents) << "hooks around the values, the message after both";

        ASSERT_EQ(s.messages.size(), 1u);
        ASSERT_EQ(s.messages[0]->id(), ClientAudio::msg_base::CONTROLS);
        const auto& sent = s.messages[0]->controls();
        EXPECT_EQ(sent.equip_id(), 5);
        std::vector<int> indices;
        for (const auto& e : sent.controls())
        {
            indices.push_back(e.index());
            EXPECT_EQ(e.equip_id(), 0);
            server[(size_t) e.index()] = e.value();
        }
        EXPECT_EQ(indices, c.entries);
        for (size_t k = 0; k < list.size(); ++k)
            EXPECT_FLOAT_EQ(server[k], ControlMgr::controlValue(*list[k], list[k]->getValue())) << "control " << k;
        EXPECT_EQ(panel.ratio20.getToggleState(), list[4]->getValue() >= 0.5f) << "the switches show their values";
        EXPECT_EQ(panel.ratio4.getToggleState(), list[7]->getValue() >= 0.5f);
        EXPECT_FLOAT_EQ(list[1]->getValue(), list[1]->getDefaultValue()) << "the kept-out control is not set";
        if (c.logged != nullptr)
            EXPECT_TRUE(s.logLines.joinIntoString("\n").contains(c.logged)) << s.logLines.joinIntoString("\n");
        else
            EXPECT_TRUE(s.logLines.isEmpty()) << s.logLines.joinIntoString("\n");

        // Nothing of the load comes back as a single change.
        EXPECT_FALSE(panel.isTimerRunning(ControlMgr::batchTimer)) << "the window stays closed";
        panel.timerCallback(ControlMgr::batchTimer);
        EXPECT_TRUE(s.controls.empty());

        // Still listening, except to the control the panel sends itself.
        param(s, "UA_1176_1", 1)->setValueNotifyingHost(0.1f);
        EXPECT_FALSE(panel.isTimerRunning(ControlMgr::batchTimer));
        param(s, "UA_1176_1", 0)->setValueNotifyingHost(0.7f);
        panel.timerCallback(ControlMgr::batchTimer);
        ASSERT_EQ(s.controls.size(), 1u);
        EXPECT_EQ(s.controls[0].index, 0);
    }
}

// A host's change from its own thread while a load is under way: before the entries
// are taken it goes with the message, after them (here while the message is sent) it
// follows as a single change; neither is lost nor sent twice.
TEST(ControlMgr, AHostChangeDuringALoadIsNotLost)
{
    struct HostDuringSend : RecordingSession
    {
        void sendMessage(std::shared_ptr<ClientAudio::msg_base> message) override
        {
            RecordingSession::sendMessage(std::move(message));
            if (duringSend)
                std::thread(duringSend).join();
        }
        std::function<void()> duringSend;
    } s;
    ReactingPanel panel(s);
    auto* release = param(s, "UA_1176_1", 3);
    auto* attack = param(s, "UA_1176_1", 2);
    panel.after = [&] { std::thread([&] { attack->setValueNotifyingHost(0.15f); }).join(); };
    s.duringSend = [&] { release->setValueNotifyingHost(0.95f); };

    const auto state = juce::parseXML(R"(<S><PARAM id="3" value="0.4"/></S>)");
    panel.loadState(state.get());
    ASSERT_EQ(s.messages.size(), 1u);
    const auto& sent = s.messages[0]->controls();
    ASSERT_EQ(sent.controls_size(), 2);
    EXPECT_EQ(sent.controls(0).index(), 3);
    EXPECT_FLOAT_EQ(sent.controls(0).value(), ControlMgr::controlValue(*release, 0.4f));
    EXPECT_EQ(sent.controls(1).index(), 2);
    EXPECT_FLOAT_EQ(sent.controls(1).value(), ControlMgr::controlValue(*attack, 0.15f));

    EXPECT_TRUE(panel.isTimerRunning(ControlMgr::batchTimer)) << "the late change opened the window";
    panel.timerCallback(ControlMgr::batchTimer);
    ASSERT_EQ(s.controls.size(), 1u);
    EXPECT_EQ(s.controls[0].index, 3);
    EXPECT_FLOAT_EQ((float) s.controls[0].value, ControlMgr::controlValue(*release, 0.95f));
}

// A panel that rebuilds its pairs: the cleared ones no longer couple, the new ones do.
TEST(EquipComp, ClearedLinkPairsLetGoAndNewOnesLink)
{
    RecordingSession s;
    struct Panel : EquipComp
    {
        explicit Panel(RecordingSession& rs)
            : EquipComp(rs, racktest::makeUnit("UA_1176", "UA_1176_1"), {}, rs.list("UA_1176_1"))
        {
            for (int k = 0; k < 4; ++k)
                knobs.push_back(std::make_unique<SliderContinuous>(rs.state, rs.list("UA_1176_1").at((size_t) k)->paramID,
                                                                   "TEST/none.png", 10));
            buttons.push_back(std::make_unique<SwitchCustom>(rs.state, rs.list("UA_1176_1").at(4)->paramID, "TEST/none.png"));
            buttons.push_back(std::make_unique<SwitchCustom>(rs.state, rs.list("UA_1176_1").at(5)->paramID, "TEST/none.png"));
        }
        ~Panel() override { removeLinkListeners(); }
        std::vector<std::unique_ptr<SliderCustom>> knobs;
        std::vector<std::unique_ptr<juce::Button>> buttons;
    } panel(s);
    auto& k = panel.knobs;
    panel.addSliderPair(k[0].get(), k[1].get());
    panel.addButtonPair(panel.buttons[0].get(), panel.buttons[1].get());
    panel.addLinkListeners();
    panel.setLinkMode(EquipComp::linkAbsolute);
    k[0]->setValue(0.3, juce::sendNotificationSync);
    ASSERT_NEAR(k[1]->getValue(), 0.3, 1e-6);

    panel.clearLinkPairs();
    EXPECT_FALSE(panel.hasLinkPairs());
    EXPECT_EQ(panel.getLinkMode(), EquipComp::linkAbsolute);
    k[0]->setValue(0.8, juce::sendNotificationSync);
    panel.buttons[0]->setToggleState(! panel.buttons[1]->getToggleState(), juce::sendNotificationSync);
    EXPECT_NEAR(k[1]->getValue(), 0.3, 1e-6) << "a cleared pair no longer couples";
    EXPECT_NE(panel.buttons[0]->getToggleState(), panel.buttons[1]->getToggleState());

    // New pairs, one of them over a control of a cleared pair.
    panel.addSliderPair(k[2].get(), k[3].get());
    panel.addSliderPair(k[1].get(), k[0].get());
    panel.addLinkListeners();
    k[2]->setValue(0.6, juce::sendNotificationSync);
    EXPECT_NEAR(k[3]->getValue(), 0.6, 1e-6);
    k[1]->setValue(0.5, juce::sendNotificationSync);
    EXPECT_NEAR(k[0]->getValue(), 0.5, 1e-6);
    EXPECT_NEAR(k[2]->getValue(), 0.6, 1e-6);
    const bool partner = panel.buttons[1]->getToggleState();
    panel.buttons[0]->setToggleState(! panel.buttons[0]->getToggleState(), juce::sendNotificationSync);
    EXPECT_EQ(panel.buttons[1]->getToggleState(), partner) << "the button pair is gone";
}

// A state with unequal linked sides loads as saved, whichever side its entries name
// first and whatever the link mode: the link waits while the values are applied, and
// the message carries the saved values. Afterwards Relative keeps the loaded offset.
TEST(EquipComp, LinkedPairsLoadAsSavedWhateverTheEntryOrder)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    struct Case
    {
        int mode;
        bool rightFirst;
    };
    for (const auto& c : { Case { EquipComp::linkAbsolute, false }, Case { EquipComp::linkAbsolute, true },
                           Case { EquipComp::linkRelative, false }, Case { EquipComp::linkRelative, true } })
    {
        SCOPED_TRACE(juce::String(c.mode) + (c.rightFirst ? " right first" : " left first"));
        RecordingSession s;
        auto panel = racktest::creatorOf("SSL_4000")(s, racktest::makeUnit("SSL_4000", "SSL_4000_1"), s.list("SSL_4000_1"), {});
        ASSERT_NE(panel, nullptr);
        panel->setLinkMode(c.mode);
        // LF Gain L and R (4, 5), Ch In L and R (28, 30): pairs of the panel.
        const std::map<int, double> saved { { 4, 0.2 }, { 5, 0.7 }, { 28, 1.0 }, { 30, 0.0 } };
        juce::XmlElement state("SLOT");
        for (int k : c.rightFirst ? std::vector<int> { 5, 30, 4, 28 } : std::vector<int> { 4, 28, 5, 30 })
        {
            auto* child = state.createNewChildElement("PARAM");
            child->setAttribute("id", k);
            child->setAttribute("value", saved.at(k));
        }
        s.messages.clear();
        panel->loadState(&state);
        for (const auto& [k, v] : saved)
            EXPECT_FLOAT_EQ(param(s, "SSL_4000_1", k)->getValue(), (float) v) << k;
        ASSERT_EQ(s.messages.size(), 1u);
        std::map<int, float> sent;
        for (const auto& e : s.messages[0]->controls().controls())
            sent[(int) e.index()] = e.value();
        EXPECT_FLOAT_EQ(sent[28], 1.0f);
        EXPECT_FLOAT_EQ(sent[30], 0.0f);
        EXPECT_FLOAT_EQ(sent[4], param(s, "SSL_4000_1", 4)->convertFrom0to1(0.2f));
        EXPECT_FLOAT_EQ(sent[5], param(s, "SSL_4000_1", 5)->convertFrom0to1(0.7f));

        // The link works again after the load.
        const auto& pair = *std::find_if(panel->getSliderPairs().begin(), panel->getSliderPairs().end(), [&](const auto& p) {
            return p.first->getValue() != p.second->getValue();
        });
        const double gap = pair.second->getValue() - pair.first->getValue();
        pair.first->setValue(pair.first->getValue() + 0.05, juce::sendNotificationSync);
        EXPECT_NEAR(pair.second->getValue() - pair.first->getValue(), c.mode == EquipComp::linkRelative ? gap : 0.0, 1e-6);
    }
}
