// Equipment records and chains: status updates, reservations, meters, chain marks and
// the harmonised status of a chain's units.
#include "Equip.h"

#include "ClientAudioIntf.pb.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// The meter count goes into the info unchecked, so a test can hand the Equip constructor an absurd
// or negative count as a server might announce it.
std::shared_ptr<Equip> makeUnit(int id, bool needsUpdate = false, int meters = 2)
{
    ClientAudio::equip_info info;
    info.set_equip_id(id);
    info.set_model("MODEL");
    info.set_num_meters(meters);
    return std::make_shared<Equip>(info, needsUpdate);
}

// State and usage come in as plain ints and are cast to the protobuf enums, so table rows can hold
// them as numbers and a test can send a value such as usage 7, which the menu shows as "Unknown".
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

// Each pair is one row, left id first and right id second. Ids are passed on as given, so a row
// may name a device that the EquipMap does not hold, such as 200.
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

// Both units get the same message. The one built with needsUpdate keeps its old status and usage
// but still takes the time bank and preview time.
TEST(Equip, StatusUpdatesAndUnitsAwaitingAnUpdate)
{
    using S = ClientAudio::equip_status;
    auto unit = makeUnit(1);
    auto outdated = makeUnit(2, true);
    EXPECT_EQ(unit->status.load(), S::NOT_RESERVED);

    // The braced list holds copies of the shared pointers, not of the units, so the updates reach
    // the objects that are checked below.
    for (auto& u : { unit, outdated })
        u->updateStatus(status(u->id, S::RESERVED, S::USED_BY_ME, 60, 500));
    EXPECT_EQ(unit->status.load(), S::RESERVED);
    EXPECT_EQ(unit->usage.load(), S::USED_BY_ME);
    EXPECT_EQ(outdated->status.load(), S::NOT_RESERVED); // keeps its pair
    EXPECT_EQ(outdated->usage.load(), S::NOT_USED);
    EXPECT_EQ(outdated->timeBank.load(), 60);            // the rest is taken anyway
    EXPECT_EQ(outdated->previewMs.load(), 500);
}

// One message is edited in place and sent three times. Each update replaces the unit's whole list,
// so the second send leaves no trace of the first address and the third empties it.
TEST(Equip, ReservationsReplaceTheListAndChangeTheChecksum)
{
    auto unit = makeUnit(1);
    auto s = status(1, 1, 0);
    auto* r = s.add_reservations();
    r->set_start_ms(1000);
    r->set_end_ms(2000);
    r->set_reservation_id(3);
    r->set_email("a@example.com");
    unit->updateStatus(s);
    ASSERT_EQ(unit->getReservations().size(), 1u);
    const auto first = unit->getReservationChecksum();
    // 0 is the checksum of an empty list, as the end of this test checks, so a list with an entry
    // must give something else.
    EXPECT_NE(first, 0);

    // Times and id stay the same here, so the checksum can only change if it covers the address. r
    // points into s and must not be used after clear_reservations().
    r->set_email("b@example.com");
    unit->updateStatus(s);
    EXPECT_NE(unit->getReservationChecksum(), first);

    s.clear_reservations();
    unit->updateStatus(s);
    EXPECT_TRUE(unit->getReservations().empty());
    EXPECT_EQ(unit->getReservationChecksum(), 0);
}

TEST(Equip, ReservationChecksumIgnoresOrderAndBroadcastsOnlyChanges)
{
    struct Counter : juce::ActionListener
    {
        int n = 0;
        void actionListenerCallback(const juce::String& m) override { n += m == "reservations updated" ? 1 : 0; }
    } counter;
    auto unit = makeUnit(1);
    unit->addActionListener(&counter);

    // Every field is derived from i, not from the position in the list: 0 gives 1000 to 5000 ms, 1
    // gives 2000 to 10000 ms. Swapping therefore changes the order and nothing else.
    auto withTwo = [](bool swapped) {
        auto s = status(1, 1, 0);
        for (int i : swapped ? std::vector<int> { 1, 0 } : std::vector<int> { 0, 1 })
        {
            auto* r = s.add_reservations();
            r->set_start_ms(1000 * (i + 1));
            r->set_end_ms(5000 * (i + 1));
            r->set_reservation_id(i);
            r->set_email(i == 0 ? "a@example.com" : "b@example.com");
        }
        return s;
    };
    unit->updateStatus(withTwo(false));
    const auto sum = unit->getReservationChecksum();
    unit->updateStatus(withTwo(false));
    unit->updateStatus(withTwo(true));   // the same reservations in another order
    EXPECT_EQ(unit->getReservationChecksum(), sum);
    // JUCE delivers action messages through the message loop, so nothing is counted until it runs.
    // The 50 ms also give a surplus broadcast the time to arrive and spoil the count of 1.
    pwtest::runLoopFor(50);
    EXPECT_EQ(counter.n, 1);
    // A snapshot taken before an update stays whole.
    const auto before = unit->getStatusSnapshot();
    // This empties the list after the count was checked, so a broadcast it causes does not matter
    // to the expected 1.
    unit->updateStatus(status(1, 1, 0));
    EXPECT_EQ(before->reservations.size(), 2u);
    EXPECT_TRUE(unit->getReservations().empty());
    unit->removeActionListener(&counter);
}

