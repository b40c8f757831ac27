// The 42 metered panels against what their units need: one table of every class (its
// parameter count and gaps, which meters are seeded, its left/right link pairs and its
// dual-mono lists), each class built from its exact list and from one entry fewer,
// its widgets on its background, the units' own meter mappings read through the built
// panels, and the two classes with behaviour of their own.
#include "FreqRadio.h"
#include "LTL_SB.h"
#include "PanelFactory.h"
#include "PanelTables.h"
#include "RND_5254.h"
#include "RND_MBC.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using racktest::RecordingSession;

namespace
{
struct Expected
{
    const char* type;
    int controls;               // entries of the unit's parameter list
    std::vector<int> gaps;      // entries without a widget
    std::vector<int> seeded;    // meters that show the reading as soon as the panel exists
    std::vector<int> unseeded;  // meters that wait for the first update
    const char* sliderPairs;    // "left-right ..." in the order they are linked
    const char* buttonPairs;
    const char* linkSliders;    // the dual-mono lists, in order
    const char* linkButtons;
};

const std::vector<Expected>& expectations()
{
    static const std::vector<Expected> all = {
        { "UA_1176", 12, {}, { 0 }, {}, "", "", "0 1 2 3", "4 5 6 7 8 9 10 11" },
        { "BB_HG2", 11, {}, { 0, 1 }, {}, "", "", "", "" },
        { "EL_DIST", 9, {}, { 0, 1, 2 }, {}, "", "", "0 1 2 3 5 7 8", "4 6" },
        { "MA_VAMU", 15, { 8 }, { 0, 1 }, {}, "2-11 3-12 4-9 5-10", "0-14 1-13", "", "" },
        { "BM_PEQ", 20, {}, { 0, 1, 2, 3 }, {}, "0-10 2-12 3-13 5-15 6-16 8-18 1-11 4-14 7-17", "9-19", "", "" },
        { "SSL_GCOMP", 9, {}, { 0 }, {}, "", "", "", "" },
        { "SM_C2", 6, {}, { 0, 1 }, {}, "", "", "", "" },
        { "LG_AR1", 5, {}, {}, { 0 }, "", "", "", "" },
        { "DBX_165A", 7, {}, {}, { 0 }, "", "", "", "" },
        { "UA_LA2A", 5, {}, { 0 }, {}, "", "", "1 2 3", "0 4" },
        { "LTL_SB", 13, {}, { 0, 1 }, {}, "", "", "", "" },
        { "SSL_FUSION", 20, {}, { 0, 1 }, { 2, 3 }, "", "", "", "" },
        { "NEVE_33609N", 24, { 23 }, { 0, 1 }, {}, "0-1 2-3 8-9 10-11 12-13 14-15", "4-5 6-7 16-17 18-19 20-21", "", "" },
        { "HD_BG2", 8, {}, { 0 }, {}, "", "", "0 3 6", "1 2 4 5 7" },
        { "CH_KOMP", 12, {}, { 0, 1 }, {}, "", "", "", "" },
        { "DA_FET3", 15, {}, { 0, 1 }, {}, "0-9 1-10 2-11 3-12 4-13 5-14 6-8", "", "", "" },
        { "DA_COMP2", 12, {}, { 0, 1 }, {}, "0-7 1-8", "2-9 3-10 4-11", "", "" },
        { "ALT_RS124", 3, {}, {}, { 0 }, "", "", "0 1 2", "" },
        { "CHAND_LTD2", 6, {}, { 0 }, {}, "", "", "2 3 4 5", "0 1" },
        { "PYE_LIM", 9, {}, { 0, 1 }, {}, "0-5 1-6 2-7 3-8", "", "", "" },
        { "TT_CL1B", 7, {}, { 0 }, {}, "", "", "", "" },
        { "STR_1660", 12, {}, { 0, 1 }, {}, "0-9 1-10 2-11 3-6 4-7 5-8", "", "", "" },
        { "SPL_VIT", 15, {}, { 0, 1 }, {}, "", "", "", "" },
        { "MA_VAMSTR", 16, {}, { 0, 1 }, {}, "2-12 3-13 4-10 5-11", "0-15 1-14 6-9", "", "" },
        { "ETEC_DK", 8, {}, { 0, 1 }, {}, "0-3 1-4 2-5", "", "", "" },
        { "GT_GLORY", 11, {}, { 0 }, {}, "", "", "", "" },
        { "OVER_3706", 8, {}, { 0, 1 }, {}, "", "", "", "" },
        { "RND_MBC", 15, {}, {}, { 0, 1, 2, 3 }, "1-11 2-12 3-13 4-14", "0-10", "", "" },
        { "GYRAF_G24", 16, {}, {}, { 0 }, "0-1 2-3 4-5 6-7 8-9 10-11", "", "", "" },
        { "TC_CV", 16, {}, { 0, 1 }, {}, "0-15 1-13 3-12 2-14 4-10 7-8", "5-11 6-9", "", "" },
        { "MA_VAMU_V9", 16, {}, { 0, 1 }, {}, "2-12 3-13 4-10 5-11", "0-15 1-14 6-9", "", "" },
        { "AV_VT737SP", 26, {}, {}, { 0 }, "", "", "", "" },
        { "MAS_MLA2", 15, {}, { 0, 1 }, {}, "0-8 1-9 2-10 3-11 4-12", "5-13 6-14", "", "" },
        { "TEG_CREME", 11, {}, {}, { 0 }, "", "", "", "" },
        { "TEG_MAG2", 7, {}, { 0, 1 }, {}, "", "", "", "" },
        { "RND_5254", 20, {}, {}, { 0, 1, 2, 3 }, "0-12 2-14 3-15 5-17 6-18 7-19", "1-13 4-16 9-11", "", "" },
        { "MA_ELOPP", 10, {}, { 0, 1 }, {}, "0-9 2-7", "1-8 3-6", "", "" },
        { "AS_BCOMP", 7, {}, { 0 }, {}, "", "", "", "" },
        { "AS_XL305R", 16, {}, { 2, 3 }, { 0, 1 }, "0-1 2-3 4-5 6-7 8-9 10-11", "12-13", "", "" },
        { "RND_542", 14, {}, {}, { 0, 1, 2, 3 }, "0-6 1-7 3-9 5-11 4-10", "2-8 12-13", "", "" },
        { "ELY_XMAX", 14, {}, {}, { 0, 1, 2, 3, 4, 5 }, "", "", "", "" },
        { "UA_2_1176", 13, {}, { 0, 1 }, {}, "0-7 1-8 2-9 3-10 4-11 5-12", "", "", "" },
    };
    return all;
}

const panelfactory::Creator& creatorOf(const juce::String& type)
{
    for (const auto& t : panelfactory::typeTable())
        if (type == t.typeId)
            return t.create;
    static const panelfactory::Creator none;
    return none;
}

// The list a panel of the type is built with: its first instance's, or, for the two
// units the parameter table has no list for, as many entries of another unit's list.
ControlMgr::ParameterList listFor(RecordingSession& s, const juce::String& type, int entries)
{
    const auto keys = racktest::instancesOf(type);
    const auto& source = s.list(keys.isEmpty() ? juce::String("SSL_FUSION_1") : keys[0]);
    return { source.begin(), source.begin() + juce::jmin((int) source.size(), entries) };
}

juce::String pairsText(const std::vector<juce::String>& ids, const std::map<juce::String, int>& index)
{
    juce::StringArray out;
    for (size_t i = 0; i + 1 < ids.size(); i += 2)
        out.add(juce::String(index.at(ids[i])) + "-" + juce::String(index.at(ids[i + 1])));
    return out.joinIntoString(" ");
}

juce::String idOf(const juce::Component* c)
{
    if (auto* b = dynamic_cast<const BoundControl*>(c))
        return b->getParameterID();
    return {};
}

// A picture laid over a control (a disabled switch's cover): on top, taking no clicks.
bool isCover(const juce::Component& c)
{
    bool self = true, children = true;
    c.getInterceptsMouseClicks(self, children);
    return c.isAlwaysOnTop() && ! self && ! children;
}

bool interactive(const juce::Component& c)
{
    return dynamic_cast<const juce::Button*>(&c) != nullptr || dynamic_cast<const juce::Slider*>(&c) != nullptr
           || dynamic_cast<const FreqRadio*>(&c) != nullptr || dynamic_cast<const juce::ComboBox*>(&c) != nullptr;
}
} // namespace

