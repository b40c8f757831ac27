// Every metered panel against the real session and the fake audio server offering one
// unit of every type: the factory builds the panel for the granted unit, moving each of
// its widgets sends SET_CONTROL for that control's index, and INDICATOR readings move
// each of its meters. And the fake server's moving readings for the configured rack.
#include "PanelFactory.h"
#include "PanelTables.h"
#include "RackTestSupport.h"
#include "SessionTestSupport.h"

#include "FakeAudioServerMeters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
juce::String parameterIdOf(const juce::Component& c)
{
    if (auto* b = dynamic_cast<const BoundControl*>(&c))
        return b->getParameterID();
    return {};
}

// Moves a widget away from where it stands, as a user would: to the other end of its
// range.
void move(juce::Component& c)
{
    if (auto* b = dynamic_cast<BoundControl*>(&c))
        b->setNormalisedValue(b->getNormalisedValue() >= 1.0f ? 0.0f : 1.0f);
}
} // namespace

// A session logged in on the fake audio server, which offers one unit of every type.
class MeteredSession : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(racktest::makeStandinArt());
        ASSERT_TRUE(live.connected);
    }

    const std::vector<ClientAudio::equip_info> rack = pwtest::FakeAudioServer::fullRack();
    racktest::LoggedInSession live { rack, "Metered Test Server" };
    Session& session = live.session();
    pwtest::FakeAudioServer& server = live.server;
};

TEST_F(MeteredSession, EveryPanelDrivesItsUnitAndShowsItsReadings)
{
    {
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
                bool first = true; // a control's second widget would move it back
                for (size_t k = 0; k < list.size() && id.isNotEmpty(); ++k)
                    if (list[k]->paramID == id)
                        first = moved.insert((int) k).second;
                if (id.isNotEmpty() && first)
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
            EXPECT_EQ(moved.size(), (size_t) std::count_if(rows.begin(), rows.end(), [](auto* r) { return paneltable::isBoundKind(r->widgetKind) && ! r->follower; }))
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
    }
}

TEST_F(MeteredSession, TheFakeServersMovingReadingsReachTheRacksUnits)
{
    pwtest::MeterSweep sweep(live.server, 20);
    ClientAudio::msg_configure configure;
    auto* row = configure.add_rows();
    row->set_left(rack[14].equip_id()); // UA_1176
    row->set_right(rack[14].equip_id());
    auto* output = configure.add_rows(); // the output position
    output->set_left(200);
    output->set_right(200);
    sweep.configured(configure);
    EXPECT_EQ(sweep.rackUnits(), std::set<int>({ rack[14].equip_id() }));

    auto unit = live.session().findEquip(rack[14].equip_id());
    auto other = live.session().findEquip(rack[15].equip_id());
    std::set<double> seen;
    ASSERT_TRUE(pwtest::runLoopUntil([&] {
        seen.insert(unit->getMeter(0));
        return seen.size() >= 3;
    }, 10000)) << "the reading moves";
    EXPECT_EQ(other->getMeter(0), 0.0) << "units outside the rack get none";

    // Sweeps of 0..1 and runs of set bits, one after the other.
    bool fraction = false, bits = false;
    for (int tick = 0; tick < 400; ++tick)
    {
        const double v = pwtest::demoMeterReading(tick, 0);
        fraction |= v > 0.0 && v < 1.0;
        bits |= v >= 3.0;
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, (double) ((1u << 22) - 1u));
    }
    EXPECT_TRUE(fraction && bits);
}

// The fake server's moving readings, through the session, bring every meter of every
// table to more than one state (a sweep alone leaves bit lamps dark, bits alone leave the
// colour lamps at black), as a user watching the panels in the standalone would see.
TEST_F(MeteredSession, TheFakeServersMovingReadingsMoveEveryMeterOfEveryTable)
{
    pwtest::MeterSweep sweep(live.server, 5);
    ClientAudio::msg_configure configure;
    struct Watched
    {
        juce::String type;
        std::unique_ptr<EquipComp> panel;
        std::map<int, std::set<juce::int64>> shown; // by meter index
    };
    std::vector<Watched> watched;
    for (const auto& info : rack)
    {
        const juce::String type(info.model());
        const auto* table = builtInPanelTables().find(type);
        if (table == nullptr || type == "TELE_M15") // the tape machine reports its tape
            continue;
        auto panel = panelfactory::createSlotPanel(session, session, session.findEquip(info.equip_id()));
        if (dynamic_cast<UnknownEquipComp*>(panel.get()) != nullptr)
            continue;
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
        Watched w { type, std::move(panel), {} };
        for (const auto& row : table->widgets)
            if (row.role == paneltable::Role::meter && row.index >= 0 && row.follow < 0)
                w.shown[row.index];
        if (w.shown.empty())
            continue;
        auto* position = configure.add_rows();
        position->set_left(info.equip_id());
        position->set_right(info.equip_id());
        watched.push_back(std::move(w));
    }
    auto* output = configure.add_rows();
    output->set_left(200);
    output->set_right(200);
    sweep.configured(configure);
    pwtest::runLoopUntil([&] {
        bool moved = true;
        for (auto& w : watched)
        {
            w.panel->updateMeters();
            for (auto& [m, seen] : w.shown)
            {
                seen.insert(racktest::shownBy(*w.panel, m));
                moved = moved && seen.size() >= 2;
            }
        }
        return moved;
    }, 20000);
    for (const auto& w : watched)
        for (const auto& [m, seen] : w.shown)
            EXPECT_GE(seen.size(), 2u) << w.type << " meter " << m << " stays at " << *seen.begin();
}
