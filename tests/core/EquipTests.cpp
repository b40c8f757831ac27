// Equipment records and chains: status updates, reservations, meters, chain marks and
// the harmonised status of a chain's units.
#include "Equip.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// The unit comes in a shared_ptr because that is what an EquipMap holds in the chain tests. The
// meter count is passed on unchecked, so a test can hand Equip a negative or absurd one.
std::shared_ptr<Equip> makeUnit(int id, bool needsUpdate = false, int meters = 2)
{
    ClientAudio::equip_info info;
    info.set_equip_id(id);
    info.set_model("MODEL");
    info.set_num_meters(meters);
    return std::make_shared<Equip>(info, needsUpdate);
}

// State and usage are cast from plain ints, so a test may mix enum names and bare numbers.
ClientAudio::equip_status status(int id, int state, int usage, int timeBank = 0, int preview = 0)
{
    ClientAudio::equip_status s;
    s.set_equip_id(id);
    s.set_status((ClientAudio::equip_status::status_e) state);
    s.set_usage((ClientAudio::equip_status::usage_e) usage);
    s.set_time_bank(timeBank);
    s.set_preview_ms(preview);
    return s;
}

// Each pair becomes one row, left device first and right device second. An empty list gives a
// chain without rows.
ClientAudio::chain_info chain(std::initializer_list<std::pair<int, int>> rows)
{
    ClientAudio::chain_info c;
    c.set_chain_id(1);
    for (const auto& r : rows)
    {
        auto* row = c.add_rows();
        row->set_left(r.first);
        row->set_right(r.second);
    }
    return c;
}
} // namespace

TEST(Equip, StatusUpdatesAndUnitsAwaitingAnUpdate)
{
    using S = ClientAudio::equip_status;
    auto unit = makeUnit(1);
    auto outdated = makeUnit(2, true);
    EXPECT_EQ(unit->status.load(), S::NOT_RESERVED);

    // Both units get the same message apart from the id, so a difference afterwards can only come
    // from the needsUpdate flag.
    for (auto& u : { unit, outdated })
        u->updateStatus(status(u->id, S::RESERVED, S::USED_BY_ME, 60, 500));
    EXPECT_EQ(unit->status.load(), S::RESERVED);
    EXPECT_EQ(unit->usage.load(), S::USED_BY_ME);
    EXPECT_EQ(outdated->status.load(), S::NOT_RESERVED); // keeps its pair
    EXPECT_EQ(outdated->usage.load(), S::NOT_USED);
    EXPECT_EQ(outdated->timeBank.load(), 60);            // the rest is taken anyway
    EXPECT_EQ(outdated->previewMs.load(), 500);
}

TEST(Equip, ReservationsReplaceTheListAndChangeTheChecksum)
{
    auto unit = makeUnit(1);
    auto s = status(1, 1, 0);
    // The message owns this entry and r only points into it. Changing the email through r
    // therefore changes what the next updateStatus sends; r must not be used once the reservations
    // are cleared.
    auto* r = s.add_reservations();
    r->set_start_ms(1000);
    r->set_end_ms(2000);
    r->set_reservation_id(3);
    r->set_email("a@example.com");
    unit->updateStatus(s);
    ASSERT_EQ(unit->getReservations().size(), 1u);
    const auto first = unit->getReservationChecksum();
    EXPECT_NE(first, 0);

    // Times and id stay as they were, so the checksum has to cover the email for this to be
    // noticed.
    r->set_email("b@example.com");
    unit->updateStatus(s);
    EXPECT_NE(unit->getReservationChecksum(), first);

    // An update without reservations empties the list instead of leaving the old one, and the
    // checksum returns to 0.
    s.clear_reservations();
    unit->updateStatus(s);
    EXPECT_TRUE(unit->getReservations().empty());
    EXPECT_EQ(unit->getReservationChecksum(), 0);
}

