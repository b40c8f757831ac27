// Routing slots, their saved form, companion names as path components, and the two
// lock-free buffers (arrival ring and send FIFO) on their own.
#include "AudioSourceMgr.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
// Builds the slot a manager is expected to hold for DAW input idx; the fields for companions stay
// at their defaults.
RouteSlot daw(int idx)
{
    RouteSlot s;
    s.type = RouteSlot::dawInput;
    s.dawIdx = idx;
    return s;
}

RouteSlot tw(const juce::String& name, int chan)
{
    RouteSlot s;
    s.type = RouteSlot::twSource;
    s.twName = name;
    s.twChanIdx = chan;
    return s;
}

// Builds one saved slot, leaving out what the caller leaves empty: a void serverChan or an empty
// type adds no property at all. That lets the restore tests below tell a missing attribute from
// one with a bad value.
juce::ValueTree slotTree(const juce::var& serverChan, const juce::String& type)
{
    juce::ValueTree t("slot");
    if (! serverChan.isVoid())
        t.setProperty("serverChan", serverChan, nullptr);
    if (type.isNotEmpty())
        t.setProperty("type", type, nullptr);
    return t;
}
} // namespace

// The constructor alone sets these two routes, with no call to setDefaultRouting. Tests below rely
// on that: a manager that must start empty has to call setDefaultRouting(0) first.
TEST(Routing, NewManagerRoutesFirstTwoDawInputs)
{
    AudioSourceMgr mgr(0);
    const auto routes = mgr.getRoutes();
    EXPECT_EQ(routes[0], daw(0));
    EXPECT_EQ(routes[1], daw(1));
    for (int i = 2; i < AudioSourceMgr::numSlots; ++i)
        EXPECT_EQ(routes[(size_t) i], RouteSlot {}) << i;
    EXPECT_FALSE(mgr.hasCompanionRoute());
}

TEST(Routing, DefaultRoutingCounts)
{
    struct Case { int n; int routed; };
    for (const auto c : { Case { 0, 0 }, Case { -3, 0 }, Case { 1, 1 }, Case { 16, 16 }, Case { 20, 16 } })
    {
        AudioSourceMgr mgr(0);
        // A companion route placed beforehand shows that default routing replaces the whole table
        // instead of filling gaps. With n = 1 slot 9 must end up empty, with n = 16 it must hold
        // DAW input 9.
        mgr.setRoute(9, tw("Bass", 0));
        // Counts outside 0..16 are clamped: -3 routes nothing, and 20 routes the 16 slots there
        // are.
        mgr.setDefaultRouting(c.n);
        const auto routes = mgr.getRoutes();
        for (int i = 0; i < AudioSourceMgr::numSlots; ++i)
            EXPECT_EQ(routes[(size_t) i], i < c.routed ? daw(i) : RouteSlot {}) << "n=" << c.n << " slot " << i;
    }
}

TEST(Routing, OutOfRangeIndexesAndLowestSlotWins)
{
    AudioSourceMgr mgr(0);
    // Indexes just outside 0..15 are ignored on writing and give a default slot on reading. The
    // findSlot call afterwards confirms that neither write landed in a neighbouring slot.
    mgr.setRoute(-1, tw("X", 0));
    mgr.setRoute(16, tw("X", 0));
    EXPECT_EQ(mgr.getRoute(-1), RouteSlot {});
    EXPECT_EQ(mgr.getRoute(16), RouteSlot {});
    EXPECT_EQ(mgr.findSlot("X", 0), -1);

    // Slot 7 is filled before slot 4, so finding 4 shows that the lowest index wins and not the
    // route set first. The lower-case name in slot 2 must not match "Bass": if case were ignored,
    // the first lookup would give 2.
    mgr.setRoute(7, tw("Bass", 1));
    mgr.setRoute(4, tw("Bass", 1));
    mgr.setRoute(2, tw("bass", 1));
    EXPECT_EQ(mgr.findSlot("Bass", 1), 4);
    EXPECT_EQ(mgr.findSlot("Bass", 0), -1);
    EXPECT_EQ(mgr.findSlot("bass", 1), 2);
    EXPECT_TRUE(mgr.hasCompanionRoute());
}

