// Control batching with its timer driven by hand: one SET_CONTROL per control and
// window, values in the control's own range, state loads as one CONTROLS message,
// nothing sent while not granted, refused sends, changes from other threads.
#include "ControlMgr.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using racktest::RecordingSession;

namespace
{
juce::RangedAudioParameter* param(RecordingSession& s, const char* shortName, int k)
{
    return s.list(shortName).at((size_t) k);
}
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
