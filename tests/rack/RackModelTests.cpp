// The rack logic without a window: the commands as a table in rack notation, the output
// stage's gains on an append, the settings a lost link keeps for the server's rack, the
// saved racks (save, switch, restore) with a unit the server no longer offers, the menus'
// ids, the chain presets and the menu row statuses.
//
// Rack notation: positions in order, a unit by its name, a pair as "L|R", "out" for the
// output position: "[A,c1,c2,B,out]".
#include "RackModel.h"
#include "TestEnv.h"

#include "ClientAudioIntf.pb.h"

#include <gtest/gtest.h>

namespace
{
// The session's side: units, chains, the received configuration and the log.
class FakeHost : public RackHost
{
public:
    // Registers one unit under its id and its name. The defaults give a stereo compressor; a test
    // passes 1 as the channel count for a mono unit. The unit is returned so that a test can
    // change its state afterwards, as the menu row status test does with status and usage.
    std::shared_ptr<Equip> add(const juce::String& name, int id, const juce::String& category = "compressor",
                               int channels = 2)
    {
        ClientAudio::equip_info info;
        info.set_model("UA_1176");
        info.set_short_name("UA_1176_1");
        // The long name carries a " (#1)" suffix that the short test name lacks. The list is
        // sorted by this long name, while the insert menu test expects the bare "Left" as a label.
        info.set_long_name((name + " (#1)").toStdString());
        info.set_category(category.toStdString());
        info.set_equip_id(id);
        info.set_num_channels(channels);
        info.set_channel_layout(channels == 1 ? 1 : 2);
        info.set_enabled(true);
        auto unit = std::make_shared<Equip>(info, false);
        units[id] = unit;
        // The name tables are kept apart from the unit map on purpose: a test that erases a unit
        // to play a server withdrawing it can still print the rack, because notation() looks up
        // names here and not in the units.
        names[id] = name;
        ids[name] = id;
        return unit;
    }
    // Builds a chain from left/right id pairs, one per row; equal ids mean one unit on both sides.
    // A row may name an id with no unit behind it, which is how the "Broken" chain is made.
    void addChain(int chainId, const juce::String& name, std::vector<std::pair<int, int>> rows)
    {
        ClientAudio::chain_info info;
        info.set_chain_id(chainId);
        info.set_name(name.toStdString());
        for (auto [l, r] : rows)
        {
            auto* row = info.add_rows();
            row->set_left(l);
            row->set_right(r);
        }
        chains[chainId] = std::make_shared<Chain>(info, units);
    }

    // Gives null for a negative id, for 200 (the output position's id) and for an id not in the
    // map. The end check stands before the dereference in the same condition, so a missing id
    // never touches the iterator.
    std::shared_ptr<Equip> findEquip(int id) const override
    {
        const auto it = units.find(id);
        return id < 0 || id == 200 || it == units.end() ? nullptr : it->second;
    }
    std::vector<std::shared_ptr<Equip>> getEquipList() const override
    {
        std::vector<std::shared_ptr<Equip>> list;
        for (auto& [id, u] : units)
            list.push_back(u);
        // The map runs by id, so without this sort the menus would list units in id order. Sorted
        // by long name, the expected id strings in the menu tests follow the names: Eq, Left,
        // Right give 1002 1007 1008.
        std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a->longName < b->longName; });
        return list;
    }
    std::map<int, std::shared_ptr<Chain>> getChainMap() const override { return chains; }
    // The last argument is true just for a mono unit standing alone. A pair such as 21/22 gets
    // false because its ids differ, and 200/200 gets false because findEquip gives null there; an
    // unknown id also gives false and still makes a position.
    juce::ValueTree createPosition(int left, int right) override
    {
        const auto unit = findEquip(left);
        return rackpos::makePosition(left, right, left == right && unit != nullptr && unit->numChannels == 1);
    }
    // A ValueTree is a handle to shared data, so the caller works on the host's own tree. Adopting
    // a configuration can therefore empty it, and the tests see that through the host's member.
    juce::ValueTree getReceivedConfig() override { return received; }
    void keepRack(const juce::ValueTree& rack) override { kept = rack; }
    juce::ValueTree getKeptRack() const override { return kept; }
    juce::String getServerName() const override { return serverName; }
    void logLine(const juce::String& text) override { log.add(text); }

    EquipMap units;
    std::map<int, juce::String> names;
    std::map<juce::String, int> ids;
    std::map<int, std::shared_ptr<Chain>> chains;
    juce::ValueTree received { "rack" };
    // Default-constructed, this tree is invalid, which stands for "nothing kept" until a rack is
    // handed to keepRack.
    juce::ValueTree kept;
    // The same name the Rig selects in its preset store. Changing it after a lost link makes the
    // kept rack belong to another server.
    juce::String serverName { "S" };
    juce::StringArray log;
};

// One complete rack setup per test: the host, the live rack tree, the saved state, a preset store
// on its own files, and the model over them. The units have fixed ids, so tests can write
// equipBase + 2 for B. B, M1 and M2 are mono, the rest stereo.
struct Rig
{
    Rig()
    {
        host.add("A", 1);
        host.add("B", 2, "equalizer", 1);
        host.add("C", 3);
        host.add("D", 4);
        host.add("E", 5);
        host.add("F", 6);
        host.add("G", 7);
        host.add("H", 8);
        host.add("X", 9);
        host.add("c1", 11, "chain");
        host.add("c2", 12, "chain");
        host.add("c3", 13, "chain");
        host.add("M1", 21, "equalizer", 1);
        host.add("M2", 22, "equalizer", 1);
        // Chain 5 is made of c1, c2 and c3, the units of category "chain", one row each. It comes
        // after the units because the chain is built from the unit map.
        host.addChain(5, "Mastering", { { 11, 11 }, { 12, 12 }, { 13, 13 } });
        // The two saved racks have to exist as elements before a rack command or a save can find
        // them by name. They start empty, so loading one of them unsaved gives the empty rack.
        state.createNewChildElement("RackA");
        state.createNewChildElement("RackB");
        state.createNewChildElement("schedule");
        presets.setServer("S");
    }

