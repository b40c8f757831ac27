// A panel against the real session and the fake audio server on loopback: a granted
// UA_1176_1, one knob move gives exactly one SET_CONTROL, a restored slot one CONTROLS,
// an INDICATOR moves the meter; in-band readings in the receive ring reach the unit.
#include "EquipMeterSink.h"
#include "MainProcessor.h"
#include "PanelFactory.h"
#include "RackTestSupport.h"
#include "SessionTestSupport.h"
#include "ServerToClient.h"
#include "UA_1176.h"
#include "WebShopConfig.h"

#include "FakeAudioServer.h"
#include "FakeWebShop.h"

#include <gtest/gtest.h>

namespace
{
ClientAudio::equip_info ua1176(int id)
{
    ClientAudio::equip_info u;
    u.set_model("UA_1176");
    u.set_short_name("UA_1176_1");
    u.set_long_name("Limiting Amplifier");
    u.set_category("Compressor");
    u.set_equip_id(id);
    u.set_num_channels(1);
    u.set_channel_layout(1);
    u.set_num_meters(1);
    u.set_enabled(true);
    return u;
}
} // namespace

TEST(PanelSession, KnobMoveControlsAndMeterThroughTheFakeServer)
{
    racktest::LoggedInSession live({ ua1176(21) }, "Panel Test Server");
    ASSERT_TRUE(live.connected);
    auto& session = live.session();
    auto& server = live.server;
    {
        auto unit = session.findEquip(21);
        ASSERT_NE(unit, nullptr);
        auto panel = panelfactory::createSlotPanel(session, session, unit);
        auto* ua = dynamic_cast<UA_1176*>(panel.get());
        ASSERT_NE(ua, nullptr);

        // A restored slot: one CONTROLS with the twelve values.
        auto slot = juce::parseXML(R"(<Single name="UA_1176_1" id="21"><PARAM id="0" value="0.25"/></Single>)");
        ua->loadState(slot.get());
        ASSERT_TRUE(server.waitFor(ClientAudio::msg_base::CONTROLS, 1, 10000));
        const auto controls = server.received(ClientAudio::msg_base::CONTROLS);
        ASSERT_EQ(controls.size(), 1u);
        EXPECT_EQ(controls[0].message->controls().equip_id(), 21);
        ASSERT_EQ(controls[0].message->controls().controls_size(), 1);

        // One knob turned through several values in one window: one SET_CONTROL.
        auto* input = ua->engine.control<SliderContinuous>(0);
        for (double v : { 0.3, 0.4, 0.5, 0.6 })
            input->setValue(v, juce::sendNotificationSync);
        ASSERT_TRUE(server.waitFor(ClientAudio::msg_base::SET_CONTROL, 1, 10000));
        pwtest::runLoopFor(300);
        const auto sets = server.received(ClientAudio::msg_base::SET_CONTROL);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].message->set_control().equip_id(), 21);
        EXPECT_EQ(sets[0].message->set_control().index(), 0);
        EXPECT_NEAR(sets[0].message->set_control().value(), 0.6, 1e-6);

        // An INDICATOR while nothing plays goes straight into the meter values.
        ASSERT_TRUE(server.sendIndicator(21, 0, 1.0));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return unit->getMeter(0) == 1.0; }, 10000));
        ua->updateMeters();
        EXPECT_EQ(ua->engine.meter<Indicator>(0)->getFrame(), 89);

        panel.reset();
    }
}

TEST(PanelSession, InBandReadingsReachTheUnitWhenTheirAudioPlays)
{
    ClientAudio::equip_info info = ua1176(3);
    EquipMap units { { 3, std::make_shared<Equip>(info, false) } };
    EquipMeterSink sink;
    sink.setUnits(units);

    ServerToClientChan chan(48000.0, 48000.0, 0, 24, 0);
    std::vector<float> samples(64, 0.25f);
    chan.write(samples.data(), 32);
    ASSERT_TRUE(chan.queueMeter(3, 0, 0.75));
    ASSERT_TRUE(chan.queueMeter(99, 0, 0.5));  // no such unit: ignored
    ASSERT_TRUE(chan.queueMeter(3, 5, 0.5));   // no such meter: ignored
    chan.write(samples.data(), 32);

    AudioLinkTable links;
    std::vector<float> out(16);
    chan.read(out.data(), 16, links, &sink);
    EXPECT_EQ(units[3]->getMeter(0), 0.0) << "not before its audio";
    std::vector<float> rest(40);
    chan.read(rest.data(), 40, links, &sink);
    EXPECT_DOUBLE_EQ(units[3]->getMeter(0), 0.75);
}
