// The output device selector over a device manager with fake device types: which
// devices and rates it offers, the channel pairs and their switching, its rows and sizes.
#include <gtest/gtest.h>

#include "DeviceSelectorComponent.h"
#include "FakeDeviceType.h"
#include "TestEnv.h"

#include <memory>

namespace
{
using pwtest::FakeDeviceSpec;
using pwtest::FakeDeviceType;
using Panel = AudioDeviceSettingsPanel;
using ChannelList = AudioDeviceSettingsPanel::ChannelSelectorListBox;

// A device manager holding the given types (no platform type), opened on the first
// device of the first type with two outputs.
struct Rig
{
    // Takes plain pointers made with new and hands them over to the manager, so a test must not
    // delete them. The types are added before initialise, which then has these fakes to open from;
    // getDefaultDeviceIndex answers 0, the first device of a type.
    explicit Rig(std::vector<FakeDeviceType*> types)
    {
        for (auto* t : types)
        {
            // From here the manager owns the type. The pointer kept in fakes is borrowed and stays
            // good while the manager lives, which is what lets a test read madeCount later.
            manager.addAudioDeviceType(std::unique_ptr<juce::AudioIODeviceType>(t));
            fakes.push_back(t);
        }
        // No inputs, two outputs, no saved setup, and false so that no default device is picked in
        // place of one that fails.
        manager.initialise(0, 2, nullptr, false);
        // Opening the first device already went through createDevice. Clearing the counts here
        // means that madeCount afterwards shows what the selector itself asked for.
        for (auto* t : fakes)
            t->resetCounts();
    }

    // Closes the device while the manager and its types still stand, before the members are
    // destroyed.
    ~Rig() { manager.closeAudioDevice(); }

    // Gives the items of the output list in order as text and id joined by "#", such as "Edge#6",
    // so one comparison covers wording, ids and order.
    juce::StringArray offeredDevices(Panel& panel)
    {
        juce::StringArray names;
        auto* list = panel.getOutputDeviceList();
        for (int i = 0; i < list->getNumItems(); ++i)
            names.add(list->getItemText(i) + "#" + juce::String(list->getItemId(i)));
        return names;
    }

    // Owns the types that fakes points to. A selector keeps working on this manager, so the tests
    // declare the rig first and the selector after it, which destroys the selector first.
    juce::AudioDeviceManager manager;
    std::vector<FakeDeviceType*> fakes;
};

// Fills in name, rates and outputs and leaves the rest at the defaults: buffer sizes 256 and 512,
// no control panel, can be made. The spec comes back by value, so a test can still change it
// before it goes into a type.
FakeDeviceSpec device(const juce::String& name, juce::Array<double> rates, juce::StringArray outputs = { "Out 1", "Out 2" })
{
    FakeDeviceSpec s;
    s.name = name;
    s.rates = std::move(rates);
    s.outputs = std::move(outputs);
    return s;
}

// Asks the component for its own text, so the expectations follow the wording the selector uses.
juce::String noDevice()
{
    return DeviceSelectorComponent::getNoDeviceString();
}
} // namespace

// Of six entries two remain. Old Box stops at 32000 Hz, Mute Box lists no rate, one entry has no
// name and Unplugged cannot be made. Edge stays because one of its rates reaches 44100, and as
// sixth entry it keeps id 6 although it is shown second.
TEST(DeviceSelector, OffersOnlyDevicesThatPlayAtFullRateAndProbesEachOncePerScan)
{
    auto unmakeable = device("Unplugged", { 48000.0 });
    // createDevice will answer null for this name, so the scan has to cope with a listed device
    // that cannot be made.
    unmakeable.creatable = false;
    auto* type = new FakeDeviceType("Fake", { device("Studio Out", { 44100.0, 48000.0, 96000.0 }),
                                              device("Old Box", { 22050.0, 32000.0 }),
                                              device("Mute Box", {}),
                                              device("", { 48000.0 }),
                                              unmakeable,
                                              device("Edge", { 8000.0, 44100.0 }) });
    Rig rig({ type });
    DeviceSelectorComponent selector(rig.manager, 2);
    selector.setSize(500, 400);
    auto* panel = selector.getSettingsPanel();
    ASSERT_NE(panel, nullptr);

    // Ids stay the positions in the type's whole list; the no-device item is -1.
    EXPECT_EQ(rig.offeredDevices(*panel), (juce::StringArray { "Studio Out#1", "Edge#6", noDevice() + "#-1" }));
    EXPECT_EQ(panel->getOutputDeviceList()->getSelectedId(), 1) << "the open device is shown";
    EXPECT_EQ(panel->getOutputDeviceList()->getText(), "Studio Out");
    EXPECT_TRUE(panel->getTestButton()->isEnabled());

    // The open device answered for itself; the others were made once each.
    EXPECT_EQ(type->madeCount("Studio Out"), 0);
    // Made once although it is not offered: its rates are known only after the device has been
    // made.
    EXPECT_EQ(type->madeCount("Old Box"), 1);
    EXPECT_EQ(type->madeCount("Unplugged"), 1);
    EXPECT_EQ(type->madeCount(""), 0) << "a nameless entry is skipped";

    // Refreshes reuse what the scan found.
    panel->refreshControls();
    // A second refresh in a row. If refreshing probed again, the counts below would have risen to
    // 2 or 3.
    panel->refreshControls();
    EXPECT_EQ(type->madeCount("Old Box"), 1);
    EXPECT_EQ(type->madeCount("Edge"), 1);
}