    // Builds the rack from notation.
    void set(const juce::String& notation)
    {
        // Writes straight into the tree and not through the model, so neither the selection nor
        // the current preset changes. Each position is new, so settings from an earlier rack are
        // gone. "[M1|M2,A,out]" becomes the positions 21/22, 1/1 and 200/200; "[]" leaves no
        // position at all, not even the output.
        rack.removeAllChildren(nullptr);
        for (auto token : juce::StringArray::fromTokens(notation.removeCharacters("[] "), ",", ""))
        {
            if (token.isEmpty())
                continue;
            if (token == "out")
            {
                rack.appendChild(host.createPosition(200, 200), nullptr);
                continue;
            }
            const auto l = token.upToFirstOccurrenceOf("|", false, false);
            const auto r = token.contains("|") ? token.fromFirstOccurrenceOf("|", false, false) : l;
            // The lookups use at(), so a mistyped unit name throws and fails the test instead of
            // building a position with id 0.
            rack.appendChild(host.createPosition(host.ids.at(l), host.ids.at(r)), nullptr);
        }
    }
    // The reverse of set(): reads the ids alone, so settings never show in the text. A position
    // holding an id that was never added makes at() throw.
    juce::String notation() const
    {
        juce::StringArray parts;
        for (const auto& p : rack)
        {
            const int l = p.getProperty("left"), r = p.getProperty("right");
            if (l == 200 && r == 200)
                parts.add("out");
            else if (l == r)
                parts.add(host.names.at(l));
            else
                parts.add(host.names.at(l) + "|" + host.names.at(r));
        }
        return "[" + parts.joinIntoString(",") + "]";
    }
    // Compares the left id only, so the right unit of a pair is not found and gives -1, as does a
    // unit not in the rack.
    int slotOf(const juce::String& name) const
    {
        for (int i = 0; i < rack.getNumChildren(); ++i)
            if ((int) rack.getChild(i).getProperty("left") == host.ids.at(name))
                return i;
        return -1;
    }
    // A user chain preset made current, so a test sees which commands forget it.
    void makePresetCurrent()
    {
        // The preset has to be in the user tree before a reference to it can be made. The check
        // for an existing one keeps a second call from adding a duplicate.
        presets.changeUserPresets([](PresetStore::UserTree& t) {
            if (t.rackPresets.getChildByName("Preset") == nullptr)
                t.rackPresets.createNewChildElement("Preset")->setAttribute("name", "Current");
        });
        // The element is looked up again after the change instead of being carried out of the
        // lambda, so the reference is made from the tree as the store now holds it.
        model.setCurrentChainPreset(PresetRef::of(presets.getUserRoot(),
                                                  presets.getUserRackPresets()->getChildByName("Preset"), false));
    }
    // The slot elements a slot view would write: one "Single" per unit position.
    RackModel::SlotSaver saver()
    {
        // The callback holds a pointer to this Rig and reads the rack when it is called, not when
        // it is made, so it must not outlive the Rig.
        return [this](juce::XmlElement& e) {
            // The last position is the output, which has no slot element. On an empty rack the
            // bound is -1 and nothing is written.
            for (int i = 0; i < rack.getNumChildren() - 1; ++i)
            {
                const int l = rack.getChild(i).getProperty("left"), r = rack.getChild(i).getProperty("right");
                if (l == r)
                    e.createNewChildElement("Single")->setAttribute("id", l);
                else
                {
                    auto* dual = e.createNewChildElement("Dual");
                    dual->createNewChildElement("Single")->setAttribute("id", l);
                    dual->createNewChildElement("Single")->setAttribute("id", r);
                }
            }
        };
    }

    // The order of these members matters: the preset store needs the directory, and the model
    // takes references to the host, rack, state and store. Members are destroyed in reverse, so
    // the model goes before what it refers to.
    FakeHost host;
    juce::ValueTree rack { "rack" };
    juce::XmlElement state { "top" };
    // The random number gives each Rig its own folder. One test has two Rigs alive at once, and
    // with a common folder they would share their preset files.
    juce::File dir = pwtest::scratchDir("rackmodel" + juce::String(juce::Random::getSystemRandom().nextInt()));
    PresetStore presets { dir.getChildFile("factory.xml"), dir.getChildFile("user.xml") };
    RackModel model { host, rack, state, presets };
};

void writeFactory(Rig& rig, const char* xml)
{
    // The file is replaced first and the server set again afterwards, so that the store takes its
    // factory presets from the new text.
    rig.dir.getChildFile("factory.xml").replaceWithText(xml);
    rig.presets.setServer("S");
}
} // namespace

TEST(RackModel, CommandsInRackNotation)
{
    struct Case
    {
        const char* before;
        const char* command; // "+A@1" insert before slot 1, "-c2" remove that slot, "clear", "+chain5@1", "+pair@0"
        const char* after;
        int selected;        // -2: not checked
        bool forgetsPreset;
        bool refused;
    };
    // The rack holds eight devices, not counting the output position. The last two rows go over
    // that: A to H plus X makes nine, and six units plus the chain's three make nine too. A
    // refused row leaves rack, selection and preset as they were, so its "after" equals its
    // "before".
    const Case cases[] = {
        { "[]", "+A@0", "[A,out]", 0, false, false },                 // first insert: the output position follows
        { "[A,out]", "+B@1", "[A,B,out]", 1, false, false },          // append
        { "[A,out]", "+B@0", "[B,A,out]", 0, false, false },          // before the first slot
        { "[A,out]", "+A@1", "[A,out]", -2, false, true },            // already in the rack
        { "[A|B,out]", "+B@1", "[A|B,out]", -2, false, true },        // as the right unit too
        { "[A,out]", "+X@1", "[A,X,out]", 1, false, false },
        { "[A,out]", "-A", "[]", -1, true, false },                   // last removal: empty as after "Clear"
        { "[A,B,C,out]", "-B", "[A,C,out]", -2, false, false },       // a single unit keeps the preset
        { "[A,c1,c2,c3,B,out]", "-c2", "[A,B,out]", -1, true, false }, // the chain's run goes together
        { "[c1,c2,c3,out]", "-c3", "[]", -1, true, false },
        { "[A,out]", "+chain5@1", "[A,c1,c2,c3,out]", 1, true, false },
        { "[c2,out]", "+chain5@1", "[c2,out]", -2, false, true },     // a chain unit already in the rack
        { "[]", "+chain5@0", "[c1,c2,c3,out]", 0, true, false },
        { "[A,out]", "+pair@0", "[M1|M2,A,out]", 0, true, false },
        { "[A,M2,out]", "+pair@0", "[A,M2,out]", -2, false, true },
        { "[A,B,out]", "clear", "[]", -1, true, false },
        { "[]", "clear", "[]", -1, true, false },                     // stays empty: no output position
        { "[A,B,C,D,E,F,G,H,out]", "+X@8", "[A,B,C,D,E,F,G,H,out]", -2, false, true }, // a ninth device
        { "[A,B,C,D,E,F,out]", "+chain5@6", "[A,B,C,D,E,F,out]", -2, false, true },   // too long to fit
    };

    for (const auto& c : cases)
    {
        // A new Rig per row keeps the selection, the log and the current preset of one case out of
        // the next.
        Rig rig;
        writeFactory(rig, R"(<Top><Server name="S"><RackPresets/><DualMono><Pair left="21" right="22"/></DualMono></Server></Top>)");
        // A pair's command id refers to the menu last built. Without this call dualMonoBase would
        // name no pair and the "+pair" rows could not insert M1|M2.
        rig.model.buildDualMonoMenu();
        rig.set(c.before);
        rig.makePresetCurrent();

        const juce::String command(c.command);
        int id = 0, slot = 0;
        if (command == "clear")
            id = RackModel::clearAllCommand;
        else if (command.startsWith("-"))
        {
            id = RackModel::removeSlotCommand;
            // The slot is found by name in the rack as it stands before the command. For "-c2" in
            // [A,c1,c2,c3,B,out] it is 2, and the model has to widen that to slots 1 to 3.
            slot = rig.slotOf(command.substring(1));
        }
        else
        {
            // "+chain5@1" splits into "chain5" and slot 1, giving chainBase + 5; "+X@8" gives "X"
            // and slot 8, so equipBase + 9. The chain test goes by prefix, so no unit name used
            // here may begin with "chain".
            const auto what = command.substring(1).upToFirstOccurrenceOf("@", false, false);
            slot = command.fromFirstOccurrenceOf("@", false, false).getIntValue();
            if (what.startsWith("chain"))
                id = RackModel::chainBase + what.substring(5).getIntValue();
            else if (what == "pair")
                id = RackModel::dualMonoBase;
            else
                id = RackModel::equipBase + rig.host.ids.at(what);
        }

        const auto outcome = rig.model.dispatch(id, slot);
        const juce::String label = juce::String(c.before) + " " + c.command;
        EXPECT_EQ(rig.notation(), c.after) << label;
        EXPECT_EQ(outcome.refused, c.refused) << label;
        // A command either changes the rack and asks for a refresh or is refused; no row expects
        // both or neither.
        EXPECT_EQ(outcome.refresh, ! c.refused) << label;
        if (c.selected != -2)
        {
            EXPECT_EQ(rig.model.getSelectedSlot(), c.selected) << label;
            // The selection is held twice, in the model and as an attribute of the saved state,
            // and both have to agree after a command.
            EXPECT_EQ(rig.state.getIntAttribute("selected"), c.selected) << label;
        }
        EXPECT_EQ(rig.model.getCurrentChainPreset().isEmpty(), c.forgetsPreset) << label;
        if (c.refused && ! command.startsWith("-"))
            EXPECT_TRUE(rig.host.log.joinIntoString("\n").contains("insert ignored")) << label;
    }
}

