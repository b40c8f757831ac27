// The presets files: trees per server, the five lookups, writes that keep what other
// instances wrote, unreadable files kept aside, failed writes reported.
#include "PresetStore.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Only paths are built here: getChildFile creates nothing on disk, so a test that needs a user
// file has to create it itself. dir must stay the first member, because the other two are
// initialised from it in declaration order.
struct Files
{
    juce::File dir = pwtest::scratchDir("presetstore");
    juce::File factory = dir.getChildFile("common/presets.xml");
    juce::File user = dir.getChildFile("user/presets.xml");
};

// Returns null when the text is malformed. The caller owns the tree, and element pointers taken
// from it are valid only while it lives.
std::unique_ptr<juce::XmlElement> parse(const char* text)
{
    return juce::parseXML(juce::String(text));
}
} // namespace

TEST(PresetStore, NewStoreWithoutFilesWritesNothing)
{
    Files f;
    PresetStore store(f.factory, f.user);
    // With neither file present the store still has a usable tree in memory, including a first
    // server element. Reading it must not create the user file, which the last check confirms.
    ASSERT_NE(store.getUserRackPresets(), nullptr);
    EXPECT_EQ(store.getUserRoot()->getTagName(), "Top");
    EXPECT_EQ(store.getUserRoot()->getChildElement(0)->getStringAttribute("name"), "Velmora");
    EXPECT_NE(store.getFactoryEquipment(), nullptr);
    EXPECT_FALSE(f.user.exists());
}

TEST(PresetStore, Lookups)
{
    // The checks below address children by index. In the rack, 0 is the category, 1 the preset
    // without a name and 2 "bus". This works because JUCE's parser drops the whitespace between
    // elements by default.
    auto root = parse(R"(<Top><Server name="S"><RackPresets>
        <Category name="Mix"><Preset name="Mix"/><Preset name="Bus"/></Category>
        <Preset/><Preset name="bus"/></RackPresets></Server>
        <Equipment><Equip name="UA_1176"><Preset name="Soft"/><Preset/><Preset name="Soft"/></Equip><Equip name="EMPTY"/></Equipment></Top>)");
    auto* rack = root->getChildElement(0)->getChildElement(0);
    auto* equipment = root->getChildByName("Equipment");

    // A category of the name is passed for the preset inside it.
    EXPECT_EQ(PresetStore::findChainPreset(rack, "Mix"), rack->getChildElement(0)->getChildElement(0));
    EXPECT_EQ(PresetStore::findChainPreset(rack, "Bus")->getStringAttribute("name"), "Bus");
    EXPECT_EQ(PresetStore::findChainPreset(rack, "bus"), rack->getChildElement(2)); // case counts
    // A preset with no name attribute reads as an empty name, so an empty search finds it instead
    // of returning null.
    EXPECT_EQ(PresetStore::findChainPreset(rack, ""), rack->getChildElement(1));
    EXPECT_EQ(PresetStore::findChainPreset(rack, "none"), nullptr);

    // The list keeps document order, the nameless entry and the duplicate, so three children give
    // three strings.
    EXPECT_EQ(PresetStore::getEquipPresets(equipment, "UA_1176"), juce::StringArray("Soft", "", "Soft"));
    EXPECT_TRUE(PresetStore::getEquipPresets(equipment, "EMPTY").isEmpty());
    // Of the two presets called "Soft", the first in document order wins: child 0, not child 2.
    EXPECT_EQ(PresetStore::findEquipPreset(equipment, "UA_1176", "Soft"), equipment->getChildElement(0)->getChildElement(0));
    EXPECT_EQ(PresetStore::findEquipPreset(equipment, "UA_1176", "soft"), nullptr);
    EXPECT_TRUE(PresetStore::getEquipPresets(equipment, "NEW").isEmpty()); // creates the model's element
    EXPECT_EQ(equipment->getChildElement(2)->getStringAttribute("name"), "NEW");

    Files f;
    PresetStore store(f.factory, f.user);
    store.setCurrentChainPreset(rack->getChildElement(2));
    EXPECT_EQ(store.getCurrentChainPreset(), "bus");
    store.setCurrentChainPreset(rack->getChildElement(1));
    EXPECT_EQ(store.getCurrentChainPreset(), "");
    // A name is set again first, so that the null call has something to clear; the nameless preset
    // had already left it empty.
    store.setCurrentChainPreset(rack->getChildElement(2));
    store.setCurrentChainPreset(nullptr);
    EXPECT_EQ(store.getCurrentChainPreset(), "");
}