// A combo box reports id 0 when no item is selected. That keeps an open device that is not in the
// list (0) apart from a deliberate choice of no device (-1).
TEST(DeviceSelector, OpenDeviceBelowFullRateShowsNoNameAndKeepsTestEnabled)
{
    auto* type = new FakeDeviceType("Fake", { device("Old Box", { 22050.0, 32000.0 }),
                                              device("Studio Out", { 48000.0 }) });
    Rig rig({ type });
    // The manager opens the first device whatever its rates are. Without this the test would not
    // reach the case of an open device missing from the list.
    ASSERT_EQ(rig.manager.getAudioDeviceSetup().outputDeviceName, "Old Box");
    DeviceSelectorComponent selector(rig.manager, 2);
    auto* panel = selector.getSettingsPanel();
    ASSERT_NE(panel, nullptr);

    // Studio Out is second in the type's list, so its id is 2 even with Old Box left out before
    // it.
    EXPECT_EQ(rig.offeredDevices(*panel), (juce::StringArray { "Studio Out#2", noDevice() + "#-1" }));
    EXPECT_EQ(panel->getOutputDeviceList()->getSelectedId(), 0);
    EXPECT_EQ(panel->getOutputDeviceList()->getText(), "");
    EXPECT_TRUE(panel->getTestButton()->isEnabled());

    // Rates below 44100 Hz are not offered; the current one shows as text only.
    auto* rates = panel->getSampleRateList();
    ASSERT_NE(rates, nullptr);
    EXPECT_EQ(rates->getNumItems(), 0);
    // The expected text is built from the rate the device reports, because the manager picks that
    // rate when it opens the device.
    EXPECT_EQ(rates->getText(), juce::String(juce::roundToInt(rig.manager.getCurrentAudioDevice()->getCurrentSampleRate())) + " Hz");
    EXPECT_EQ(rates->getSelectedId(), 0);
}

// 32000 Hz drops out and four rates remain. The id of a rate item is the rate in Hz, and the id of
// a buffer item is its size in samples, so a choice can be applied from the id alone.
TEST(DeviceSelector, SampleRatesFromFullRateUpAndBufferSizeTexts)
{
    auto spec = device("Studio Out", { 32000.0, 44100.0, 48000.0, 88200.0, 96000.0 });
    // Four sizes replace the default pair. They have to be set before the spec is copied into the
    // type.
    spec.bufferSizes = { 64, 256, 480, 1024 };
    auto* type = new FakeDeviceType("Fake", { spec });
    Rig rig({ type });
    DeviceSelectorComponent selector(rig.manager, 2);
    auto* panel = selector.getSettingsPanel();
    ASSERT_NE(panel, nullptr);

    auto* rates = panel->getSampleRateList();
    juce::StringArray texts;
    for (int i = 0; i < rates->getNumItems(); ++i)
        texts.add(rates->getItemText(i) + "#" + juce::String(rates->getItemId(i)));
    EXPECT_EQ(texts, (juce::StringArray { "44100 Hz#44100", "48000 Hz#48000", "88200 Hz#88200", "96000 Hz#96000" }));

    auto* sizes = panel->getBufferSizeList();
    ASSERT_EQ(sizes->getNumItems(), 4);
    // The milliseconds in the buffer texts depend on the running rate, so it is read from the
    // device and not assumed.
    const double rate = rig.manager.getCurrentAudioDevice()->getCurrentSampleRate();
    EXPECT_EQ(sizes->getItemText(0), Panel::bufferSizeText(64, rate));
    EXPECT_EQ(sizes->getItemId(3), 1024);

    // Choosing an item applies it to the device manager.
    rates->setSelectedId(96000, juce::dontSendNotification);
    // The item was selected without notifying listeners, so this call alone carries the choice
    // from the combo box to the manager.
    panel->applyChoice(Panel::Choice::sampleRate);
    EXPECT_EQ(rig.manager.getAudioDeviceSetup().sampleRate, 96000.0);
    sizes->setSelectedId(480, juce::dontSendNotification);
    panel->applyChoice(Panel::Choice::bufferSize);
    EXPECT_EQ(rig.manager.getAudioDeviceSetup().bufferSize, 480);
}