TEST(RackModel, AppendTakesTheOutputStageGains)
{
    Rig rig;
    rig.set("[A,out]");
    // This handle stays with the output position when it moves. After the append the output sits
    // at index 2, so the test reads the positions again by index.
    auto output = rig.rack.getChild(1);
    output.setProperty("gain_left", 3, nullptr);
    output.setProperty("gain_right", -2, nullptr);
    // 3 is neither the mono default of 1 nor the stereo default of 2, so a link wrongly taken over
    // from the output would show in the new unit.
    output.setProperty("link", 3, nullptr);

    // B is a mono unit, C a stereo one: each keeps its own L/R link, whatever the
    // output position holds.
    rig.model.dispatch(RackModel::equipBase + 2, 1);
    // An ASSERT, since the lines after it take positions by index and would read the wrong ones in
    // a rack of another shape.
    ASSERT_EQ(rig.notation(), "[A,B,out]");
    const auto added = rig.rack.getChild(1), out = rig.rack.getChild(2);
    EXPECT_EQ((int) added.getProperty("gain_left"), 3);
    EXPECT_EQ((int) added.getProperty("gain_right"), -2);
    EXPECT_EQ((int) added.getProperty("link"), 1);
    // The gains are moved, not copied. If the output kept 3 and -2 as well, the signal would get
    // them twice.
    EXPECT_EQ((int) out.getProperty("gain_left"), 0);
    EXPECT_EQ((int) out.getProperty("gain_right"), 0);
    rig.model.dispatch(RackModel::equipBase + 3, 2);
    ASSERT_EQ(rig.notation(), "[A,B,C,out]");
    EXPECT_EQ((int) rig.rack.getChild(2).getProperty("link"), 2);

    // An insertion elsewhere moves nothing; a mono single unit starts unlinked.
    rig.set("[A,out]");
    // set() built new positions, so the output's gain has to be given again. Inserting at slot 0
    // pushes the output from index 1 to 2, where it must still hold the 3.
    rig.rack.getChild(1).setProperty("gain_left", 3, nullptr);
    rig.model.dispatch(RackModel::equipBase + 2, 0);
    EXPECT_EQ((int) rig.rack.getChild(0).getProperty("link"), 1);
    EXPECT_EQ((int) rig.rack.getChild(2).getProperty("gain_left"), 3);
}

TEST(RackModel, UnknownUnitsAndChainsNeverReachTheRack)
{
    Rig rig;
    rig.host.addChain(9, "Broken", { { 1, 1 }, { 77, 77 }, { 3, 3 } }); // 77: no such unit
    // An id without a unit and an id without a chain are refused outright, whereas a known chain
    // with one unknown row goes in without that row.
    EXPECT_TRUE(rig.model.dispatch(RackModel::equipBase + 99, 0).refused);
    EXPECT_TRUE(rig.model.dispatch(RackModel::chainBase + 4, 0).refused); // no chain 4
    EXPECT_EQ(rig.notation(), "[]");

    rig.model.dispatch(RackModel::chainBase + 9, 0);
    // The middle row, 77/77, is dropped and the units on either side close up; the output position
    // follows as with a first insert.
    EXPECT_EQ(rig.notation(), "[A,C,out]");
    EXPECT_TRUE(rig.host.log.joinIntoString("\n").contains("unknown device: 77/77"));

    // The server's configuration naming a unit it no longer offers.
    rig.host.received.appendChild(rig.host.createPosition(2, 2), nullptr);
    // createPosition does not check that the unit exists, so the unknown 66 really is in the
    // received tree and it is up to the model to leave it out.
    rig.host.received.appendChild(rig.host.createPosition(66, 66), nullptr);
    rig.host.received.appendChild(rig.host.createPosition(200, 200), nullptr);
    rig.model.dispatch(RackModel::adoptCommand, 0);
    EXPECT_EQ(rig.notation(), "[B,out]");
    // Adopting uses the configuration up. If it stayed, the next adopt command would bring the
    // same rack in again.
    EXPECT_EQ(rig.host.received.getNumChildren(), 0);
}