TEST(Equip, MetersAndDisplayTextsIgnoreIndicesOutside)
{
    auto unit = makeUnit(1, false, 2);
    unit->setMeter(1, 0.5);
    // Two meters make 0 and 1 the valid indices: 2 is just past the end and -1 just before the
    // start.
    unit->setMeter(2, 0.7);
    unit->setMeter(-1, 0.7);
    // The index is valid here but the value is not finite, and meter 0 must still read 0.0.
    unit->setMeter(0, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(unit->getMeter(0), 0.0);
    EXPECT_DOUBLE_EQ(unit->getMeter(1), 0.5);
    // Reading outside the range gives 0.0, the same as a meter that was never set.
    EXPECT_DOUBLE_EQ(unit->getMeter(2), 0.0);

    EXPECT_EQ(unit->getDisplayTexts(), juce::StringArray("Default Display Menu    "));
    // A new unit has one text, so index 1 is already outside and must not lengthen the list.
    unit->setDisplayText(1, "past the end");
    unit->setDisplayText(0, "Hall");
    EXPECT_EQ(unit->getDisplayTexts(), juce::StringArray("Hall"));

    // A server that announces an absurd meter count gets a bounded vector.
    auto huge = makeUnit(2, false, 2000000000);
    EXPECT_LE(huge->getNumMeters(), 4096);
    // A negative count is treated as no meters, which puts even index 0 outside.
    auto negative = makeUnit(3, false, -4);
    EXPECT_EQ(negative->getNumMeters(), 0);
    EXPECT_DOUBLE_EQ(negative->getMeter(0), 0.0);
}

TEST(Chain, PositionsAndMarks)
{
    EquipMap map;
    for (int id : { 1, 2, 3 })
        map[id] = makeUnit(id);

    std::initializer_list<std::pair<int, int>> twelve = { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 1, 1 }, { 2, 2 }, { 3, 3 },
                                                          { 1, 1 }, { 2, 2 }, { 3, 3 }, { 1, 1 }, { 2, 2 }, { 3, 3 } };
    Chain longChain(chain(twelve), map);
    // Twelve rows go in and nine positions come out, so the rows after the ninth get none.
    EXPECT_EQ(longChain.getPositions().size(), 9u);
    EXPECT_TRUE(map[1]->chainStart.load());
    EXPECT_TRUE(map[3]->chainEnd.load()); // the ninth row's left device

    // The marks live in the units and not in the chain, so this case needs units that no earlier
    // chain has marked.
    EquipMap fresh;
    for (int id : { 1, 2 })
        fresh[id] = makeUnit(id);
    // The same left device opens and closes the chain, so unit 1 carries both marks and unit 2, in
    // the middle, carries neither.
    Chain same(chain({ { 1, 200 }, { 2, 2 }, { 1, 200 } }), fresh);
    EXPECT_TRUE(fresh[1]->chainStart.load());
    EXPECT_TRUE(fresh[1]->chainEnd.load());
    EXPECT_FALSE(fresh[2]->chainStart.load() || fresh[2]->chainEnd.load());

    EquipMap untouched { { 1, makeUnit(1) } };
    Chain none(chain({}), untouched);
    // None of the left ids has a unit in the map. Unit 1 stands only on the right, which must not
    // earn it a mark.
    Chain unknown(chain({ { 200, 1 }, { -3, 1 }, { 77, 1 } }), untouched);
    EXPECT_FALSE(untouched[1]->chainStart.load() || untouched[1]->chainEnd.load());
}

TEST(Chain, HarmoniseStatus)
{
    using S = ClientAudio::equip_status;
    EquipMap map;
    for (int id : { 1, 2, 3, 4 })
        map[id] = makeUnit(id);
    // The two maxima come from different units: time bank max(30, 90) = 90 from unit 2, preview
    // max(100, 50) = 100 from unit 1.
    map[1]->updateStatus(status(1, 1, S::NOT_USED, 30, 100));
    map[2]->updateStatus(status(2, 1, S::NOT_USED, 90, 50));
    map[3]->updateStatus(status(3, 1, S::USED_BY_OTHER, 500, 900)); // right side only: not in the maxima
    map[4]->updateStatus(status(4, 1, S::NOT_USED, 7, 7));          // not in the chain

    Chain c(chain({ { 1, 3 }, { 2, 200 } }), map);
    // Unit 3 gives and takes: its USED_BY_OTHER spreads to units 1 and 2, while its own 500 and
    // 900 are replaced by 90 and 100.
    c.harmoniseStatus();
    for (int id : { 1, 2, 3 })
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(map[id]->timeBank.load(), 90);
        EXPECT_EQ(map[id]->previewMs.load(), 100);
        EXPECT_EQ(map[id]->usage.load(), S::USED_BY_OTHER);
    }
    EXPECT_EQ(map[4]->timeBank.load(), 7);
    EXPECT_EQ(map[4]->usage.load(), S::NOT_USED);
}