TEST(PresetStore, ServersAndHandEditsSurviveWrites)
{
    Files f;
    f.user.create();
    // The file has neither an Equipment element nor a server "B", so the store has to add both
    // around what is already there.
    f.user.replaceWithText("<Top extra=\"kept\"><Server name=\"A\"><RackPresets><Preset name=\"Old\"/></RackPresets></Server>"
                           "<Unknown/></Top>");
    PresetStore store(f.factory, f.user);
    store.setServer("B");
    ASSERT_TRUE(store.changeUserPresets([](PresetStore::UserTree& t) {
        PresetStore::getEquipElement(&t.equipment, "UA_1176")->createNewChildElement("Preset")->setAttribute("name", "P");
    }));
    // The file is parsed afresh, so the checks see what reached the disk and not the store's own
    // tree.
    auto written = juce::parseXML(f.user);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->getStringAttribute("extra"), "kept");
    EXPECT_NE(written->getChildByName("Unknown"), nullptr);
    // The search starts at the root here and still finds "Old", two levels further down inside
    // Server and RackPresets.
    EXPECT_NE(PresetStore::findChainPreset(written.get(), "Old"), nullptr); // server A kept
    EXPECT_NE(written->getChildByAttribute("name", "B"), nullptr);          // server B added
    const auto text = f.user.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml"));
    EXPECT_TRUE(text.contains("\r\n"));
}

TEST(PresetStore, TwoInstancesKeepEachOthersPresets)
{
    Files f;
    // Both stores are constructed before either writes, so neither starts out knowing the other's
    // preset.
    PresetStore first(f.factory, f.user), second(f.factory, f.user);
    auto add = [](PresetStore& s, const char* name) {
        return s.changeUserPresets([name](PresetStore::UserTree& t) {
            PresetStore::getEquipElement(&t.equipment, "UA_1176")->createNewChildElement("Preset")->setAttribute("name", name);
        });
    };
    ASSERT_TRUE(add(first, "from first"));
    ASSERT_TRUE(add(second, "from second")); // second read the file before first wrote
    // The second store's change lands on top of what the first wrote, hence this order, and its
    // tree in memory shows both presets as well.
    EXPECT_EQ(PresetStore::getEquipPresets(second.getUserEquipment(), "UA_1176"),
              juce::StringArray("from first", "from second"));
    auto disk = juce::parseXML(f.user);
    EXPECT_EQ(PresetStore::getEquipPresets(disk->getChildByName("Equipment"), "UA_1176").size(), 2);
}

TEST(PresetStore, ChangeBetweenAHostThreadsServerReadAndItsHandOverStays)
{
    // A connection names the server on its own thread: the files are read there and the
    // trees handed to the message thread later. A preset saved in between must survive.
    Files f;
    PresetStore store(f.factory, f.user);
    // The join ends the thread, but the hand-over still waits for the message loop, which first
    // runs further down. The change in between therefore falls into the gap, and a hand-over that
    // merely swapped in the trees read earlier would lose it.
    std::thread([&] { store.setServer("Studio"); }).join();
    ASSERT_TRUE(store.changeUserPresets([](PresetStore::UserTree& t) {
        t.rackPresets.createNewChildElement("Preset")->setAttribute("name", "Saved meanwhile");
    }));
    pwtest::runLoopFor(20); // the hand-over
    EXPECT_EQ(store.getServer(), "Studio");
    EXPECT_NE(PresetStore::findChainPreset(store.getUserRackPresets(), "Saved meanwhile"), nullptr);
}

TEST(PresetStore, UnreadableUserFileIsKeptAndReported)
{
    Files f;
    f.user.create();
    f.user.replaceWithText("<Top><unclosed>");
    juce::StringArray told;
    PresetStore store(f.factory, f.user);
    // The handler is set only after construction, yet the report is there at once, so a problem
    // found earlier is held until someone can be told. told is declared before the store because
    // the handler refers to it.
    store.setProblemHandler([&](const juce::String& t) { told.add(t); });
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("presets.xml.bad"));
    EXPECT_EQ(f.user.getSiblingFile("presets.xml.bad").loadFileAsString(), "<Top><unclosed>");
    // Even a change that does nothing writes the file, which replaces the unreadable text with XML
    // that parses.
    EXPECT_TRUE(store.changeUserPresets([](PresetStore::UserTree&) {}));
    EXPECT_NE(juce::parseXML(f.user), nullptr);
    EXPECT_EQ(told.size(), 1); // kept once
}

TEST(PresetStore, FailedWriteIsReported)
{
    Files f;
    const auto blocked = f.dir.getChildFile("blocked");
    // A plain file stands where the parent folder would have to be, so the presets file below it
    // cannot be created.
    blocked.replaceWithText("a file where the folder should be");
    juce::StringArray told;
    PresetStore store(f.factory, blocked.getChildFile("presets.xml"));
    store.setProblemHandler([&](const juce::String& t) { told.add(t); });
    EXPECT_FALSE(store.changeUserPresets([](PresetStore::UserTree& t) { t.equipment.createNewChildElement("Equip"); }));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("could not be saved"));
    // The failed write does not undo the change: the one child is the Equip element added by the
    // callback.
    EXPECT_EQ(store.getUserEquipment()->getNumChildElements(), 1); // kept in memory
}