TEST(MeteredPanels, EveryClassAgainstWhatItsUnitNeeds)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    std::set<juce::String> metered;
    for (const auto& t : builtInPanelTables().tables)
        if (t.file.contains("/metered/"))
            metered.insert(t.type);
    ASSERT_EQ(metered.size(), expectations().size());

    for (const auto& e : expectations())
    {
        SCOPED_TRACE(e.type);
        ASSERT_TRUE(metered.count(e.type) != 0) << "a table in metered/";
        const auto& table = panelTable(e.type);
        const auto& create = creatorOf(e.type);
        ASSERT_NE(create, nullptr);

        // Bound entries: exactly 0..N-1 but the gaps, which have rows without widgets.
        std::set<int> bound, unbound;
        for (const auto* row : table.controls())
            (paneltable::isBoundKind(row->widgetKind) ? bound : unbound).insert(row->index);
        std::set<int> expectedBound;
        for (int k = 0; k < e.controls; ++k)
            if (std::find(e.gaps.begin(), e.gaps.end(), k) == e.gaps.end())
                expectedBound.insert(k);
        EXPECT_EQ(bound, expectedBound);
        EXPECT_EQ(unbound, std::set<int>(e.gaps.begin(), e.gaps.end()));
        for (const auto& key : racktest::instancesOf(e.type))
            EXPECT_EQ((int) s.list(key).size(), e.controls) << key;

        // Exact list: built; one entry fewer: std::out_of_range, nothing left behind
        // (the sanitizer build checks for leaks).
        const int needed = table.requiredParameters();
        const auto list = listFor(s, e.type, needed);
        ASSERT_EQ((int) list.size(), needed);
        const ControlMgr::ParameterList shorter(list.begin(), list.end() - 1);
        EXPECT_THROW(create(s, racktest::makeUnit(e.type, "short"), shorter, {}), std::out_of_range);

        // Every meter shows a reading first; seeded ones show it at once.
        auto unit = racktest::makeUnit(e.type, racktest::shortNameOf(e.type), 7, 8);
        std::map<int, double> readings;
        for (int m : e.seeded)
            readings[m] = racktest::showingReading(*racktest::meterRow(table, m));
        for (int m : e.unseeded)
            readings[m] = racktest::showingReading(*racktest::meterRow(table, m));
        for (const auto& [m, v] : readings)
            unit->setMeter(m, v);
        auto panel = create(s, unit, list, {});
        ASSERT_NE(panel, nullptr);
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
        for (int m : e.seeded)
            EXPECT_GT(racktest::shownBy(*panel, m), 0) << "meter " << m << " is seeded";
        for (int m : e.unseeded)
            EXPECT_EQ(racktest::shownBy(*panel, m), 0) << "meter " << m << " waits for the first update";
        panel->updateMeters();
        for (const auto& [m, v] : readings)
            EXPECT_GT(racktest::shownBy(*panel, m), 0) << "meter " << m << " after an update";

        // Widget k is bound to entry k; stepped widgets have a picture per step.
        std::map<juce::String, int> indexOf;
        for (size_t k = 0; k < list.size(); ++k)
            indexOf[list[k]->paramID] = (int) k;
        std::set<int> seen;
        for (auto* c : panel->getChildren())
        {
            const auto id = idOf(c);
            if (id.isEmpty())
                continue;
            ASSERT_EQ(indexOf.count(id), 1u) << id;
            const int k = indexOf[id];
            seen.insert(k);
            auto* stepped = dynamic_cast<SliderCustom*>(c);
            if (stepped != nullptr && (dynamic_cast<SliderDiscrete*>(c) != nullptr || dynamic_cast<SwitchDiscrete*>(c) != nullptr)
                && racktest::instancesOf(e.type).size() > 0 && ! racktest::fewerFramesOnPurpose(e.type, k))
                EXPECT_EQ(stepped->getNumFrames(), racktest::stepsOf(*list[(size_t) k])) << "k " << k;
        }
        EXPECT_EQ(seen, expectedBound);

        // Link pairs: distinct members of one kind, in the order the unit links them.
        std::vector<juce::String> sliderIds, buttonIds;
        for (const auto& p : panel->getSliderPairs())
        {
            EXPECT_NE(p.first, p.second);
            EXPECT_EQ(typeid(*p.first), typeid(*p.second));
            sliderIds.push_back(idOf(p.first));
            sliderIds.push_back(idOf(p.second));
        }
        for (const auto& p : panel->getButtonPairs())
        {
            EXPECT_NE(p.first, p.second);
            EXPECT_EQ(typeid(*p.first), typeid(*p.second));
            buttonIds.push_back(idOf(p.first));
            buttonIds.push_back(idOf(p.second));
        }
        EXPECT_EQ(pairsText(sliderIds, indexOf), e.sliderPairs);
        EXPECT_EQ(pairsText(buttonIds, indexOf), e.buttonPairs);
        juce::StringArray links;
        for (auto* c : panel->getLinkSliders())
            links.add(juce::String(indexOf.at(idOf(c))));
        EXPECT_EQ(links.joinIntoString(" "), e.linkSliders);
        links.clear();
        for (auto* c : panel->getLinkButtons())
            links.add(juce::String(indexOf.at(idOf(c))));
        EXPECT_EQ(links.joinIntoString(" "), e.linkButtons);

        // Every visible widget on the background; controls overlap nothing.
        const auto face = panel->getLocalBounds();
        std::vector<juce::Component*> shown;
        for (auto* c : panel->getChildren())
            if (c->isVisible() && ! c->getBounds().isEmpty() && ! isCover(*c))
            {
                EXPECT_TRUE(face.contains(c->getBounds())) << racktest::className(*c) << " at " << c->getBounds().toString();
                shown.push_back(c);
            }
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                if ((interactive(*shown[i]) || interactive(*shown[j])) && shown[i]->getBounds().intersects(shown[j]->getBounds()))
                    ADD_FAILURE() << shown[i]->getBounds().toString() << " overlaps " << shown[j]->getBounds().toString();
    }
}

