// Every metered panel against the real session and the fake audio server offering one
// unit of every type: the factory builds the panel for the granted unit, moving each of
// its widgets sends SET_CONTROL for that control's index, and INDICATOR readings move
// each of its meters.
#include "MainProcessor.h"
#include "PanelFactory.h"
#include "PanelTables.h"
#include "RackTestSupport.h"
#include "WebShopConfig.h"

#include "FakeAudioServer.h"
#include "FakeWebShop.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
constexpr const char* email = "metered@example.com";
constexpr const char* password = "metered pass";

juce::String parameterIdOf(const juce::Component& c)
{
    if (auto* s = dynamic_cast<const SliderCustom*>(&c))
        return s->getParameterID();
    if (auto* b = dynamic_cast<const SwitchCustom*>(&c))
        return b->getParameterID();
    return {};
}

// Moves a widget away from where it stands, as a user would.
void move(juce::Component& c)
{
    if (auto* s = dynamic_cast<juce::Slider*>(&c))
        s->setValue(s->getValue() >= s->getMaximum() ? s->getMinimum() : s->getMaximum(), juce::sendNotificationSync);
    else if (auto* b = dynamic_cast<juce::Button*>(&c))
        b->setToggleState(! b->getToggleState(), juce::sendNotificationSync);
}
} // namespace

TEST(MeteredSession, EveryPanelDrivesItsUnitAndShowsItsReadings)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    pwtest::FakeWebShop shop;
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(shop.start());
    ASSERT_TRUE(server.start());
    shop.pointAtAudioServer("127.0.0.1", server.port());
    shop.addAccount(email, password, pwtest::FakeWebShop::accountReply());
    const auto rack = pwtest::FakeAudioServer::fullRack();
    server.setGrant(rack, {}, "Metered Test Server");
    setenv(WebShopConfig::urlVariable, shop.baseUrl().toRawUTF8(), 1);
    setenv(WebShopConfig::userVariable, shop.serviceUser().toRawUTF8(), 1);
    setenv(WebShopConfig::passwordVariable, shop.servicePassword().toRawUTF8(), 1);
    {
        auto processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(48000.0, 512);
        auto& session = processor->getSession();
        auto& settings = session.getUserSettings();
        settings.setValue("email", email);
        settings.setValue("password", password);
        settings.setValue("setServerAddr", "yes");
        settings.setValue("serverAddr", "127.0.0.1");
        settings.setValue("serverPort", server.port());
        session.startLogIn();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return session.connectionState.load() == 2; }, 20000));

        int panels = 0;
        for (const auto& info : rack)
        {
            const juce::String type(info.model());
            const auto* table = builtInPanelTables().find(type);
            if (table == nullptr || ! table->file.contains("/metered/"))
                continue;
            SCOPED_TRACE(type);
            auto unit = session.findEquip(info.equip_id());
            ASSERT_NE(unit, nullptr);
            auto panel = panelfactory::createSlotPanel(session, session, unit);
            if (type == "LG_AR1" || type == "CH_KOMP")
            {
                // No parameter list: the slot shows the placeholder and the host goes on.
                EXPECT_NE(dynamic_cast<UnknownEquipComp*>(panel.get()), nullptr);
                continue;
            }
            ASSERT_EQ(racktest::className(*panel), type);
            ++panels;
            panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());

            // Every control: moved through its widget, heard by the server under its index.
            const auto& list = session.getParameters(unit->getShortName());
            std::set<int> moved;
            server.clearReceived();
            for (auto* c : panel->getChildren())
            {
                const auto id = parameterIdOf(*c);
                for (size_t k = 0; k < list.size() && id.isNotEmpty(); ++k)
                    if (list[k]->paramID == id)
                        moved.insert((int) k);
                if (id.isNotEmpty())
                    move(*c);
            }
            std::set<int> heard;
            pwtest::runLoopUntil([&] {
                for (const auto& m : server.received(ClientAudio::msg_base::SET_CONTROL))
                    if (m.message->set_control().equip_id() == info.equip_id())
                        heard.insert(m.message->set_control().index());
                return std::includes(heard.begin(), heard.end(), moved.begin(), moved.end());
            }, 10000);
            const auto rows = table->controls();
            EXPECT_EQ(moved.size(), (size_t) std::count_if(rows.begin(), rows.end(), [](auto* r) { return r->kind != "none"; }))
                << "one widget per bound control";
            EXPECT_TRUE(std::includes(heard.begin(), heard.end(), moved.begin(), moved.end()))
                << moved.size() << " moved, " << heard.size() << " heard";

            // Every meter: a reading from the server shows on it.
            std::vector<int> meters;
            for (const auto& row : table->widgets)
                if (row.role == paneltable::Role::meter && row.index >= 0 && row.follow < 0)
                {
                    meters.push_back(row.index);
                    ASSERT_TRUE(server.sendIndicator(info.equip_id(), row.index, racktest::showingReading(row)));
                }
            ASSERT_TRUE(pwtest::runLoopUntil([&] {
                for (int m : meters)
                    if (unit->getMeter(m) == 0.0)
                        return false;
                return true;
            }, 10000));
            panel->updateMeters();
            for (int m : meters)
                EXPECT_GT(racktest::shownBy(*panel, m), 0) << "meter " << m;
        }
        EXPECT_EQ(panels, 40);
        processor.reset();
    }
    unsetenv(WebShopConfig::urlVariable);
    unsetenv(WebShopConfig::userVariable);
    unsetenv(WebShopConfig::passwordVariable);
    server.stop();
    shop.stop();
}