// The rack the server sends back after a reconnect or a restart comes with its first
// slot selected, so its panels show; an empty configuration selects nothing.
TEST(RackModel, TheServersRackShowsItsFirstSlot)
{
    Rig rig;
    rig.model.setSelectedSlot(-1); // as "server connected" leaves it
    rig.host.received.appendChild(rig.host.createPosition(1, 1), nullptr);
    rig.host.received.appendChild(rig.host.createPosition(3, 3), nullptr);
    rig.host.received.appendChild(rig.host.createPosition(200, 200), nullptr);
    rig.model.dispatch(RackModel::adoptCommand, 0);
    EXPECT_EQ(rig.notation(), "[A,C,out]");
    EXPECT_EQ(rig.model.getSelectedSlot(), 0);
    // The default of -2 is neither of the values tested for, so a missing attribute cannot pass as
    // slot 0 or as the -1 for "none".
    EXPECT_EQ(rig.state.getIntAttribute("selected", -2), 0);

    // The first adopt emptied the received tree, so this one sees a configuration without
    // positions and clears rack and selection.
    rig.model.dispatch(RackModel::adoptCommand, 0); // nothing received this time
    EXPECT_EQ(rig.notation(), "[]");
    EXPECT_EQ(rig.model.getSelectedSlot(), -1);
    EXPECT_EQ(rig.state.getIntAttribute("selected", -2), -1);
}

// A lost link empties the rack; the server's first configuration afterwards gives each
// position that holds the same units at the same place its settings back, and names it
// for the server to be told. The panels announce themselves again ("initialized" is not
// kept) and "Bypass All" is off after a lost link ("bypass" is not kept either).
TEST(RackModel, TheServersRackAfterALostLinkTakesBackEachPositionsSettings)
{
    // "between" may be empty, for a plain loss followed by a configuration. "kept" lists the
    // positions of the new rack, by index and in order, that get their old settings back.
    struct Case
    {
        const char* label;
        const char* received;
        std::function<void(Rig&)> between; // after the loss, before the configuration
        std::vector<int> kept;
    };
    // Matching goes by index and units together. With [A,C,out] after [A,B,out], slot 1 differs
    // but A and the output are still at 0 and 2. With [A,out] the output has moved from 2 to 1, so
    // it does not match and only A is restored.
    const std::vector<Case> cases = {
        { "the same units", "[A,B,out]", {}, { 0, 1, 2 } },
        { "a unit replaced", "[A,C,out]", {}, { 0, 2 } },
        { "a unit fewer", "[A,out]", {}, { 0 } },
        { "another server", "[A,B,out]", [](Rig& r) { r.host.serverName = "T"; }, {} },
        { "the user built a rack first", "[A,B,out]",
          [](Rig& r) { r.model.dispatch(RackModel::equipBase + 3, 0); }, {} },
        { "a second loss with the rack empty", "[A,B,out]", [](Rig& r) { r.model.emptyForLostLink(); }, { 0, 1, 2 } },
        // An empty configuration (one that comes before the grant) leaves the kept rack
        // for the first one with positions.
        { "an empty configuration first", "[A,B,out]",
          [](Rig& r) {
              r.host.received.removeAllChildren(nullptr);
              r.model.dispatch(RackModel::adoptCommand, 0);
          },
          { 0, 1, 2 } },
        // A restart: the saved rack of the state, read back from its text, names no server.
        { "a restored state's rack", "[A,C,out]",
          [](Rig& r) {
              // The trip through XML turns each value into text, as a saved state does, and
              // rackFromSavedText gives the types back. It also drops the server's name, which is
              // why settings return here although the server is now "T".
              r.host.kept = rackpos::rackFromSavedText(juce::ValueTree::fromXml(*r.host.kept.createXml()));
              r.host.serverName = "T";
          },
          { 0, 2 } },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.set("[A,B,out]");
        for (int i = 0; i < 3; ++i)
        {
            auto p = rig.rack.getChild(i);
            // The values differ from the defaults and between positions: gains of 1.5, 2.5 and
            // 3.5, a mix of 0.25, 0.5 and 0.75, "in" off at 1 alone, "analog" on at 2 alone.
            // Settings given to the wrong position would therefore show.
            p.setProperty("gain_left", 1.5 + i, nullptr);
            p.setProperty("gain_right", -1.5 - i, nullptr);
            p.setProperty("mix", 0.25 * (i + 1), nullptr);
            p.setProperty("mid_side", 2, nullptr);
            p.setProperty("in", i != 1, nullptr);
            p.setProperty("analog", i == 2, nullptr);
            p.setProperty("initialized", true, nullptr);
            p.setProperty("bypass", true, nullptr);
        }
        // The loss empties the live rack, so from here on the settings can come back only from
        // what the model handed to the host.
        rig.model.emptyForLostLink();
        EXPECT_EQ(rig.notation(), "[]") << c.label;
        if (c.between)
            c.between(rig);

        Rig sent; // the received configuration: positions with their defaults
        sent.set(c.received);
        rig.host.received.removeAllChildren(nullptr);
        // A tree node can have one parent only, and these already belong to the other Rig's rack,
        // so copies are added.
        for (const auto& p : sent.rack)
            rig.host.received.appendChild(p.createCopy(), nullptr);
        const auto outcome = rig.model.dispatch(RackModel::adoptCommand, 0);
        EXPECT_EQ(rig.notation(), c.received) << c.label;
        // The restored positions are reported in rising order, and an empty list means nothing has
        // to be sent to the server.
        EXPECT_EQ(outcome.resendLinks, c.kept) << c.label;
        for (int i = 0; i < rig.rack.getNumChildren(); ++i)
        {
            const auto p = rig.rack.getChild(i);
            const bool kept = std::find(c.kept.begin(), c.kept.end(), i) != c.kept.end();
            const auto label = juce::String(c.label) + ", position " + juce::String(i);
            // Exact comparison of doubles is fine here: 1.5 + i and multiples of 0.25 have exact
            // binary forms.
            EXPECT_EQ((double) p.getProperty("gain_left"), kept ? 1.5 + i : 0.0) << label;
            EXPECT_EQ((double) p.getProperty("gain_right"), kept ? -1.5 - i : 0.0) << label;
            EXPECT_EQ((double) p.getProperty("mix"), kept ? 0.25 * (i + 1) : 1.0) << label;
            EXPECT_EQ((int) p.getProperty("mid_side"), kept ? 2 : 1) << label;
            EXPECT_EQ((bool) p.getProperty("in"), kept ? i != 1 : true) << label;
            EXPECT_EQ((bool) p.getProperty("analog"), kept && i == 2) << label;
            EXPECT_FALSE((bool) p.getProperty("initialized")) << label;
            EXPECT_FALSE((bool) p.getProperty("bypass")) << label;
        }
        // Kept for one configuration only.
        rig.host.received.appendChild(rig.host.createPosition(1, 1), nullptr);
        rig.host.received.appendChild(rig.host.createPosition(200, 200), nullptr);
        // A at slot 0 would match the kept rack again if it were still held, so the empty list
        // shows that the first configuration with positions used it up.
        EXPECT_TRUE(rig.model.dispatch(RackModel::adoptCommand, 0).resendLinks.empty()) << c.label;
    }
}