// Only the last entry counts: it starts 1999 ms ahead, which is cut down to 1 second. If addresses
// were compared by case, the entry 500 ms ahead would win and give 0.
TEST(Equip, SecondsUntilAnotherAccountsReservation)
{
    auto unit = makeUnit(1);
    auto s = status(1, 1, 0);
    auto add = [&s](juce::int64 start, const char* email) {
        auto* r = s.add_reservations();
        r->set_start_ms(start);
        r->set_end_ms(start + 1000);
        r->set_email(email);
    };
    const juce::int64 now = 1000000;
    add(now - 5000, "other@example.com");    // started already
    add(now + 1000, "me@example.com");       // the caller's own
    add(now + 500, "Me@Example.COM");        // also the caller's, as the server may spell it
    add(now + 1999, "other@example.com");
    unit->updateStatus(s);
    EXPECT_EQ(unit->secondsUntilOthersReservation("me@example.com", now), 1);
    // Without any reservation the answer is 86400, a full day in seconds, and not 0, which would
    // read as starting now.
    EXPECT_EQ(makeUnit(2)->secondsUntilOthersReservation("me@example.com", now), 86400);
}

TEST(Equip, MenuAndWatchStatus)
{
    using S = ClientAudio::equip_status;
    struct Case
    {
        const char* model;
        bool needsUpdate, enabled, first;
        int status, usage;
        float minutesPerCredit, credits;
        bool noCreditNeeded;
        bool selectable;
        juce::uint32 colour;
        const char* menu;
        const char* watch;
    };
    // Rows combine conditions to fix which one wins: the first has an outdated plugin and a repair
    // state, yet shows "First Device Only". Prices are 60 divided by the minutes per credit, so 6
    // gives 10.00 and 4 gives 15.00, while 0 gives 0.00. With 0.09 credits the unit is selectable
    // only when exempt.
    const Case cases[] = {
        { "RND_SUM", true, true, false, S::OUT_FOR_REPAIR, 0, 0, 1, false, false, 0xffffffff, "First Device Only", "First Device Only" },
        { "RND_SUM", false, true, true, S::AVAILABLE, 0, 6, 1, false, true, 0xffffffff, "10.00 cr/hr", "Available" },
        { "UA_1176", true, true, true, S::RESERVED, 2, 0, 1, false, false, 0xffe56728, "Update Plugin", "Update Plugin" },
        { "UA_1176", false, false, true, S::AVAILABLE, 0, 0, 1, false, false, 0xffffffff, "Unavailable", "Available" },
        { "UA_1176", false, true, true, S::OUT_FOR_REPAIR, 0, 0, 1, false, false, 0xffffffff, "Out For Repair", "Out For Repair" },
        { "UA_1176", false, true, true, S::RESERVED, 2, 0, 1, false, false, 0x9990ee90, "In Rack", "In Rack" },
        { "UA_1176", false, true, true, S::AVAILABLE, 1, 0, 1, false, false, 0xffffffff, "Unavailable", "Unavailable" },
        { "UA_1176", false, true, true, S::AVAILABLE, 7, 0, 1, false, false, 0xffffffff, "Unknown", "(kept)" },
        { "UA_1176", false, true, true, S::RESERVED, 0, 0, 1, false, true, 0xff90ee90, "Reserved", "Reserved" },
        { "UA_1176", false, true, true, S::NO_COST, 0, 0, 1, false, true, 0xff90ee90, "Free", "Free" },
        { "UA_1176", false, true, true, S::AVAILABLE, 0, 0, 0.1f, false, true, 0xffffffff, "0.00 cr/hr", "Available" },
        { "UA_1176", false, true, true, S::AVAILABLE, 0, 4, 0.09f, false, false, 0xffffffff, "15.00 cr/hr", "Unavailable" },
        { "UA_1176", false, true, true, S::AVAILABLE, 0, 4, 0.09f, true, true, 0xffffffff, "15.00 cr/hr", "Available" },
    };
    for (const auto& c : cases)
    {
        ClientAudio::equip_info info;
        info.set_model(c.model);
        info.set_enabled(c.enabled);
        Equip unit(info, c.needsUpdate);
        // The info above sets no id, which protobuf reads as 0, so the message carries 0 as well.
        auto s = status(0, c.status, c.usage);
        s.set_minutes_per_credit(c.minutesPerCredit);
        s.set_credit_exempt(c.noCreditNeeded);
        unit.updateStatus(s);
        const auto menu = unit.getMenuStatus(c.first, c.credits);
        SCOPED_TRACE(c.menu);
        EXPECT_EQ(menu.text, c.menu);
        EXPECT_EQ(menu.selectable, c.selectable);
        EXPECT_EQ(menu.colour, c.colour);
        // The text is filled beforehand to show when getWatchStatus leaves it alone, as it does
        // for the unknown usage 7.
        juce::String text = "(kept)";
        juce::uint32 colour = 0;
        unit.getWatchStatus(text, colour, c.first, c.credits);
        EXPECT_EQ(text, c.watch);
    }
}