TEST(Routing, SavedStateRoundTripThroughXml)
{
    AudioSourceMgr mgr(0);
    mgr.setRoute(5, tw("Bass", 1));
    mgr.setRoute(15, tw("Keys (2)", 0));

    // The processor stores the tree as XML; go through that form.
    const auto xml = mgr.getRoutingState().createXml();
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "twRouting");
    // Four children: slots 0 and 1 from the constructor, then 5 and 15. Slots without a route
    // leave no element and the rest are in ascending order, which is why child 2 is slot 5.
    ASSERT_EQ(xml->getNumChildElements(), 4);
    auto* five = xml->getChildElement(2);
    EXPECT_EQ(five->getStringAttribute("serverChan"), "5");
    EXPECT_EQ(five->getStringAttribute("type"), "TW_SOURCE");
    EXPECT_EQ(five->getStringAttribute("twName"), "Bass");
    EXPECT_EQ(five->getStringAttribute("twChanIdx"), "1");

    AudioSourceMgr restored(0);
    // Clears the constructor's own routes, so the DAW inputs found after the restore must have
    // come from the saved tree.
    restored.setDefaultRouting(0);
    // The second argument is the number of DAW inputs available; saved indexes from that number up
    // are dropped. With 2, the saved inputs 0 and 1 both pass.
    restored.setRoutingState(juce::ValueTree::fromXml(*xml), 2);
    EXPECT_EQ(restored.getRoutes(), mgr.getRoutes());

    // The standalone program routes no DAW inputs from a saved state.
    AudioSourceMgr standalone(0);
    // With a limit of 0 both DAW slots are dropped while the companion slots stay. The routes the
    // constructor put in slots 0 and 1 must go as well: a restore replaces the table and does not
    // merge into it.
    standalone.setRoutingState(juce::ValueTree::fromXml(*xml), 0);
    auto expected = mgr.getRoutes();
    expected[0] = expected[1] = RouteSlot {};
    EXPECT_EQ(standalone.getRoutes(), expected);

    AudioSourceMgr empty(0);
    empty.setDefaultRouting(0);
    EXPECT_EQ(empty.getRoutingState().getNumChildren(), 0);
}

TEST(Routing, RestoreSkipsMalformedEntriesOneByOne)
{
    juce::ValueTree tree("twRouting");
    auto add = [&tree](juce::ValueTree t) { tree.appendChild(t, nullptr); };

    // Each malformed entry aims at a slot of its own where it can, so a wrongly accepted one shows
    // up in the comparison below under its own index.
    add(slotTree(16, "DAW_INPUT").setProperty("dawIdx", 0, nullptr));          // channel out of range
    add(slotTree(-1, "DAW_INPUT").setProperty("dawIdx", 0, nullptr));
    add(slotTree({}, "DAW_INPUT").setProperty("dawIdx", 0, nullptr));          // no channel
    add(slotTree(3, "DAW_INPUT").setProperty("dawIdx", 2, nullptr));           // not below m = 2
    add(slotTree(4, "DAW_INPUT"));                                             // no index
    add(slotTree(6, "TW_SOURCE").setProperty("twChanIdx", 0, nullptr));        // no name
    add(slotTree(7, "TW_SOURCE").setProperty("twName", "Bass", nullptr));      // no channel
    add(slotTree(8, "MIDI").setProperty("dawIdx", 0, nullptr));                // unknown type
    // Complete apart from the tag: only elements named "slot" count.
    add(juce::ValueTree("other").setProperty("serverChan", 9, nullptr).setProperty("type", "DAW_INPUT", nullptr)
            .setProperty("dawIdx", 0, nullptr));
    // Kept; the later entry for channel 10 wins.
    add(slotTree(2, "DAW_INPUT").setProperty("dawIdx", 1, nullptr));
    add(slotTree(10, "TW_SOURCE").setProperty("twName", "Old", nullptr).setProperty("twChanIdx", 0, nullptr));
    add(slotTree(10, "TW_SOURCE").setProperty("twName", "Bass", nullptr).setProperty("twChanIdx", 1, nullptr));

    AudioSourceMgr mgr(0);
    // The manager still has its default routes in slots 0 and 1 here. The expected table has both
    // empty, so the restore must clear old routes even when much of the tree is rejected.
    mgr.setRoutingState(tree, 2);

    AudioSourceMgr::Routes expected;
    expected[2] = daw(1);
    expected[10] = tw("Bass", 1);
    EXPECT_EQ(mgr.getRoutes(), expected);
}