// A rack read back from saved text: its positions' units and own settings in a live
// position's types, a number that is none left out, nothing else of the saved tree.
TEST(RackModel, RackFromSavedTextTakesTheOwnSettingsTyped)
{
    auto saved = juce::parseXML("<rack kept_server=\"S\"><position left=\"4\" right=\"5\" link=\"3\" "
                                "mid_side=\"2\" gain_left=\"-3.5\" gain_right=\"nan\" gain_link=\"0\" "
                                "mix=\"0.25\" in=\"0\" analog=\"1\" bypass=\"1\" initialized=\"1\" "
                                "balance_equip=\"4/5;\" balance_id=\"7\"/><position/></rack>");
    ASSERT_NE(saved, nullptr);
    const auto rack = rackpos::rackFromSavedText(juce::ValueTree::fromXml(*saved));
    ASSERT_EQ(rack.getNumChildren(), 2);
    EXPECT_FALSE(rack.hasProperty("kept_server"));
    const auto p = rack.getChild(0);
    // The type is tested besides the value, because a text "4" would also convert to the int 4 and
    // hide a property left as a string.
    EXPECT_TRUE(p.getProperty("left").isInt());
    EXPECT_EQ((int) p.getProperty("left"), 4);
    EXPECT_EQ((int) p.getProperty("right"), 5);
    EXPECT_TRUE(p.getProperty("link").isInt());
    EXPECT_EQ((int) p.getProperty("link"), 3);
    EXPECT_TRUE(p.getProperty("gain_left").isDouble());
    EXPECT_EQ((double) p.getProperty("gain_left"), -3.5);
    // The property is absent, not 0, so a reader can tell "no valid value" from a gain of zero.
    EXPECT_FALSE(p.hasProperty("gain_right")) << "not a number";
    EXPECT_TRUE(p.getProperty("in").isBool());
    EXPECT_FALSE((bool) p.getProperty("in"));
    EXPECT_TRUE((bool) p.getProperty("analog"));
    EXPECT_FALSE((bool) p.getProperty("gain_link"));
    EXPECT_EQ((double) p.getProperty("mix"), 0.25);
    EXPECT_EQ(p.getProperty("balance_equip").toString(), "4/5;");
    EXPECT_EQ((int) p.getProperty("balance_id"), 7);
    EXPECT_FALSE(p.hasProperty("bypass"));
    EXPECT_FALSE(p.hasProperty("initialized"));
    EXPECT_EQ((int) rack.getChild(1).getProperty("left"), 200) << "no units: none";
    // Just the two ids are set. Settings missing from the text stay missing and are not filled
    // with defaults at this stage.
    EXPECT_EQ(rack.getChild(1).getNumProperties(), 2);
}

TEST(RackModel, SavedRacksRoundTripAndASkippedUnitTakesItsSettingsAlong)
{
    Rig rig;
    rig.set("[A,B,C,out]");
    for (int i = 0; i < 4; ++i)
        rig.rack.getChild(i).setProperty("gain_left", i + 1, nullptr); // 1, 2, 3, 4 (output)
    rig.rack.getChild(2).setProperty("analog", true, nullptr);
    // The signature ties the trim on slot 1 to the units in slots 0 and 1 as they are now. Slot 2
    // gets a text that matches no rack, so its trim counts as out of date.
    rig.rack.getChild(1).setProperty("balance_equip", makeBalanceSignature(rig.rack, 0, 1), nullptr);
    rig.rack.getChild(1).setProperty("balance_pre", 0, nullptr);
    rig.rack.getChild(1).setProperty("balance_left", 0.1, nullptr);
    rig.rack.getChild(2).setProperty("balance_equip", "stale", nullptr);

    rig.model.saveRackState(rig.saver());
    auto* saved = rig.state.getChildByName("RackA");
    // Three slot elements come first, then four "Audio" elements, one per position with the output
    // included. The settings of position i are thus child 3 + i: child 4 belongs to B and child 5
    // to C.
    ASSERT_EQ(saved->getNumChildElements(), 3 + 4);
    EXPECT_TRUE(saved->getChildElement(4)->hasAttribute("balance_equip")) << "a current trim is saved";
    EXPECT_FALSE(saved->getChildElement(5)->hasAttribute("balance_equip")) << "a stale trim is not";
    // The gain was set as the int 3 but is written as a decimal number.
    EXPECT_EQ(saved->getChildElement(5)->getStringAttribute("gain_left"), "3.0");

    // Switch to the empty rack B and back to A.
    rig.model.setRackSelection(2);
    rig.model.dispatch(RackModel::rackBCommand, 0);
    EXPECT_EQ(rig.notation(), "[]");
    auto outcome = rig.model.dispatch(RackModel::rackACommand, 0);
    ASSERT_NE(outcome.loaded, nullptr);
    EXPECT_EQ(rig.notation(), "[A,B,C,out]");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ((int) rig.rack.getChild(i).getProperty("gain_left"), i + 1);
    EXPECT_TRUE((bool) rig.rack.getChild(2).getProperty("analog"));
    // Compared as float, since the trim went through text and back on its way.
    EXPECT_FLOAT_EQ((float) (double) rig.rack.getChild(1).getProperty("balance_left"), 0.1f);
    // The signature was saved with the trim and still fits the reloaded units, so the trim remains
    // valid after a switch of racks.
    EXPECT_TRUE(isBalanceTrimCurrent(rig.rack, 1));
    EXPECT_EQ(rig.model.getSelectedSlot(), 0);

    // The server no longer offers B: its "Audio" goes with it, C keeps its own settings
    // and the output position its own.
    rig.host.units.erase(2);
    // Settings are paired with slots by their place in the saved element, not in the resulting
    // rack. B's "Audio" is passed over with B, so C, now at index 1, still takes the third one
    // with gain 3, and the output takes the fourth with gain 4.
    rig.model.dispatch(RackModel::rackACommand, 0);
    EXPECT_EQ(rig.notation(), "[A,C,out]");
    EXPECT_EQ((int) rig.rack.getChild(1).getProperty("gain_left"), 3);
    EXPECT_TRUE((bool) rig.rack.getChild(1).getProperty("analog"));
    EXPECT_EQ((int) rig.rack.getChild(2).getProperty("gain_left"), 4);
    EXPECT_TRUE(rig.host.log.joinIntoString("\n").contains("slot skipped, unknown device: 2/2"));

    // Nothing offered at all: the empty rack, not an output position alone.
    rig.host.units.erase(1);
    rig.host.units.erase(3);
    // The saved element still lists three slots, but none of their units exists. Adding the output
    // position regardless would leave a rack of "[out]".
    rig.model.dispatch(RackModel::rackACommand, 0);
    EXPECT_EQ(rig.notation(), "[]");
}