// With two meters the valid indices are 0 and 1. Writes to 2 and -1 are dropped, reads outside
// give 0.0, and infinity is refused even at a valid index.
TEST(Equip, MetersAndDisplayTextsIgnoreIndicesOutside)
{
    auto unit = makeUnit(1, false, 2);
    unit->setMeter(1, 0.5);
    unit->setMeter(2, 0.7);
    unit->setMeter(-1, 0.7);
    unit->setMeter(0, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(unit->getMeter(0), 0.0);
    EXPECT_DOUBLE_EQ(unit->getMeter(1), 0.5);
    EXPECT_DOUBLE_EQ(unit->getMeter(2), 0.0);

    const juce::String d = "Default Display Menu    ";
    EXPECT_EQ(unit->getDisplayTexts(), juce::StringArray(d, d, d));
    // There are three texts, so 2 is the last valid index and 3 must change nothing.
    unit->setDisplayText(3, "past the end");
    unit->setDisplayText(2, "Hall");
    EXPECT_EQ(unit->getDisplayTexts(), juce::StringArray(d, d, "Hall"));

    // A server that announces an absurd meter count gets a bounded vector.
    auto huge = makeUnit(2, false, 2000000000);
    EXPECT_LE(huge->getNumMeters(), 4096);
    auto negative = makeUnit(3, false, -4);
    EXPECT_EQ(negative->getNumMeters(), 0);
    EXPECT_DOUBLE_EQ(negative->getMeter(0), 0.0);
}

// The Chain constructor sets the start and end marks on the units in the map, so each case takes a
// map of its own to begin without marks.
TEST(Chain, PositionsAndMarks)
{
    EquipMap map;
    for (int id : { 1, 2, 3 })
        map[id] = makeUnit(id);

    std::initializer_list<std::pair<int, int>> twelve = { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 1, 1 }, { 2, 2 }, { 3, 3 },
                                                          { 1, 1 }, { 2, 2 }, { 3, 3 }, { 1, 1 }, { 2, 2 }, { 3, 3 } };
    Chain longChain(chain(twelve), map);
    EXPECT_EQ(longChain.getPositions().size(), 9u);
    EXPECT_TRUE(map[1]->chainStart.load());
    EXPECT_TRUE(map[3]->chainEnd.load()); // the ninth row's left device

    EquipMap fresh;
    for (int id : { 1, 2 })
        fresh[id] = makeUnit(id);
    // Unit 1 stands first and last and gets both marks. The unknown 200 on the right does not
    // prevent that.
    Chain same(chain({ { 1, 200 }, { 2, 2 }, { 1, 200 } }), fresh);
    EXPECT_TRUE(fresh[1]->chainStart.load());
    EXPECT_TRUE(fresh[1]->chainEnd.load());
    EXPECT_FALSE(fresh[2]->chainStart.load() || fresh[2]->chainEnd.load());

    EquipMap untouched { { 1, makeUnit(1) } };
    Chain none(chain({}), untouched);
    // No left id is in the map, and unit 1 on the right side alone earns no mark.
    Chain unknown(chain({ { 200, 1 }, { -3, 1 }, { 77, 1 } }), untouched);
    EXPECT_FALSE(untouched[1]->chainStart.load() || untouched[1]->chainEnd.load());
}

// Time bank and preview are maxima over the left devices, taken separately: 90 comes from unit 2
// and 100 from unit 1. Unit 3 adds nothing to them but receives both, while its USED_BY_OTHER
// spreads to the whole chain.
TEST(Chain, HarmoniseStatus)
{
    using S = ClientAudio::equip_status;
    EquipMap map;
    for (int id : { 1, 2, 3, 4 })
        map[id] = makeUnit(id);
    map[1]->updateStatus(status(1, 1, S::NOT_USED, 30, 100));
    map[2]->updateStatus(status(2, 1, S::NOT_USED, 90, 50));
    map[3]->updateStatus(status(3, 1, S::USED_BY_OTHER, 500, 900)); // right side only: not in the maxima
    map[4]->updateStatus(status(4, 1, S::NOT_USED, 7, 7));          // not in the chain

    Chain c(chain({ { 1, 3 }, { 2, 200 } }), map);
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