TEST(MeteredPanels, TheUnitsOwnMeterMappings)
{
    RecordingSession s;
    struct Case
    {
        const char* type;
        int meter;
        double reading;
        int shown; // frame, mask, lit LEDs or alpha
    };
    const Case cases[] = {
        // LED ladder read as bit / 20: frame 10 shows twice.
        { "LTL_SB", 0, 0, 0 }, { "LTL_SB", 0, 1, 1 }, { "LTL_SB", 0, 1023, 10 }, { "LTL_SB", 1, 1024, 10 },
        { "LTL_SB", 0, 524288, 19 }, { "LTL_SB", 0, 1048576, 0 }, { "LTL_SB", 0, 6.9, 3 },
        // Sixteen lamps and a lamp read as bit flags.
        { "EL_DIST", 0, 32768, 16 }, { "EL_DIST", 0, 65536, 0 }, { "EL_DIST", 1, 3, 1 }, { "EL_DIST", 2, 2, 0 },
        { "ETEC_DK", 0, 5, 3 }, { "ETEC_DK", 1, 16, 0 }, { "ETEC_DK", 0, 3.9, 2 }, { "ETEC_DK", 0, -1, 4 },
        { "ETEC_DK", 0, -0.5, 0 },
        { "OVER_3706", 0, 128, 8 }, { "OVER_3706", 1, 256, 0 }, { "OVER_3706", 0, 3, 2 },
        { "RND_MBC", 1, 96, 7 }, { "RND_MBC", 3, 256, 0 },
        { "TEG_MAG2", 0, 512, 10 }, { "TEG_MAG2", 0, 768, 10 }, { "TEG_MAG2", 0, 1, 1 }, { "TEG_MAG2", 0, 12, 4 },
        { "TEG_MAG2", 0, 1024, 0 }, { "TEG_MAG2", 0, 3.9, 2 },
        { "AS_XL305R", 2, 128, 8 }, { "AS_XL305R", 3, 200, 8 }, { "AS_XL305R", 2, 3, 2 }, { "AS_XL305R", 2, 256, 0 },
        { "RND_542", 0, 129, 8 }, { "RND_542", 3, 256, 0 },
        // Eight-bit LED meters (bits 3 and 4 both on frame 4) and three-bit lamps.
        { "ELY_XMAX", 0, 8, 4 }, { "ELY_XMAX", 0, 16, 4 }, { "ELY_XMAX", 3, 255, 7 }, { "ELY_XMAX", 1, 256, 0 },
        { "ELY_XMAX", 4, 1, 1 }, { "ELY_XMAX", 4, 2, 1 }, { "ELY_XMAX", 5, 4, 2 }, { "ELY_XMAX", 5, 7, 2 },
        { "ELY_XMAX", 4, 8, 0 },
        // Needles and lamps read as they are.
        { "RND_5254", 1, 0.49, 0 }, { "RND_5254", 3, 0.5, 1 }, { "SPL_VIT", 0, 0.5, 90 }, { "TT_CL1B", 0, 0.5, 45 },
        { "UA_LA2A", 0, 1.0, 179 }, { "HD_BG2", 0, 2.0, 159 }, { "NEVE_33609N", 1, 0.5, 60 },
        // Drawn bars, LED rows and lamps.
        { "BB_HG2", 0, 1, 1 }, { "BB_HG2", 1, 5.7, 5 }, { "SSL_FUSION", 0, 32767, 32767 },
        { "SSL_FUSION", 2, 1.01, 255 }, { "SSL_FUSION", 3, 0.5, 127 }, { "RND_MBC", 0, 5, 5 }, { "RND_MBC", 2, 3.9, 3 },
        { "RND_MBC", 0, 4194304, 0 }, { "AS_XL305R", 0, 0.4, 102 }, { "AS_XL305R", 1, 1.0, 255 }, { "AS_XL305R", 0, 0, 102 },
    };
    for (const auto& c : cases)
    {
        const auto unit = racktest::makeUnit(c.type, racktest::shortNameOf(c.type), 7, 8);
        auto panel = creatorOf(c.type)(s, unit, s.list(racktest::shortNameOf(c.type)), {});
        unit->setMeter(c.meter, c.reading);
        panel->updateMeters();
        EXPECT_EQ(racktest::shownBy(*panel, c.meter), c.shown) << c.type << " meter " << c.meter << " reading " << c.reading;
    }
}