TEST(RackModel, MissingAudioAttributesReadAsANewPosition)
{
    Rig rig;
    // Two slots and three "Audio" elements, the last for the output. Each leaves out most
    // attributes, so the values checked below come from the defaults of a new position, and "yes"
    // has to read as true.
    auto saved = juce::parseXML(R"(<RackA><Single id="2"/><Single id="1"/><Audio analog="yes"/><Audio mix="0.5"/><Audio/></RackA>)");
    // replaceChildElement deletes the old child and takes ownership of the new one, hence the
    // release().
    rig.state.replaceChildElement(rig.state.getChildByName("RackA"), saved.release());
    rig.model.dispatch(RackModel::rackACommand, 0);
    ASSERT_EQ(rig.notation(), "[B,A,out]");
    const auto mono = rig.rack.getChild(0), stereo = rig.rack.getChild(1);
    EXPECT_EQ((int) mono.getProperty("gain_left"), 0);
    EXPECT_EQ((int) mono.getProperty("link"), 1) << "a mono unit's new position is unlinked";
    EXPECT_TRUE((bool) mono.getProperty("analog"));
    EXPECT_EQ((int) stereo.getProperty("link"), 2);
    EXPECT_DOUBLE_EQ((double) stereo.getProperty("mix"), 0.5);
    EXPECT_TRUE((bool) stereo.getProperty("in"));

    // The panels: with an element each slot by its ids, without one each position once.
    const std::vector<std::pair<int, int>> slotIds { { 2, 200 }, { 1, 1 } };
    // B's slot is listed as 2/200 while its position holds 2/2, and it must still be matched.
    auto plan = rig.model.restorePlan(rig.state.getChildByName("RackA"), slotIds);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].slot, 0);
    EXPECT_EQ(plan[1].slot, 1);
    rig.model.dispatch(RackModel::equipBase + 3, 2);
    // Without an element the plan covers positions not yet planned. Slots 0 and 1 were in the plan
    // above, so just the newly inserted slot 2 is left. The call itself marks it as done, which is
    // why the same call right after it gives an empty plan.
    plan = rig.model.restorePlan(nullptr, { { 2, 200 }, { 1, 1 }, { 3, 3 } });
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].slot, 2);
    EXPECT_EQ(plan[0].element, nullptr);
    EXPECT_TRUE(rig.model.restorePlan(nullptr, { { 2, 200 }, { 1, 1 }, { 3, 3 } }).empty());
}

TEST(RackModel, CopyingRacks)
{
    Rig rig;
    rig.set("[A,B,out]");
    rig.model.saveRackState(rig.saver());
    rig.model.copyRack("RackA", "RackB");
    // Both pointers are taken after the copy, because copying may put a new element in place of
    // the old "RackB".
    auto* a = rig.state.getChildByName("RackA");
    auto* b = rig.state.getChildByName("RackB");
    ASSERT_EQ(b->getNumChildElements(), a->getNumChildElements());
    // The false makes the order of attributes count too, so the copy has to match the original
    // exactly.
    for (int i = 0; i < a->getNumChildElements(); ++i)
        EXPECT_TRUE(b->getChildElement(i)->isEquivalentTo(a->getChildElement(i), false));
    rig.model.setRackSelection(2);
    rig.model.dispatch(RackModel::rackBCommand, 0);
    EXPECT_EQ(rig.notation(), "[A,B,out]");
}

TEST(RackModel, InsertMenuIds)
{
    Rig rig;
    // The Rig's own units and chains are removed so that the expected menus list nothing but what
    // is added here.
    rig.host.units.clear();
    rig.host.chains.clear();
    rig.host.add("Comp", 1, "compressor/limiter");
    rig.host.add("Eq", 2, "equalizer");
    rig.host.add("Odd", 3, "eq//x");
    rig.host.add("Hidden", 4, "chain");
    rig.host.add("Nothing", 5, "");
    rig.host.add("Switch", 6, "switch3");
    rig.host.add("Left", 7, "equalizer", 1);
    rig.host.add("Right", 8, "equalizer", 1);
    // Chain 3 has three rows and chain 7 one, so a limit of two free slots tells them apart.
    rig.host.addChain(3, "Three", { { 1, 1 }, { 2, 2 }, { 6, 6 } });
    rig.host.addChain(7, "One", { { 2, 2 } });
    writeFactory(rig, R"(<Top><Server name="S"><RackPresets/><DualMono>
        <Pair left="7" right="99"/><Pair left="7" right="8"/></DualMono></Server></Top>)");

    // Puts "--" for a separator, so that one joined string checks order, headings and separators
    // together.
    auto names = [](const RackMenu& menu) {
        juce::StringArray n;
        for (const auto& node : menu)
            n.add(node.kind == RackMenuNode::separator ? juce::String("--") : node.label);
        return n;
    };
    auto ids = [](const RackMenuNode& node) {
        juce::StringArray n;
        for (const auto& c : node.children)
            n.add(juce::String(c.id));
        return n.joinIntoString(" ");
    };

    auto menu = rig.model.buildInsertMenu(8);
    // A unit appears under each token of its category: "compressor/limiter" puts Comp in two
    // submenus. The units of category "chain" and of an empty category appear in none, and
    // "switch3" becomes an entry of its own at the top level.
    EXPECT_EQ(names(menu).joinIntoString(","),
              "Compressors,Limiters,Equalizers,Other,Chains,--,Dual Mono,Analog Switch (#3)");
    EXPECT_EQ(ids(menu[0]), "1001");
    EXPECT_EQ(ids(menu[1]), "1001");
    EXPECT_EQ(ids(menu[2]), "1002 1007 1008");
    // "eq//x" splits into three tokens, none of them a known kind, so unit 3 is listed three times
    // under "Other".
    EXPECT_EQ(ids(menu[3]), "1003 1003 1003") << "eq, the empty token and x";
    EXPECT_EQ(ids(menu[4]), "20003 20007") << "each chain by its own id";
    // Pair ids are counted over the pairs that are shown. 7/99 is skipped before it takes a
    // number, so 7/8 gets the base id 32000.
    EXPECT_EQ(ids(menu[6]), "32000") << "the pair with an unknown unit gives its id to the next";
    EXPECT_EQ(menu[6].children[0].label, "Left");
    EXPECT_EQ(menu[4].children[0].units.at(0)->id, 1) << "a chain shows its first unit";

    // The argument is the number of slots still free.
    menu = rig.model.buildInsertMenu(2);
    EXPECT_EQ(ids(menu[4]), "20007") << "the three-row chain does not fit";

    rig.host.units.clear();
    rig.host.chains.clear();
    EXPECT_EQ(names(rig.model.buildInsertMenu(8)).joinIntoString(","), "--");

    // The favourites' menu: kinds by what the tokens contain, chains by their own id.
    rig.host.add("Bus Comp", 1, "bus_compressor/limiter");
    // "bus_compressor" is not the plain token "compressor", so this entry lands under Compressors
    // only because the favourites' menu looks for the word inside the token.
    rig.host.add("Sw", 6, "switch3");
    rig.host.addChain(7, "One", { { 1, 1 } });
    auto favourites = buildFavouritesMenu(rig.host.getEquipList(), rig.host.getChainMap());
    EXPECT_EQ(names(favourites).joinIntoString(","), "Compressors,Limiters,Chains,--,Analog Switch (#3)");
    EXPECT_EQ(ids(favourites[2]), "20007");
}