TEST(DeviceSelector, BufferSizeTextTable)
{
    struct Case
    {
        int size;
        double rate;
        const char* text;
    };
    const Case cases[] = {
        { 256, 48000.0, "256 samples (5.3 ms)" },
        { 480, 48000.0, "480 samples (10.0 ms)" },
        { 512, 44100.0, "512 samples (11.6 ms)" },
        { 64, 96000.0, "64 samples (0.7 ms)" },
        { 2048, 88200.0, "2048 samples (23.2 ms)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Panel::bufferSizeText(c.size, c.rate), c.text) << c.size << " at " << c.rate;
}

// A device may report no rate, and dividing by it would give no usable time. The text then comes
// out as it would at 48000 Hz, so 256 samples read 5.3 ms.
TEST(DeviceSelector, RateOfZeroGivesBufferTextsAt48k)
{
    auto* type = new FakeDeviceType("Fake", { device("Studio Out", { 48000.0 }) });
    Rig rig({ type });
    // The manager returns the base class, and forceRate exists only in the fake.
    auto* fake = dynamic_cast<pwtest::FakeDevice*>(rig.manager.getCurrentAudioDevice());
    ASSERT_NE(fake, nullptr);
    // Has to happen before the selector is built, so that the list is filled while the device
    // reports zero.
    fake->forceRate(0.0);

    DeviceSelectorComponent selector(rig.manager, 2);
    auto* sizes = selector.getSettingsPanel()->getBufferSizeList();
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(sizes->getItemText(0), "256 samples (5.3 ms)");
}

// The second name loses the part it shares with the first, cut back to a space. "Input 11" and
// "Input 12" share "Input 1", but the cut falls after "Input ", so the row reads "Input 11 + 12"
// and not "Input 11 + 2".
TEST(DeviceSelector, ChannelPairNames)
{
    struct Case
    {
        const char* first;
        const char* second;
        const char* row;
    };
    const Case cases[] = {
        { "Output 1", "Output 2", "Output 1 + 2" },
        { "Input 11", "Input 12", "Input 11 + 12" },
        { "Left", "Right", "Left + Right" },
        { "OUT 3", "out 4", "OUT 3 + 4" },         // compared ignoring case
        { "Main L ", " Main R", "Main L + Main R" }, // no common part at a space
        { "Mon A", "Mon B", "Mon A + B" },
        { "Line1", "Line2", "Line1 + Line2" },       // split only at a space
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelList::pairName(c.first, c.second), c.row) << c.first << " / " << c.second;
}

// Switching a bit on when the maximum is reached first clears another one. With "1100", index 3
// and a maximum of 2, bit 0 goes and bit 3 comes, which gives "0101". Switching a bit off works
// only while more than the minimum are set.
TEST(DeviceSelector, ToggleChannelBitTable)
{
    struct Case
    {
        // The leftmost character is bit 0, so "0010" means bit 2. This is the reverse of
        // BigInteger's toString(2), which the pair test further down uses.
        const char* bitsBefore; // lowest bit first
        int index, minimum, maximum;
        const char* bitsAfter;
    };
    const Case cases[] = {
        { "10", 1, 1, 1, "01" },      // at the maximum: the lower active bit makes room
        { "0010", 0, 1, 1, "1000" },  // the new bit lies below: the highest goes
        { "1000", 0, 1, 1, "1000" },  // the only active bit stays (minimum)
        { "1100", 1, 1, 2, "1000" },  // above the minimum: cleared
        { "1100", 3, 1, 2, "0101" },  // lowest below the new one goes
        { "0000", 2, 0, 2, "0010" },  // room left: just set
        { "1010", 1, 0, 3, "1110" },
    };
    for (const auto& c : cases)
    {
        juce::BigInteger bits;
        for (int i = 0; c.bitsBefore[i] != 0; ++i)
            bits.setBit(i, c.bitsBefore[i] == '1');
        ChannelList::toggleChannelBit(bits, c.index, c.minimum, c.maximum);
        // Reads back as many bits as bitsAfter has characters, lowest first, to get a text in the
        // same order as the table.
        juce::String after;
        for (int i = 0; c.bitsAfter[i] != 0; ++i)
            after << (bits[i] ? "1" : "0");
        EXPECT_EQ(after, c.bitsAfter) << c.bitsBefore << " index " << c.index;
    }
}

// The heights fit 22 per row plus 2: two rows give 46 and three give 68. Five rows stop at 90,
// which is what four rows take. An odd last output gets a row of its own, with the spaces around
// its name removed.
TEST(DeviceSelector, ChannelListRowsAndHeights)
{
    struct Case
    {
        juce::StringArray outputs;
        juce::StringArray rows; // empty: no channel list
        int height;
    };
    const std::vector<Case> cases = {
        { { "Out 1", "Out 2" }, {}, 0 },
        { { "Out 1", "Out 2", " Out 3 " }, { "Out 1 + 2", "Out 3" }, 46 },
        { { "A 1", "A 2", "A 3", "A 4", "A 5", "A 6" }, { "A 1 + 2", "A 3 + 4", "A 5 + 6" }, 68 },
        { { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" }, { "1 + 2", "3 + 4", "5 + 6", "7 + 8", "9 + 10" }, 90 },
    };
    for (const auto& c : cases)
    {
        // A new type for each case, since the rig's manager takes ownership and destroys it at the
        // end of the loop body.
        auto* type = new FakeDeviceType("Fake", { device("Box", { 48000.0 }, c.outputs) });
        Rig rig({ type });
        DeviceSelectorComponent selector(rig.manager, 2);
        selector.setSize(500, 400);
        auto* list = selector.getSettingsPanel()->getOutputChannelList();
        // Two outputs are a single pair and leave nothing to choose, so the panel has no list and
        // the checks below would have nothing to look at.
        if (c.rows.isEmpty())
        {
            EXPECT_EQ(list, nullptr) << c.outputs.size() << " outputs";
            continue;
        }
        ASSERT_NE(list, nullptr) << c.outputs.size() << " outputs";
        EXPECT_EQ(list->getItems(), c.rows);
        EXPECT_EQ(list->getHeight(), c.height) << c.outputs.size() << " outputs";
        EXPECT_EQ(selector.getSettingsPanel()->getOutputChannelLabel()->getText(), "Active output channels:");
    }
}

// A row stands for two neighbouring channels: row r covers bits 2r and 2r + 1, so row 2 sets bits
// 4 and 5, printed as "110000".
TEST(DeviceSelector, TickingAnotherPairMovesTheOutputAndTheActivePairStays)
{
    auto* type = new FakeDeviceType("Fake", { device("Box", { 48000.0 }, { "Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6" }) });
    Rig rig({ type });
    DeviceSelectorComponent selector(rig.manager, 2);
    auto* list = selector.getSettingsPanel()->getOutputChannelList();
    ASSERT_NE(list, nullptr);

    // Prints the highest channel first and without leading zeros; "11" is the first two outputs.
    const auto outputs = [&] { return rig.manager.getAudioDeviceSetup().outputChannels.toString(2); };
    EXPECT_EQ(outputs(), "11");

    list->toggleRow(2);
    EXPECT_EQ(outputs(), "110000");
    list->toggleRow(2);
    EXPECT_EQ(outputs(), "110000") << "the only active pair stays on";
    list->toggleRow(0);
    EXPECT_EQ(outputs(), "11");
    // Six outputs make rows 0 to 2, so row 7 lies well outside.
    list->toggleRow(7);
    EXPECT_EQ(outputs(), "11") << "a row that does not exist changes nothing";
}

// With one type the panel starts at 15. A type list moves it down by 24 + 18 = 42, and the
// selector grows by the same 42. The control panel and reset buttons depend on the open device
// having a control panel.
TEST(DeviceSelector, SelectorHeightFollowsTypesAndPanel)
{
    {
        auto* type = new FakeDeviceType("Fake", { device("Box", { 48000.0 }) });
        Rig rig({ type });
        DeviceSelectorComponent selector(rig.manager, 2);
        selector.setSize(500, 400);
        auto* panel = selector.getSettingsPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(selector.getDeviceTypeList(), nullptr) << "one type: no type list";
        EXPECT_EQ(panel->getY(), 15);
        EXPECT_EQ(selector.getHeight(), 15 + panel->getHeight() + 6 + 24);
        EXPECT_EQ(panel->getControlPanelButton(), nullptr);
        EXPECT_EQ(panel->getResetButton(), nullptr);
    }
    {
        auto withPanel = device("Desk", { 48000.0 });
        withPanel.controlPanel = true;
        auto* first = new FakeDeviceType("First", { withPanel });
        auto* second = new FakeDeviceType("Second", { device("Other", { 48000.0 }) });
        // The first type's device is the one opened, so the panel starts with Desk and its two
        // buttons.
        Rig rig({ first, second });
        DeviceSelectorComponent selector(rig.manager, 2);
        selector.setSize(500, 400);
        auto* panel = selector.getSettingsPanel();
        ASSERT_NE(selector.getDeviceTypeList(), nullptr);
        EXPECT_EQ(selector.getDeviceTypeList()->getText(), "First");
        EXPECT_EQ(panel->getY(), 15 + 24 + 18);
        EXPECT_EQ(selector.getHeight(), 15 + 42 + panel->getHeight() + 6 + 24);
        ASSERT_NE(panel->getControlPanelButton(), nullptr);
        ASSERT_NE(panel->getResetButton(), nullptr);
        EXPECT_LT(panel->getControlPanelButton()->getX(), panel->getResetButton()->getX());

        // Choosing the other type rebuilds the panel for it.
        selector.getDeviceTypeList()->setSelectedId(2, juce::dontSendNotification);
        // Type ids count from 1, so 2 is the second type. The call does what the list's own
        // notification would have started.
        selector.switchDeviceType();
        EXPECT_EQ(rig.manager.getCurrentAudioDeviceType(), "Second");
        // The panel is fetched again here and below because the pointer taken before the switch
        // belongs to the panel that was replaced.
        ASSERT_NE(selector.getSettingsPanel(), nullptr);
        EXPECT_EQ(selector.getSettingsPanel()->getOutputDeviceList()->getText(), "Other");
        EXPECT_EQ(selector.getSettingsPanel()->getControlPanelButton(), nullptr);
    }
}

// Goes from an open device to none and back, and checks that the rows which depend on a device
// disappear and return.
TEST(DeviceSelector, NoDeviceItemClosesTheDeviceAndLeavesOnlyTheOutputRow)
{
    // Four outputs, so that a channel list is there at first and its removal can be seen.
    auto* type = new FakeDeviceType("Fake", { device("Box", { 48000.0 }, { "Out 1", "Out 2", "Out 3", "Out 4" }) });
    Rig rig({ type });
    DeviceSelectorComponent selector(rig.manager, 2);
    selector.setSize(500, 400);
    auto* panel = selector.getSettingsPanel();
    ASSERT_NE(panel->getOutputChannelList(), nullptr);

    panel->getOutputDeviceList()->setSelectedId(-1, juce::dontSendNotification);
    // The id -1 chosen above is the no-device item. Applying it stores an empty output name, and
    // the manager closes its device.
    panel->applyChoice(Panel::Choice::outputDevice);
    pwtest::runLoopFor(50); // the manager's change message

    EXPECT_EQ(rig.manager.getAudioDeviceSetup().outputDeviceName, "");
    EXPECT_EQ(rig.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(panel->getOutputChannelList(), nullptr);
    EXPECT_EQ(panel->getSampleRateList(), nullptr);
    EXPECT_EQ(panel->getBufferSizeList(), nullptr);
    // The selection is the no-device item itself, not 0, which would mean an open device that is
    // not listed.
    EXPECT_EQ(panel->getOutputDeviceList()->getSelectedId(), -1);
    EXPECT_FALSE(panel->getTestButton()->isEnabled());

    // And back: the device opens again with its rows.
    panel->getOutputDeviceList()->setSelectedId(1, juce::dontSendNotification);
    panel->applyChoice(Panel::Choice::outputDevice);
    // The manager's change message is delivered asynchronously, so the loop runs before the rows
    // are checked.
    pwtest::runLoopFor(50);
    EXPECT_NE(rig.manager.getCurrentAudioDevice(), nullptr);
    EXPECT_NE(panel->getSampleRateList(), nullptr);
    EXPECT_NE(panel->getOutputChannelList(), nullptr);
}