TEST(MeteredPanels, MojoLampsOfLTL_SB)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());
    auto& list = s.list("LTL_SB_1");
    auto set = [&](int k, float v) { list.at((size_t) k)->setValueNotifyingHost(list.at((size_t) k)->convertTo0to1(v)); };
    set(0, 2.0f); // Mojo Type
    set(1, 0.0f); // Mojo In/Out
    set(7, 1.0f); // Tone
    LTL_SB panel(s, racktest::makeUnit("LTL_SB", "LTL_SB_1"), list);
    auto lamps = [&] {
        juce::String out;
        for (const char* id : { "mojo1", "mojo2", "mojo3" })
            out << panel.engine.find<Indicator>(id)->getFrame();
        return out;
    };
    EXPECT_EQ(lamps(), "000") << "Mojo out: dark";
    EXPECT_EQ(panel.engine.find<Indicator>("tone")->getFrame(), 1) << "made while Tone is on";
    set(0, 3.0f);
    EXPECT_EQ(lamps(), "000") << "turning the type with Mojo out changes nothing";
    set(0, 2.0f);
    panel.engine.control<juce::Button>(1)->setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(lamps(), "101");
    for (auto [type, expected] : { std::pair<float, const char*> { 0.0f, "100" }, { 1.0f, "001" }, { 3.0f, "111" } })
    {
        set(0, type); // from the host, as automation does
        pwtest::runLoopUntil([&] { return lamps() == expected; }, 1000);
        EXPECT_EQ(lamps(), expected) << type;
    }
    set(1, 0.0f);
    pwtest::runLoopUntil([&] { return lamps() == "000"; }, 1000);
    EXPECT_EQ(lamps(), "000");
    set(7, 0.0f);
    EXPECT_EQ(panel.engine.find<Indicator>("tone")->getFrame(), 0);
    panel.updateMeters(); // the lamps read no meter values
    EXPECT_EQ(lamps(), "000");
}