TEST(RackModel, ChainPresetMenuAndTheShownPreset)
{
    Rig rig;
    writeFactory(rig, R"(<Top><Server name="S"><RackPresets><Preset name="F1"><Single id="1"/></Preset></RackPresets></Server></Top>)");
    rig.presets.changeUserPresets([](PresetStore::UserTree& t) {
        // Two categories each hold a preset called "Mix", so a lookup by name alone would find X's
        // first. The later overwrite must land on Y's.
        auto* x = t.rackPresets.createNewChildElement("Category");
        x->setAttribute("name", "X");
        auto* inX = x->createNewChildElement("Preset");
        inX->setAttribute("name", "Mix");
        inX->createNewChildElement("Single")->setAttribute("id", 1);
        auto* y = t.rackPresets.createNewChildElement("Category");
        y->setAttribute("name", "Y");
        auto* inY = y->createNewChildElement("Preset");
        inY->setAttribute("name", "Mix");
        inY->createNewChildElement("Single")->setAttribute("id", 3);
        inY->createNewChildElement("Single")->setAttribute("id", 77); // not offered
    });

    auto menu = rig.model.buildChainPresetMenu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].label, "Factory");
    EXPECT_EQ(menu[0].children[0].id, 30000);
    const auto& user = menu[1];
    ASSERT_EQ(user.label, "User");
    EXPECT_EQ(user.children[0].label, "Add / Remove...");
    EXPECT_EQ(user.children[0].id, 31000);
    EXPECT_EQ(user.children[1].children[0].id, 31001) << "each level has its own Add / Remove";
    EXPECT_EQ(user.children[1].children[1].id, 31002);
    // The count runs 31000 for the top level's Add / Remove, 31001 and 31002 for X's Add / Remove
    // and Mix, then 31003 and 31004 for Y's.
    EXPECT_EQ(user.children[2].children[1].id, 31004) << "the ids run on across levels";
    EXPECT_EQ(user.children[2].children[1].units.size(), 1u) << "a unit the server does not offer is left out";

    // Loading Y's "Mix" and saving: the preset shown is overwritten, not X's of the same name.
    auto outcome = rig.model.dispatch(31004, 0);
    // Y's preset lists the units 3 and 77; 77 is not offered, so C alone goes in.
    EXPECT_EQ(rig.notation(), "[C,out]");
    EXPECT_EQ(rig.model.getCurrentChainPreset(), "Mix");
    rig.model.dispatch(RackModel::equipBase + 2, 1);
    EXPECT_EQ(rig.model.getCurrentChainPreset(), "Mix") << "inserting one unit keeps the preset";
    // The command itself only asks for confirmation. Nothing is written until overwriteChainPreset
    // is called.
    EXPECT_TRUE(rig.model.dispatch(RackModel::overwritePresetCommand, 0).askOverwrite);
    ASSERT_TRUE(rig.model.overwriteChainPreset(rig.saver()));
    // The file is parsed again, so the checks cover what was written to disk and not just the
    // trees in memory.
    auto disk = juce::parseXML(rig.dir.getChildFile("user.xml"));
    auto* rack = disk->getChildByName("Server")->getChildByName("RackPresets");
    EXPECT_EQ(rack->getChildElement(0)->getChildElement(0)->getNumChildElements(), 1) << "X's Mix untouched";
    // The rack is now [C,B,out]: two slot elements and three "Audio" elements.
    EXPECT_EQ(rack->getChildElement(1)->getChildElement(0)->getNumChildElements(), 2 + 3);
    EXPECT_EQ(PresetStore::findChainPreset(rack, "Y"), nullptr) << "a category is no preset";

    // Loading a factory preset forgets the user one; a menu id after a reconnect is gone.
    rig.model.dispatch(30000, 0);
    EXPECT_EQ(rig.model.getCurrentChainPreset(), "");
    EXPECT_EQ(rig.model.findCurrentChainPreset(), nullptr);
    rig.model.forgetMenus();
    // The same id worked a moment ago. Once the menus are forgotten it refers to nothing, and it
    // is refused instead of loading from a menu that no longer applies.
    EXPECT_TRUE(rig.model.dispatch(30000, 0).refused);
}

TEST(RackModel, PresetMenuIdsOutliveTheTreesTheyWereBuiltFrom)
{
    Rig rig;
    rig.presets.changeUserPresets([](PresetStore::UserTree& t) {
        auto* p = t.rackPresets.createNewChildElement("Preset");
        p->setAttribute("name", "Keep");
        p->createNewChildElement("Single")->setAttribute("id", 1);
    });
    // Building the menu ties 31000 to Add / Remove and 31001 to "Keep".
    rig.model.buildChainPresetMenu();
    // Another instance puts a preset first; this one re-reads the file.
    auto text = rig.dir.getChildFile("user.xml").loadFileAsString();
    // The file is edited without the store knowing. "New" now stands before "Keep", so an id
    // resolved by place would load unit 3 and give [C,out].
    rig.dir.getChildFile("user.xml").replaceWithText(
        text.replace("<RackPresets>", "<RackPresets><Preset name=\"New\"><Single id=\"3\"/></Preset>"));
    rig.presets.setServer("");
    rig.model.dispatch(31001, 0);
    EXPECT_EQ(rig.notation(), "[A,out]") << "the id still names the preset it was shown for";
}