TEST(Routing, ALaneMixTravelsWithItsSlotAndOddValuesSettleOnTheFirstLoad)
{
    // Mix attributes of a saved slot as text: what the restore makes of them, then the
    // attributes a save writes (and a second load and save keep).
    struct Case
    {
        const char* mute;
        const char* solo;
        const char* gainDb;
        RouteMix read;
        const char* savedAgain;
    };
    // Text that is no number gives 0 dB, as does nan, and gains are clamped to -20..20. Zero gain
    // and switches that are off are not written, so "-0" leaves no attribute. The last row shows
    // 0.1 held as a float and written as a double: the text grows to 0.1000000014901161, which
    // reads back as the same float.
    const Case cases[] = {
        { "1", nullptr, "-3.5", { true, false, -3.5f }, " mute=\"1\" gainDb=\"-3.5\"" },
        { "yes", "true", nullptr, { true, true, 0.0f }, " mute=\"1\" solo=\"1\"" },
        { "0", "no", "abc", {}, "" },
        { nullptr, nullptr, "1e9", { false, false, 20.0f }, " gainDb=\"20.0\"" },
        { nullptr, nullptr, "-25", { false, false, -20.0f }, " gainDb=\"-20.0\"" },
        { nullptr, nullptr, "nan", {}, "" },
        { nullptr, nullptr, "-0", {}, "" },
        { nullptr, nullptr, "0.1", { false, false, 0.1f }, " gainDb=\"0.1000000014901161\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gainDb != nullptr ? c.gainDb : c.mute);
        juce::ValueTree tree("twRouting");
        auto slot = slotTree(3, "TW_SOURCE").setProperty("twName", "Bass", nullptr).setProperty("twChanIdx", 0, nullptr);
        if (c.mute != nullptr)
            slot.setProperty("mute", c.mute, nullptr);
        if (c.solo != nullptr)
            slot.setProperty("solo", c.solo, nullptr);
        if (c.gainDb != nullptr)
            slot.setProperty("gainDb", c.gainDb, nullptr);
        tree.appendChild(slot, nullptr);
        // A mix given with a slot that is dropped stays with no lane.
        tree.appendChild(slotTree(16, "DAW_INPUT").setProperty("dawIdx", 0, nullptr).setProperty("mute", "1", nullptr),
                         nullptr);

        AudioSourceMgr mgr(0);
        // Going through XML turns the numeric properties into text too, so the restore has to
        // parse them just as it would from a stored session.
        mgr.setRoutingState(juce::ValueTree::fromXml(*tree.createXml()), 2);
        AudioSourceMgr::RouteMixes expected {};
        // All other lanes must stay plain, including any that the muted entry for channel 16 could
        // have spilled into.
        expected[3] = c.read;
        EXPECT_EQ(expected, mgr.getRouteMixes());

        // One line without a header, so the result can be compared with a literal; attribute order
        // therefore matters too.
        const auto text = [](const AudioSourceMgr& m) {
            return m.getRoutingState().createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
        };
        const auto savedText = text(mgr);
        EXPECT_EQ("<twRouting><slot serverChan=\"3\" type=\"TW_SOURCE\" twName=\"Bass\" twChanIdx=\"0\""
                      + juce::String(c.savedAgain) + "/></twRouting>",
                  savedText);
        // Loading the saved text and saving it again must give the same text. Otherwise a session
        // would keep changing with each load and save.
        AudioSourceMgr again(0);
        again.setRoutingState(juce::ValueTree::fromXml(*juce::parseXML(savedText)), 2);
        EXPECT_EQ(savedText, text(again));
    }

    // Only routed slots carry a mix; a restore without mix attributes gives plain mixes.
    AudioSourceMgr mgr(0);
    AudioSourceMgr::RouteMixes mixes {};
    // Slot 0 is routed, so its solo is saved. Slot 9 has no route in a new manager, so its mute
    // and gain must not appear in the tree. Slot 1 is routed with a plain mix and gets no mix
    // attributes.
    mixes[0] = { false, true, 0.0f };
    mixes[9] = { true, false, -6.0f };
    mgr.setRouteMixes(mixes);
    EXPECT_EQ(juce::String("<twRouting><slot serverChan=\"0\" type=\"DAW_INPUT\" dawIdx=\"0\" solo=\"1\"/><slot "
                           "serverChan=\"1\" type=\"DAW_INPUT\" dawIdx=\"1\"/></twRouting>"),
              mgr.getRoutingState().createXml()->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    juce::ValueTree old("twRouting");
    old.appendChild(slotTree(0, "DAW_INPUT").setProperty("dawIdx", 0, nullptr), nullptr);
    // The solo set on slot 0 above must not survive this restore, although slot 0 is routed again:
    // missing attributes mean plain values, not "keep what was there".
    mgr.setRoutingState(old, 2);
    EXPECT_EQ(AudioSourceMgr::RouteMixes {}, mgr.getRouteMixes());
}

TEST(Routing, NamesBecomeOnePathComponent)
{
    struct Case { const char* name; const char* expected; };
    // A pair of dots becomes one underscore, and so does each separator or control character.
    // "../../etc/passwd" thus starts with four: two for the pairs, two for the slashes after them.
    // A name that is blank or a single dot falls back to "Source", so the result is never empty.
    const Case cases[] = {
        { "Bass", "Bass" },
        { "Bass (2)", "Bass (2)" },
        { "../../etc/passwd", "____etc_passwd" },
        { "a/b\\c", "a_b_c" },
        { "..", "_" },
        { "x\ny\tz", "x_y_z" },
        { "", "Source" },
        { "   ", "Source" },
        { ".", "Source" },
    };
    for (const auto& c : cases)
    {
        const auto out = AudioSourceMgr::pathComponentFor(juce::String::fromUTF8(c.name));
        EXPECT_EQ(out, juce::String(c.expected)) << c.name;
        EXPECT_FALSE(out.containsAnyOf("/\\"));
        EXPECT_FALSE(out.contains(".."));
    }
}

TEST(ArrivalRing, WrapsByPositionAndLaterLapsReplaceEntries)
{
    AudioSourceMgr::ArrivalRing ring;
    std::vector<float> in(8);
    std::iota(in.begin(), in.end(), 1.0f);
    // Four samples go to the last entries, positions 16380..16383, and four wrap to the start.
    ring.write(16380, in.data(), 8);
    EXPECT_EQ(ring.newestEnd(), 16388);

    std::vector<float> out(8, -1.0f);
    EXPECT_EQ(ring.read(16380, out.data(), 8), 8);
    EXPECT_EQ(out, in);

    // Positions 16384..16387 live in entries 0..3: writing positions 0..3 replaces them,
    // and reading the old positions then gives silence rather than the new lap's samples.
    const float again[4] = { 9, 9, 9, 9 };
    ring.write(0, again, 4);
    // The count covers just the samples found. The buffer still holds 1..8 from the read before,
    // so the zeros expected next must be written by read itself.
    EXPECT_EQ(ring.read(16380, out.data(), 8), 4);
    EXPECT_EQ(out, (std::vector<float> { 1, 2, 3, 4, 0, 0, 0, 0 }));
    EXPECT_EQ(ring.read(0, out.data(), 4), 4);
    EXPECT_EQ(out[0], 9.0f);

    // Negative positions map the same way; never-written positions read as 0.
    const float neg[2] = { 5, 6 };
    ring.write(-2, neg, 2);
    // Positions -4 and -3 share entries with 16380 and 16381, which still hold 1 and 2. They must
    // read as 0 all the same, because those samples belong to another lap.
    EXPECT_EQ(ring.read(-4, out.data(), 4), 2);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 5.0f);
    EXPECT_EQ(out[3], 6.0f);

    // Position 0 held a 9 until now, so finding nothing there shows that clear drops the entries
    // along with the newest end.
    ring.clear();
    EXPECT_EQ(ring.newestEnd(), AudioSourceMgr::ArrivalRing::noPosition);
    EXPECT_EQ(ring.read(0, out.data(), 4), 0);
}

TEST(ArrivalRing, OversizedBatchKeepsItsTail)
{
    AudioSourceMgr::ArrivalRing ring;
    std::vector<float> in(AudioSourceMgr::ArrivalRing::size + 100);
    std::iota(in.begin(), in.end(), 0.0f);
    ring.write(1000, in.data(), (int) in.size());

    std::vector<float> out(100);
    EXPECT_EQ(ring.read(1000, out.data(), 100), 0);           // overwritten by the batch's own tail
    // The batch is 100 samples longer than the ring, so its first and last 100 positions compete
    // for the same entries. The last ones must win, as if the batch had been written sample by
    // sample.
    EXPECT_EQ(ring.read(1000 + (int64_t) in.size() - 100, out.data(), 100), 100);
    EXPECT_EQ(out.back(), in.back());
}

TEST(SendFifo, WrapsKeepsOneEntryFreeAndDiscards)
{
    using Fifo = AudioSourceMgr::SampleFifo;
    Fifo fifo;
    std::vector<float> block(Fifo::capacity);
    std::iota(block.begin(), block.end(), 0.0f);

    // A write that does not fit is cut short and returns how much was taken. One entry stays free
    // so that a full buffer can be told from an empty one.
    EXPECT_EQ(fifo.write(block.data(), Fifo::capacity), Fifo::capacity - 1);
    EXPECT_EQ(fifo.write(block.data(), 1), 0);

    const float* p1;
    const float* p2;
    int n1, n2;
    fifo.getReadable(p1, n1, p2, n2);
    EXPECT_EQ(n1 + n2, Fifo::capacity - 1);
    // Frees 30000 entries at the front, making room for the 5000 written next.
    fifo.finishedRead(30000);

    // The next write runs around the end: two pieces, in order.
    EXPECT_EQ(fifo.write(block.data(), 5000), 5000);
    fifo.getReadable(p1, n1, p2, n2);
    ASSERT_EQ(n1 + n2, Fifo::capacity - 1 - 30000 + 5000);
    std::vector<float> got(p1, p1 + n1);
    got.insert(got.end(), p2, p2 + n2);
    // The index is the number of old samples still unread, so this is the first of the new block,
    // which starts again from 0.
    EXPECT_EQ(got[(size_t) (Fifo::capacity - 1 - 30000)], 0.0f);
    EXPECT_EQ(got.back(), 4999.0f);

    // After discarding, the buffer must be empty by both ways of asking and must accept new
    // samples again.
    fifo.discardAll();
    EXPECT_EQ(fifo.getNumReady(), 0);
    fifo.getReadable(p1, n1, p2, n2);
    EXPECT_EQ(n1 + n2, 0);
    EXPECT_EQ(fifo.write(block.data(), 3), 3);
    EXPECT_EQ(fifo.getNumReady(), 3);
}