TEST(MeteredPanels, OwnPartsOfRND_5254_RND_MBC_And_ThePageButtons)
{
    RecordingSession s;
    ASSERT_TRUE(racktest::makeStandinArt());

    // RND_5254's lamp buttons: dark, disabled, "Inactive"; the Link switch explains itself.
    RND_5254 rnd(s, racktest::makeUnit("RND_5254", "RND_5254_1"), s.list("RND_5254_1"));
    rnd.setSize(rnd.getNaturalWidth(), rnd.getNaturalHeight());
    for (auto* lamp : { &rnd.lampLeft, &rnd.lampRight })
    {
        EXPECT_FALSE(lamp->isEnabled());
        EXPECT_EQ(lamp->getTooltip(), "Inactive");
        EXPECT_EQ(lamp->getWidth(), 25);
        EXPECT_FALSE(lamp->getToggleState());
        EXPECT_TRUE(lamp->getNormalImage().isValid());
    }
    EXPECT_TRUE(rnd.engine.control<SwitchCustom>(10)->getTooltip().startsWith("This button links the compression threshold"));

    // RND_MBC's Silk switch works only while Transformer is on; the off picture covers it.
    auto& mbcList = s.list("RND_MBC_1");
    mbcList.at(6)->setValueNotifyingHost(0.0f);
    RND_MBC mbc(s, racktest::makeUnit("RND_MBC", "RND_MBC_1"), mbcList);
    mbc.setSize(mbc.getNaturalWidth(), mbc.getNaturalHeight());
    auto* silk = mbc.engine.control<SwitchDiscrete>(8);
    EXPECT_EQ(silk->getPosition(), juce::Point<int>(492, 75));
    auto cover = [&]() -> juce::Component* {
        for (auto* c : mbc.getChildren())
            if (c->isVisible() && c->getBounds() == silk->getBounds() && isCover(*c))
                return c;
        return nullptr;
    };
    EXPECT_FALSE(silk->isEnabled());
    EXPECT_NE(cover(), nullptr);
    mbcList.at(6)->setValueNotifyingHost(1.0f);
    pwtest::runLoopUntil([&] { return silk->isEnabled(); }, 1000);
    EXPECT_TRUE(silk->isEnabled());
    EXPECT_EQ(cover(), nullptr);

    // "?" opens the service's page of the unit, "Buy" the maker's site.
    juce::StringArray opened;
    PanelEngine::setLinkOpener([&](const juce::String& url) { opened.add(url); return true; });
    s.settings["unitPageUrl"] = "https://www.example.com/equipment/";
    s.settings["lgAr1MakerUrl"] = "https://maker.example.com/";
    auto vamu = creatorOf("MA_VAMU")(s, racktest::makeUnit("MA_VAMU", "MA_VAMU_1"), s.list("MA_VAMU_1"), {});
    const auto lgList = listFor(s, "LG_AR1", 5); // kept while the panel lives, as the unit's list is
    auto lg = creatorOf("LG_AR1")(s, racktest::makeUnit("LG_AR1", "LG_AR1_1"), lgList, {});
    for (auto* panel : { vamu.get(), lg.get() })
        for (auto* c : panel->getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*>(c); b != nullptr && dynamic_cast<TextButtonCustom*>(c) == nullptr)
                b->triggerClick();
    pwtest::runLoopUntil([&] { return opened.size() == 2; }, 1000);
    EXPECT_EQ(opened, juce::StringArray({ "https://www.example.com/equipment/MA_VAMU", "https://maker.example.com/" }));
    PanelEngine::setLinkOpener(nullptr);
}