TEST(RackModel, ManagingChainPresets)
{
    Rig rig;
    rig.set("[A,B,out]");
    rig.model.buildChainPresetMenu();
    // Refers to the top level of the user presets, so the answers below add and remove entries
    // there and not inside a category.
    const auto container = PresetRef::of(rig.presets.getUserRoot(), rig.presets.getUserRackPresets(), false);
    using R = RackModel::ManageResult;
    // Fills in a confirmed answer. Action 1 adds and 2 removes; kind 1 is a preset and 2 a
    // category; entry counts the children from 1, with 0 for none chosen.
    auto answer = [](int action, int kind, const char* name, int entry = 0) {
        RackModel::ManageAnswer a;
        a.accepted = true;
        a.action = action;
        a.kind = kind;
        a.name = name;
        a.entry = entry;
        return a;
    };

    EXPECT_EQ(rig.model.manageChainPresets(container, answer(1, 1, "Two"), rig.saver()), R::presetAdded);
    EXPECT_EQ(rig.model.getCurrentChainPreset(), "Two");
    auto* added = rig.presets.getUserRackPresets()->getChildElement(0);
    EXPECT_EQ(added->getNumChildElements(), 2 + 3) << "two slots, three positions";
    EXPECT_EQ(rig.model.manageChainPresets(container, answer(1, 2, "Two"), rig.saver()), R::categoryAdded);
    // A name has to be unique within its kind only: the category "Two" was accepted beside the
    // preset "Two", but a second preset of that name is not. The refusal leaves the current preset
    // as it was, unlike the empty name that follows.
    EXPECT_EQ(rig.model.manageChainPresets(container, answer(1, 1, "Two"), rig.saver()), R::duplicateName);
    EXPECT_EQ(rig.model.getCurrentChainPreset(), "Two");
    EXPECT_EQ(rig.model.manageChainPresets(container, answer(1, 1, ""), rig.saver()), R::nothing);
    EXPECT_EQ(rig.model.getCurrentChainPreset(), "");

    // Remove acts on the entry shown (the second child, the category), not the first "Two".
    EXPECT_EQ(rig.model.manageChainPresets(container, answer(2, 1, "", 2), rig.saver()), R::removed);
    ASSERT_EQ(rig.presets.getUserRackPresets()->getNumChildElements(), 1);
    EXPECT_TRUE(rig.presets.getUserRackPresets()->getChildElement(0)->hasTagName("Preset"));

    RackModel::ManageAnswer cancel;
    // Adds a preset first so that there is a current one for the cancelled dialog to forget.
    rig.model.manageChainPresets(container, answer(1, 1, "Three"), rig.saver());
    EXPECT_EQ(rig.model.manageChainPresets(container, cancel, rig.saver()), R::cancelled);
    EXPECT_EQ(rig.model.getCurrentChainPreset(), "");
}

TEST(RackModel, MenuRowStatusForUnitLists)
{
    Rig rig;
    auto a = rig.host.add("P", 40), b = rig.host.add("Q", 41);
    // Takes the unit by reference and changes the shared object, so the host's unit changes with
    // it.
    auto set = [](std::shared_ptr<Equip>& u, int status, int usage) {
        u->status = status;
        u->usage = usage;
    };
    // P is in this rack and Q is not, which matters for the rows with usage 2: the same state is
    // selectable for a list of units but reads "In Rack" for a pair.
    rig.set("[P,out]");

    struct Case
    {
        int statusA, usageA, statusB, usageB;
        bool pair, partner, firstA;
        float rate, credits;
        const char* text;
        bool selectable;
    };
    // Status 4 on both units gives "Reserved", on the first alone it does not, unless the partner
    // flag is set and that unit starts a chain. A rate of 0 reads "Free"; with a rate of 1.5,
    // credits of 10 show the price while 0.09 give "No Credits".
    const Case cases[] = {
        { 1, 0, 1, 0, false, false, false, 0.0f, 10.0f, "Free", true },
        { 1, 0, 1, 0, false, false, false, 1.5f, 10.0f, "1.50 cr/hr", true },
        { 1, 0, 1, 0, false, false, false, 1.5f, 0.09f, "No Credits", false },
        { 4, 0, 4, 0, false, false, false, 1.5f, 10.0f, "Reserved", true },
        { 4, 0, 1, 0, false, false, false, 1.5f, 10.0f, "1.50 cr/hr", true },
        { 4, 0, 1, 0, false, true, true, 1.5f, 10.0f, "Reserved", true },    // partner: the chain's first unit
        { 1, 0, 1, 0, false, true, false, 1.5f, 10.0f, "1.50 cr/hr", true },  // partner, no first unit
        { 7, 0, 1, 0, false, false, false, 0.0f, 10.0f, "Out For Repair", false },
        { 1, 2, 1, 0, false, false, false, 1.5f, 10.0f, "1.50 cr/hr", true }, // mine, in this rack
        { 1, 2, 1, 0, true, false, false, 1.5f, 10.0f, "In Rack", false },    // a pair: any rack
        { 1, 0, 1, 1, false, false, false, 1.5f, 10.0f, "Unavailable", false },
    };
    for (const auto& c : cases)
    {
        set(a, c.statusA, c.usageA);
        set(b, c.statusB, c.usageB);
        a->chainStart = c.firstA;
        // The null entry in the list has to be skipped, so it must neither crash nor turn the row
        // into "Unavailable".
        const auto s = chainMenuStatus({ a, b, nullptr }, c.pair, rig.rack, c.partner, c.rate, c.credits);
        EXPECT_EQ(s.text, c.text) << c.text;
        EXPECT_EQ(s.selectable, c.selectable) << c.text;
    }
    // An empty list has no text and stays selectable, even with no credits.
    EXPECT_EQ(chainMenuStatus({}, false, rig.rack, false, 0.0f, 0.0f).text, "");
    EXPECT_TRUE(chainMenuStatus({}, false, rig.rack, false, 0.0f, 0.0f).selectable);

    // A unit needing an update wins over everything; one unit not offered makes it all unavailable.
    ClientAudio::equip_info info;
    info.set_equip_id(42);
    info.set_enabled(true);
    auto old = std::make_shared<Equip>(info, true);
    // The first unit still has the values from the last row of the table, status 1 and usage 0, so
    // the result comes from the second unit alone.
    EXPECT_EQ(chainMenuStatus({ a, old }, false, rig.rack, false, 0.0f, 10.0f).text, "Update Plugin");
    info.set_enabled(false);
    auto offline = std::make_shared<Equip>(info, false);
    EXPECT_EQ(chainMenuStatus({ a, offline }, false, rig.rack, false, 0.0f, 10.0f).text, "Unavailable");
}
