// The two digital reverbs: their tables (texts, time menus, banks, factory programs),
// the byte forms their units take (nibbles, check values, TC_M5000's value words), and
// both panels against the recording session, their timers ticked by hand. The last
// test drives a BRIC_M7 against the fake audio server, which checks every message as
// the unit would.
#include "BRIC_M7.h"
#include "PanelFactory.h"
#include "RackTestSupport.h"
#include "ReverbTables.h"
#include "SessionTestSupport.h"
#include "TC_M5000.h"

#include <gtest/gtest.h>

using namespace reverb;

namespace
{
// Copies the block into a vector, because gtest compares vectors element by element and prints
// them when they differ.
std::vector<juce::uint8> bytesOf(const juce::MemoryBlock& m)
{
    const auto* b = static_cast<const juce::uint8*>(m.getData());
    return { b, b + m.getSize() };
}

// Both ends are included, so slice(b, 72, 76) gives five bytes. The range is not checked, so
// callers first make sure that the message is at least to + 1 bytes long.
std::vector<juce::uint8> slice(const std::vector<juce::uint8>& b, size_t from, size_t to) // inclusive
{
    return { b.begin() + (long) from, b.begin() + (long) to + 1 };
}

// Turns spaced hex text into bytes, so "F0 00 62" gives three. The cast keeps the low eight bits
// of each token, so a token should hold at most two digits.
std::vector<juce::uint8> hex(const char* text)
{
    std::vector<juce::uint8> out;
    for (const auto& t : juce::StringArray::fromTokens(text, " ", ""))
        out.push_back((juce::uint8) t.getHexValue32());
    return out;
}

// The host side keeps each parameter as 0 to 1, and this reads it back in its own units. The cast
// cuts off a fraction instead of rounding it, so it suits parameters that hold whole numbers.
int plain(const juce::RangedAudioParameter& p)
{
    return (int) p.convertFrom0to1(p.getValue());
}

// The inverse of plain(). It goes through the host notification, as automation would, so the
// panel's listeners react to it; the tests below read the changed labels straight after the call,
// without a tick.
void setPlain(juce::RangedAudioParameter& p, int v)
{
    p.setValueNotifyingHost(p.convertTo0to1((float) v));
}
} // namespace

//==============================================================================
TEST(ReverbTables, KnobTextsAtTheirEdges)
{
    struct Case
    {
        // The full length stands in every row, so a table that gains or loses an entry fails even
        // where the text at the tested position still matches.
        const juce::StringArray& table;
        int size, position;
        const char* text;
    };
    // The rows sit at the ends of each table and where its spelling or step changes, for instance
    // "-15 dB" at 5 against "-14dB" at 6. Spaces count, as the texts are compared exactly. Early
    // Mix turns at its middle: up to position 20 the left number rises to 20, after it the right
    // one falls, so 21 reads "20 <> 19" and 40 reads "20 <> 0".
    const Case cases[] = {
        { bricModulationLabels(), 12, 0, "Off" },   { bricModulationLabels(), 12, 1, "Low" },
        { bricModulationLabels(), 12, 10, "9" },    { bricModulationLabels(), 12, 11, "High" },
        { bricDelayModLabels(), 12, 11, "High" },   { bricDiffusionLabels(), 11, 0, "Low" },
        { bricDensityLabels(), 11, 10, "High" },    { bricVlfLabels(), 21, 0, "-20 dB" },
        { bricVlfLabels(), 21, 5, "-15 dB" },       { bricVlfLabels(), 21, 6, "-14dB" },
        { bricVlfLabels(), 21, 20, "0 dB" },        { bricSizeLabels(), 31, 0, "Small" },
        { bricSizeLabels(), 31, 1, "  1  " },       { bricSizeLabels(), 31, 15, " 15  " },
        { bricSizeLabels(), 31, 30, "Large" },      { bricRolloffLabels(), 71, 0, "80Hz" },
        { bricRolloffLabels(), 71, 13, "800Hz" },   { bricRolloffLabels(), 71, 14, "1000Hz" },
        { bricRolloffLabels(), 71, 69, "22000Hz" }, { bricRolloffLabels(), 71, 70, "Full" },
        { bricEarlySelectLabels(), 32, 0, "  0  " }, { bricEarlySelectLabels(), 32, 31, " 31  " },
        { bricEarlyMixLabels(), 41, 0, "0 <> 20" }, { bricEarlyMixLabels(), 41, 20, "20 <> 20" },
        { bricEarlyMixLabels(), 41, 21, "20 <> 19" }, { bricEarlyMixLabels(), 41, 40, "20 <> 0" },
        { bricDelayLevelLabels(), 16, 0, "Off" },   { bricDelayLevelLabels(), 16, 1, "-20dB" },
        { bricDelayLevelLabels(), 16, 15, "-6dB" }, { bricHfMultLabels(), 17, 0, "0.20 X" },
        { bricHfMultLabels(), 17, 16, "1.00 X" },   { bricHfXoverLabels(), 37, 0, "200Hz" },
        { bricHfXoverLabels(), 37, 10, "800Hz" },   { bricHfXoverLabels(), 37, 11, "1000Hz" },
        { bricHfXoverLabels(), 37, 13, "1400Hz" },  { bricHfXoverLabels(), 37, 36, "16000Hz" },
        { bricLfMultLabels(), 57, 36, "2.00 X" },   { bricLfMultLabels(), 57, 37, "2.10 X" },
        { bricLfMultLabels(), 57, 56, "4.00 X" },   { bricLfXoverLabels(), 27, 0, "80Hz" },
        { bricLfXoverLabels(), 27, 26, "4800Hz" },
    };
    // A StringArray gives an empty string for a position outside it, so a table that is too short
    // shows up as a failed comparison and the remaining rows still run.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.text) + " at " + juce::String(c.position));
        EXPECT_EQ(c.table.size(), c.size);
        EXPECT_EQ(c.table[c.position], c.text);
    }

    // Wet and Dry Mix: the text and the level code the unit receives.
    const std::tuple<int, const char*, int> mix[] = { { 0, "Off", 0 },         { 1, "-60.0 dB", 1 },   { 55, "-6.0 dB", 109 },
                                                      { 56, "-5.5 dB", 110 },  { 62, "-2.5dB", 116 },  { 65, "-1.0dB", 119 },
                                                      { 66, "-0.5 dB", 120 },  { 67, "Full", 121 } };
    // An assert, because the loop below indexes the vector directly and its last row needs
    // position 67.
    ASSERT_EQ(bricMixLevels().size(), 68u);
    // The code is not simply the position. Position 1 has code 1, but in the rows from 55 up the
    // code is the position plus 54: 55 gives 109, 56 gives 110 and 67 gives 121.
    for (const auto& [v, text, code] : mix)
    {
        EXPECT_EQ(bricMixLevels()[(size_t) v].label, text) << v;
        EXPECT_EQ(bricMixCode(v), code) << v;
    }
    EXPECT_EQ(bricMixCode(68), 68) << "outside the table the position itself";
    EXPECT_EQ(bricMixCode(-1), -1);
}

TEST(ReverbTables, TimeMenusExpandInTheirOwnPrecision)
{
    const auto& pre = bricPreDelayMenu();
    ASSERT_EQ(pre.texts.size(), 86);
    // The sizes add up to the 86 texts. They also locate each group: 20 + 15 + 13 = 48, so
    // position 48 opens the fourth group, whose 12 entries run from 204 to 292 in steps of 8.
    EXPECT_EQ(pre.groupSizes, (std::vector<int> { 20, 15, 13, 12, 13, 13 }));
    EXPECT_EQ(pre.texts[0], "  0 mSec");
    EXPECT_EQ(pre.texts[5], " 10 mSec");
    EXPECT_EQ(pre.texts[19], " 38 mSec");
    EXPECT_EQ(pre.texts[20], " 40 mSec");
    EXPECT_EQ(pre.texts[48], "204 mSec") << "item 49, the first of \"204ms - 292ms\"";
    EXPECT_EQ(pre.texts[85], "500 mSec");

    const auto& delay = bricDelayTimeMenu();
    ASSERT_EQ(delay.texts.size(), 113);
    // Nine groups add up to 113. The checked texts fit steps of 8 ms from 100: position 13 is 100
    // + 104 = 204, and position 112 is 100 + 896 = 996.
    EXPECT_EQ(delay.groupSizes, (std::vector<int> { 13, 12, 13, 12, 13, 12, 13, 12, 13 }));
    EXPECT_EQ(delay.texts[0], "100 mSec");
    EXPECT_EQ(delay.texts[13], "204 mSec");
    EXPECT_EQ(delay.texts[112], "996 mSec");

    const auto& reverb = bricReverbTimeMenu();
    ASSERT_EQ(reverb.texts.size(), 137);
    // The first group has 16 entries, 0.20 to 0.95 in steps of 0.05, so position 16 is the first
    // of the second group and reads 1.00. A group that included its upper end would give 1.00
    // twice and shift every later position, and with it the values stored for this parameter.
    EXPECT_EQ(reverb.groupSizes, (std::vector<int> { 16, 20, 20, 10, 10, 10, 10, 10, 10, 10, 11 }));
    EXPECT_EQ(reverb.texts[0], "0.20 Sec ");
    EXPECT_EQ(reverb.texts[12], "0.80 Sec ");
    EXPECT_EQ(reverb.texts[15], "0.95 Sec ");
    EXPECT_EQ(reverb.texts[16], "1.00 Sec ");
    EXPECT_EQ(std::count(reverb.texts.begin(), reverb.texts.end(), juce::String("1.00 Sec ")), 1) << "1.00 once, from row 1";
    EXPECT_EQ(reverb.texts[135], "29.00 Sec ");
    EXPECT_EQ(reverb.texts[136], "30.00 Sec ");
    // The seconds have two decimals, so the text grows by one character once they reach two
    // digits. That happens at 16 + 20 + 20 + 5 x 10 = 106, the start of the ninth group.
    for (int i = 0; i < reverb.texts.size(); ++i)
        EXPECT_EQ(reverb.texts[i].length(), i >= 106 ? 10 : 9) << reverb.texts[i];
}

TEST(ReverbTables, BanksNamesAndFactoryPrograms)
{
    const auto& banks = bricBankNames();
    ASSERT_EQ(banks.size(), 12);
    EXPECT_EQ(banks[2], "Halls   ");
    EXPECT_EQ(banks[3], "Halls 2 ");
    std::vector<size_t> counts;
    juce::StringArray all;
    // Joins the names of all banks into one list, so that an index into it is the program number
    // that the factory records use too.
    for (const auto& names : bricPresetNames())
    {
        counts.push_back(names.size());
        all.addArray(names);
    }
    // Running sums of these counts place the programs tested below: the first five banks hold 97,
    // so program 97 opens the sixth bank, and the first eleven hold 216, so 221 is the sixth
    // program of the last bank. The total is 236.
    EXPECT_EQ(counts, (std::vector<size_t> { 15, 22, 32, 14, 14, 4, 24, 14, 36, 22, 19, 20 }));
    for (const auto& b : banks)
        EXPECT_EQ(b.length(), 8);
    for (const auto& n : all)
        EXPECT_EQ(n.length(), 15) << n;
    EXPECT_EQ(all[0], "Large Ambience ");
    EXPECT_EQ(all[13], "Bass  XXL      ");
    EXPECT_EQ(all[97], "Nonlin A       ");
    EXPECT_EQ(all[235], "Brick Chamber  ");
    // One name occurs in three banks, so a name alone does not identify a program; its number
    // does.
    EXPECT_EQ(all[3], all[18]);
    EXPECT_EQ(all[3], all[43]);

    const auto& presets = bricFactoryPresets();
    ASSERT_EQ(presets.size(), 236u);
    // A program's full name is the bank without its padding, a colon and a space, then the
    // program's name with its padding cut to a single space.
    EXPECT_EQ(presets[0].name, "Ambience: Large Ambience ");
    EXPECT_EQ(presets[97].name, "NonLin: Nonlin A ");
    EXPECT_EQ(presets[221].name, "Spaces 2: Cathedral ");
    EXPECT_EQ(presets[235].name, "Spaces 2: Brick Chamber ");
    const auto header = hex("F0 00 62 63 70 08 01 00");
    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE(i);
        const auto& s = presets[i].sysex;
        // An assert, since the slices below read up to byte 156. The layout is 8 header bytes, 144
        // bytes under the check value, 4 bytes of check value at 152 to 155, and the closing F7.
        ASSERT_EQ(s.size(), 157u);
        EXPECT_EQ(slice(s, 0, 7), header);
        EXPECT_EQ(s[156], 0xF7);
        // These bytes follow the 80-character name, which fills 8 to 87, and are the same in every
        // record.
        EXPECT_EQ(slice(s, 88, 99), hex("00 0B 00 00 00 00 08 00 00 00 00 00"));
        EXPECT_EQ(s[131], 0x02);
        // The list holds names padded to 15 characters while the record pads to 80, so the short
        // padding is cut off before the long one is added.
        const auto name = all[(int) i].trimEnd();
        EXPECT_EQ(juce::String(reinterpret_cast<const char*>(s.data() + 8), 80), name.paddedRight(' ', 80));
        // Between F0 and F7 a MIDI system exclusive message may carry data bytes alone, so the top
        // bit must be clear in all of them. The loop leaves out the two framing bytes.
        for (size_t b = 1; b < 156; ++b)
            EXPECT_LT(s[b], 0x80);
        // Recomputing the check value on a copy must change nothing. This tests the record's
        // stored bytes and storeCheckValue against each other for every program.
        auto copy = s;
        storeCheckValue(copy.data(), copy.size());
        EXPECT_EQ(copy, s) << "each record carries its own check value";
    }

    // The programs known in full, their check values as the unit stores them.
    EXPECT_EQ(slice(presets[0].sysex, 152, 156), hex("00 08 01 06 F7"));
    // The 16-bit check value is stored as four nibbles, highest first: 0x0816 becomes 00 08 01 06,
    // the bytes compared just above.
    EXPECT_EQ(computeCrc(presets[0].sysex.data() + 8, 144), 0x0816);
    EXPECT_EQ(slice(presets[97].sysex, 152, 156), hex("0C 04 0D 0F F7"));
    EXPECT_EQ(slice(presets[221].sysex, 152, 156), hex("0F 01 01 07 F7"));
    // The pair holds a menu position, not milliseconds: on the delay menu, 100 plus 50 steps of 8
    // gives 500 mSec.
    EXPECT_EQ(readPair(presets[221].sysex.data(), { 20, 134, false }), 50) << "Delay Time of Cathedral";
    EXPECT_FALSE(bricProgramIsStandIn(0));
    EXPECT_FALSE(bricProgramIsStandIn(97));
    EXPECT_FALSE(bricProgramIsStandIn(221));
    EXPECT_TRUE(bricProgramIsStandIn(1));
    EXPECT_FALSE(bricProgramIsStandIn(236));

    // The settings as stored, then with its check value.
    auto settings = bricSystemMessage();
    // The settings message has the program's layout with a shorter body: 64 bytes from byte 8, so
    // the check value lies at 72 to 75 and F7 at 76. 0x772E is stored as 07 07 02 0E.
    EXPECT_EQ(computeCrc(settings.data() + 8, 64), 0x772E);
    storeCheckValue(settings.data(), settings.size());
    EXPECT_EQ(std::vector<juce::uint8>(settings.begin() + 72, settings.end()), hex("07 07 02 0E F7"));
    // No data, whether a null pointer or a length of zero, gives 0, and the null pointer is not
    // read even though the length says 5.
    EXPECT_EQ(computeCrc(nullptr, 5), 0);
    EXPECT_EQ(computeCrc(settings.data(), 0), 0);
}

TEST(ReverbTables, M5000TextsRecordsAndMessages)
{
    // The rows probe where a table changes its step or begins to have texts. Level goes in half
    // decibels from position 20 on: -40.0 plus 80 steps of 0.5 reaches 0.0 at 100. Att has no text
    // at 19 and Hi Cut none at 13, yet those positions stay in the tables, so that the index
    // remains equal to the value.
    const std::tuple<const ValueLabels&, size_t, int, const char*> texts[] = {
        { m5000LevelLabels(), 101, 0, "Off" },       { m5000LevelLabels(), 101, 1, "-97.0 dB" },
        { m5000LevelLabels(), 101, 20, "-40.0 dB" }, { m5000LevelLabels(), 101, 21, "-39.5 dB" },
        { m5000LevelLabels(), 101, 100, "0.0 dB" },  { m5000AttLabels(), 101, 19, "" },
        { m5000AttLabels(), 101, 20, "-40.0 dB" },   { m5000ShapeLabels(), 6, 3, "Horseshoe" },
        { m5000SizeLabels(), 21, 20, "4.000" },      { m5000HiCutLabels(), 31, 13, "" },
        { m5000HiCutLabels(), 31, 14, "500 Hz" },    { m5000HiCutLabels(), 31, 30, "Flat" },
        { m5000XOverLabels(), 31, 0, "20 Hz" },      { m5000XOverLabels(), 31, 17, "1.00 kHz" },
        { m5000XOverLabels(), 31, 22, "3.15 kHz" },  { m5000XOverLabels(), 31, 26, "8.00 kHz" },
        { m5000XOverLabels(), 31, 27, "10.0 kHz" },  { m5000XOverLabels(), 31, 29, "16.0 kHz" },
        { m5000OnOffLabels(), 2, 1, "On" },
    };
    for (const auto& [table, size, v, text] : texts)
    {
        EXPECT_EQ(table.size(), size);
        EXPECT_EQ(table[(size_t) v].text, text) << v;
        // Each entry's value must equal its index, because the tables are indexed by the
        // parameter's value.
        EXPECT_EQ(table[(size_t) v].value, v);
    }

    const auto& algorithms = m5000FactoryPresets();
    ASSERT_EQ(algorithms.size(), 2u);
    EXPECT_EQ(algorithms[0].name, "Reverb 1: ");
    ASSERT_EQ(algorithms[0].records.size(), 16u);
    ASSERT_EQ(algorithms[1].records.size(), 24u);
    EXPECT_EQ(algorithms[0].records[0].name, "Invalid Preset ");
    EXPECT_EQ(algorithms[0].records[1].name, "Church 1      ");
    EXPECT_EQ(algorithms[0].records[4].name, "Vocal Dry      ");
    EXPECT_EQ(algorithms[1].records[0].name, "Wood Fir       ");
    EXPECT_EQ(algorithms[1].records[23].program, 39);
    EXPECT_EQ(algorithms[1].records[20].name, "Percussoin 1   ");
    for (int a = 0; a < 2; ++a)
        for (size_t i = 0; i < algorithms[(size_t) a].records.size(); ++i)
        {
            const auto& r = algorithms[(size_t) a].records[i];
            // Program numbers run on across the two algorithms. In the first, records 0 and 1 both
            // give program 1 and record 15 gives 15; the second starts at 16, so its record 23 is
            // program 39.
            EXPECT_EQ(r.program, a == 0 ? juce::jmax(1, (int) i) : 16 + (int) i);
            EXPECT_EQ(r.values[1], 100);
            EXPECT_EQ(r.values[2], 100);
            EXPECT_EQ(r.values[18], 0);
            EXPECT_EQ(r.values[19], 0);
            if (a == 0)
                EXPECT_EQ(std::vector<int>(r.values.begin() + 19, r.values.end()), (std::vector<int> { 0, 0, 66, 23 }));
        }
    EXPECT_FALSE(m5000RecordIsStandIn(0, 1));
    EXPECT_TRUE(m5000RecordIsStandIn(0, 2));
    EXPECT_FALSE(m5000RecordIsStandIn(1, 23));

    // Value words: two 7-bit halves, so every byte stays a data byte.
    const std::tuple<int, int, int> words[] = { { 100, 0x00, 0x64 }, { 300, 0x02, 0x2C }, { 1000, 0x07, 0x68 }, { 2000, 0x0F, 0x50 } };
    // Each row is v = high x 128 + low: 300 is 2 x 128 + 44, so 02 2C, and 2000 is 15 x 128 + 80,
    // so 0F 50.
    for (const auto& [v, high, low] : words)
    {
        const auto m = m5000ParameterMessage(0x2009, m5000Word(v));
        EXPECT_EQ(m[6], high) << v;
        EXPECT_EQ(m[7], low) << v;
        EXPECT_TRUE(m5000MessageIsClean(m.data(), m.size()));
    }
    // A parameter message has eight bytes: the parameter's number in bytes 4 and 5, whose low byte
    // is the knob, and the value word in 6 and 7. The panel tests below decode messages by these
    // positions.
    const auto decay = m5000ParameterMessage(0x2003, m5000Word(42));
    EXPECT_EQ(std::vector<juce::uint8>(decay.begin(), decay.end()), hex("33 01 01 00 20 03 00 2A"));
    // A program message is two bytes shorter and carries the program as its last byte, 39 being
    // 0x27. The length is what tells the two kinds apart.
    const auto program = m5000ProgramMessage(39);
    EXPECT_EQ(std::vector<juce::uint8>(program.begin(), program.end()), hex("33 01 01 02 20 27"));
    // The same value split at eight bits instead of seven: 2000 is 7 x 256 + 208, and 208 is D0,
    // whose top bit is set. MIDI reads such a byte as a status byte, so the check has to reject
    // the message.
    const juce::uint8 plainWord[] = { 0x33, 0x01, 0x01, 0x00, 0x20, 0x09, 0x07, 0xD0 };
    EXPECT_FALSE(m5000MessageIsClean(plainWord, 8)) << "2000 as a plain word holds D0";
}

//==============================================================================
class BricPanel : public ::testing::Test
{
protected:
    // The pictures must exist before the panel is built, so the panel is made here and not in a
    // member initialiser, which would run earlier. It gets its natural size, on which the layout
    // and painting tests depend.
    void SetUp() override
    {
        ASSERT_TRUE(racktest::makeStandinArt());
        panel = std::make_unique<BRIC_M7>(s, unit, list);
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    }
    // Calls the timer's callback directly, so a test decides when an image may go. One tick sends
    // at most one image, which is why many tests tick twice: once for the settings and once for
    // the program.
    void tick() { panel->timerCallback(BRIC_M7::imageTimer); }
    juce::RangedAudioParameter& p(int k) { return *list[(size_t) k]; }
    // Hands over the messages recorded since the last call and empties the record. Tests also call
    // it without using the result, to drop the start-up traffic before the part they examine.
    // Every message must be addressed to this unit.
    std::vector<std::vector<juce::uint8>> sent()
    {
        std::vector<std::vector<juce::uint8>> out;
        for (const auto& [id, bytes] : s.midi)
        {
            EXPECT_EQ(id, 41);
            out.push_back(bytesOf(bytes));
        }
        s.midi.clear();
        return out;
    }

    // The order of these members matters. The list is taken from the session, and the panel is
    // built on the session, the unit and the list; as the last member it is destroyed first, while
    // they still exist.
    racktest::RecordingSession s;
    std::shared_ptr<Equip> unit = racktest::makeUnit("BRIC_M7", "BRIC_M7_1", 41);
    const AudioParameter::ParameterList& list = s.list("BRIC_M7_1");
    std::unique_ptr<BRIC_M7> panel;
};

TEST_F(BricPanel, StartsFromTheTemplateAndProgramZeroAndSendsBothOnce)
{
    EXPECT_EQ(panel->getPresetButton().getButtonText(), "Ambience: Large Ambience ");
    EXPECT_EQ(panel->buttonFor(BRIC_M7::audioFormat).getButtonText(), "Stereo");
    // The default is position 12 of the reverb time menu. The pre-delay default is position 5 and
    // the delay time default position 0.
    EXPECT_EQ(panel->buttonFor(BRIC_M7::reverbTime).getButtonText(), "0.80 Sec ");
    EXPECT_EQ(panel->buttonFor(BRIC_M7::preDelay).getButtonText(), " 10 mSec");
    EXPECT_EQ(panel->buttonFor(BRIC_M7::delayTime).getButtonText(), "100 mSec");
    EXPECT_EQ(panel->valueLabel(5)->getText(), " 15  ");
    EXPECT_EQ(panel->valueLabel(16)->getText(), "Full");
    EXPECT_EQ(panel->valueLabel(17)->getText(), "Off");
    EXPECT_TRUE(s.midi.empty()) << "nothing before the first tick";

    // The settings go first, 77 bytes with the check value of the unchanged template.
    tick();
    auto first = sent();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].size(), 77u);
    EXPECT_EQ(slice(first[0], 72, 76), hex("07 07 02 0E F7"));
    tick();
    auto second = sent();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], bricFactoryPresets()[0].sysex) << "the defaults are program 0's values";
    // Sending an image clears its mark, so a third tick without a change has nothing to send.
    tick();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(s.controls.empty()) << "no control change for the image settings";
}

TEST_F(BricPanel, KnobsWriteTheirNibblesAndTheImagesTakeTurns)
{
    tick();
    tick();
    sent();

    // Several moves within one tick go as one image with the last position.
    for (int v : { 3, 7, 20 })
        setPlain(p(5), v); // Size
    // This knob belongs to the same program image as Size, so both changes travel in a single
    // message.
    setPlain(p(1), 11);    // Modulation at its top, "High"
    EXPECT_EQ(panel->valueLabel(1)->getText(), "High");
    EXPECT_EQ(plain(p(1)), 11) << "the parameter holds the knob's whole range";
    tick();
    auto images = sent();
    ASSERT_EQ(images.size(), 1u);
    // Size takes two bytes, one nibble each, high one first: 20 is 0x14, so 01 04. Modulation fits
    // in one byte, 11 being 0B.
    EXPECT_EQ(slice(images[0], 102, 103), hex("01 04"));
    EXPECT_EQ(images[0][111], 0x0B);

    // Wet Mix and a program knob within one tick: settings first, then the program.
    setPlain(p(16), 56);
    setPlain(p(4), 6);
    EXPECT_EQ(panel->valueLabel(4)->getText(), "-14dB");
    tick();
    tick();
    images = sent();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].size(), 77u);
    // Position 56 is translated to its level code before it is split: 110 is 0x6E, so 06 0E. The
    // position itself would have given 03 08.
    EXPECT_EQ(slice(images[0], 8, 9), hex("06 0E")) << "device value 110";
    EXPECT_EQ(images[1].size(), 157u);
    EXPECT_EQ(slice(images[1], 122, 123), hex("00 06"));

    // Settings changed before every tick cannot hold the program back.
    setPlain(p(2), 9);
    // The settings are marked again before each tick. If they had fixed priority, the program
    // would wait as long as they keep changing. Taking turns, the four ticks send one program
    // image and three of settings.
    for (int i = 0; i < 4; ++i)
    {
        setPlain(p(17), 10 + i);
        tick();
    }
    images = sent();
    ASSERT_EQ(images.size(), 4u);
    EXPECT_TRUE(std::any_of(images.begin(), images.begin() + 2, [](const auto& m) { return m.size() == 157; }))
        << "the program goes within two ticks";
    EXPECT_EQ(images.back().size(), 77u);
}

// A drag keeps a knob on the whole numbers: its picture, its text, its parameter and
// the image sent all hold one value, the one a rebuilt panel shows too.
TEST_F(BricPanel, ADraggedKnobStaysOnTheWholeNumbers)
{
    tick();
    tick();
    sent();
    auto* size = panel->engine.control<SliderContinuous>(5); // 0 to 30
    ASSERT_NE(size, nullptr);
    // Builds a mouse event dy pixels above the press point; y grows downwards, so the distance is
    // subtracted. The press point stays at 20, 20 in every event, and an event with a distance
    // other than zero is flagged as a drag.
    const auto at = [&](float dy) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 20.0f - dy },
                                juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, size, size, now,
                                { 20.0f, 20.0f }, now, 1, dy != 0.0f);
    };
    // The events must come as press, drags, release. The uneven distances make it likely that an
    // unrounded value would fall between two positions.
    size->mouseDown(at(0));
    for (float dy : { 3.0f, 11.0f, 23.0f, 37.0f })
        size->mouseDrag(at(dy));
    size->mouseUp(at(37.0f));
    const double v = size->getValue();
    // 15 is the position the panel starts with. Without this check, a drag that did nothing would
    // pass all the comparisons below.
    ASSERT_NE(v, 15.0) << "the drag moved the knob";
    EXPECT_EQ(v, std::round(v)) << "on the grid";
    EXPECT_EQ(plain(p(5)), (int) v);
    // The 31 positions are spread over 90 pictures, 0 to 89: position 20 gives 20 / 30 x 89 =
    // 59.3, so picture 59.
    EXPECT_EQ(size->getShownFrame(), juce::roundToInt(v / 30.0 * 89.0)) << "the picture shows the value";
    EXPECT_EQ(panel->valueLabel(5)->getText(), bricSizeLabels()[(int) v]);
    tick();
    const auto images = sent();
    ASSERT_EQ(images.size(), 1u);
    // The expected nibbles are computed from the value reached, so the test does not depend on how
    // far a pixel turns the knob.
    EXPECT_EQ(slice(images[0], 102, 103), (std::vector<juce::uint8> { (juce::uint8) ((int) v >> 4), (juce::uint8) ((int) v & 15) }));

    const auto shown = panel->valueLabel(5)->getText();
    // The new panel takes its values from the parameters. It shows the same text only if the drag
    // wrote the rounded value there, and not just into the old panel's knob.
    panel = std::make_unique<BRIC_M7>(s, unit, list);
    EXPECT_EQ(panel->valueLabel(5)->getText(), shown) << "a rebuilt panel shows the same";
    EXPECT_EQ(panel->engine.control<juce::Slider>(5)->getValue(), v);
}

// Painted: each knob's red value text sits in its place, over the lower part of the
// knob's frame (8 up from its bottom), and the five buttons are white text on the
// face, no background of their own.
TEST_F(BricPanel, ValueTextsInTheirPlacesAndButtonsWithoutBackground)
{
    // At scale 1 a pixel of the snapshot has the same coordinates as the panel, so the bounds of
    // labels and buttons can be used on it directly.
    const auto painted = panel->createComponentSnapshot(panel->getLocalBounds(), false, 1.0f);
    const auto& face = panel->getBackground();
    ASSERT_TRUE(face.isValid());
    // Counts the pixels in an area that differ from the bare background, which leaves what the
    // controls have painted there. With redOnly, a pixel must also be clearly red; the limits let
    // in slightly blended edges but keep out white and grey, where all three channels are close
    // together.
    const auto changed = [&](juce::Rectangle<int> area, bool redOnly) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = painted.getPixelAt(x, y);
                if (c == face.getPixelAt(x, y))
                    continue;
                if (! redOnly || (c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90))
                    ++n;
            }
        return n;
    };
    for (int k : { 1, 5, 9, 16, 17 })
    {
        SCOPED_TRACE(k);
        auto* knob = panel->engine.control<SliderCustom>(k);
        const juce::Rectangle<int> place(knob->getX(), knob->getY() + knob->getFrameHeight() - 8, 60, 20);
        EXPECT_EQ(panel->valueLabel(k)->getBounds(), place);
        EXPECT_GT(changed(place, true), 10) << "its text is painted there";
        // The strip starts 12 pixels below the text's place: moved down by 26 it begins 6 under
        // the 20-pixel label, and 6 more are trimmed. Cutting it to the panel's bounds keeps the
        // pixel reads inside the picture.
        EXPECT_EQ(changed(place.translated(0, 26).getIntersection(panel->getLocalBounds()).withTrimmedTop(6), true), 0)
            << "and not further down";
    }
    for (auto* b : { &panel->getPresetButton(), &panel->buttonFor(BRIC_M7::audioFormat), &panel->buttonFor(BRIC_M7::reverbTime),
                     &panel->buttonFor(BRIC_M7::preDelay), &panel->buttonFor(BRIC_M7::delayTime) })
    {
        SCOPED_TRACE(b->getButtonText());
        const auto area = b->getBounds();
        // Text covers a small part of its area, while a filled background would change nearly all
        // of it. For a button of 60 by 20 the limit is 400 of 1200 pixels.
        EXPECT_LT(changed(area, false), area.getWidth() * area.getHeight() / 3) << "the face shows through";
    }
}

TEST_F(BricPanel, AFailedSendKeepsItsImageForTheNextTick)
{
    // Two kinds of failure are tried in turn: the session refuses the send, then the unit is not
    // granted. In both the tick must return normally and leave the settings marked.
    s.refuseSends = true;
    EXPECT_NO_THROW(tick());
    EXPECT_TRUE(panel->isSettingsDirty());
    s.refuseSends = false;
    s.granted = false;
    tick();
    EXPECT_TRUE(panel->isSettingsDirty());
    s.granted = true;
    tick();
    tick();
    const auto images = sent();
    // The two failed ticks leave no message behind and do not change the order: settings first,
    // then the program.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].size(), 77u);
    EXPECT_EQ(images[1].size(), 157u);
}

TEST_F(BricPanel, APresetChoiceSetsTheParametersThroughTheHostAndSendsTheProgram)
{
    tick();
    tick();
    sent();
    // Wet Mix starts at "Full". Moving it first means that a preset choice which reset the
    // settings to their defaults would be noticed by the comparison further down.
    setPlain(p(16), 40);
    tick();
    sent();

    // What the host hears of the choice.
    struct HostSide : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override { ++changes; }
        // Writes the gestures as brackets, so order and nesting can be compared as text. "[]" is
        // one start followed by its end; a missing end would leave "[".
        void parameterGestureChanged(int, bool starting) override { gestures += starting ? "[" : "]"; }
        int changes = 0;
        juce::String gestures;
    } host;
    p(BRIC_M7::factoryPreset).addListener(&host);
    // A copy taken before the choice, to be compared with the image after it.
    const auto settingsBefore = panel->getSettingsImage();
    // Menu ids are the program number plus one, because JUCE returns 0 for a menu that was closed
    // without a choice. Program 15 is the first of the second bank, as the first bank holds 15.
    panel->presetChosen(16); // "Large Chamber", program 15
    // Taken off before the later choices, which would be counted too, and before the local
    // listener goes out of scope.
    p(BRIC_M7::factoryPreset).removeListener(&host);
    EXPECT_TRUE(s.logLines.contains(" Set new preset to 15"));
    EXPECT_EQ(plain(p(BRIC_M7::factoryPreset)), 15);
    EXPECT_EQ(panel->getPresetButton().getButtonText(), "Chambers: Large Chamber ");
    const auto& record = bricFactoryPresets()[15].sysex;
    // Every parameter that has a place in the program image must now hold the number stored at
    // that place in the record.
    for (const auto& slot : bricProgramSlots())
        EXPECT_EQ(plain(p(slot.parameter)), readPair(record.data(), slot)) << slot.parameter;
    // The host heard it, in a gesture, so the project saves it.
    EXPECT_EQ(host.changes, 1);
    EXPECT_EQ(host.gestures, "[]");
    tick();
    const auto images = sent();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], record) << "the record's bytes, its own values laid over them";
    EXPECT_EQ(panel->getSettingsImage(), settingsBefore) << "wet and dry untouched";

    // A dismissed menu chooses nothing and shows the current program again.
    panel->getPresetButton().setButtonText("x");
    // The "x" put on the button beforehand makes the restored text visible; otherwise an untouched
    // button would pass as well.
    panel->presetChosen(0);
    EXPECT_EQ(panel->getPresetButton().getButtonText(), "Chambers: Large Chamber ");
    // The valid ids end at 236, so 237 is one past the last program and must leave the parameter
    // alone.
    panel->presetChosen(237);
    EXPECT_EQ(plain(p(BRIC_M7::factoryPreset)), 15);

    // The three time menus and the audio format.
    panel->timeChosen(BRIC_M7::reverbTime, 137);
    EXPECT_EQ(plain(p(BRIC_M7::reverbTime)), 136) << "30 seconds, the menu's last value";
    EXPECT_EQ(panel->buttonFor(BRIC_M7::reverbTime).getButtonText(), "30.00 Sec ");
    panel->timeChosen(BRIC_M7::preDelay, 1);
    EXPECT_EQ(plain(p(BRIC_M7::preDelay)), 0);
    panel->buttonFor(BRIC_M7::delayTime).setButtonText("x");
    // As with the presets, 0 means that the menu was closed: the parameter keeps its position and
    // the button shows that position's text again.
    panel->timeChosen(BRIC_M7::delayTime, 0);
    EXPECT_EQ(panel->buttonFor(BRIC_M7::delayTime).getButtonText(), bricDelayTimeMenu().texts[plain(p(BRIC_M7::delayTime))]);
    // Id 3 becomes format 2, stored as one byte at 13 of the settings image.
    panel->audioFormatChosen(3);
    EXPECT_EQ(panel->getSettingsImage()[13], 2);
    tick();
    tick();
    const auto after = sent();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0][13], 2);
    // Reverb Time 136 is 0x88, so both nibbles are 8. The pre-delay's pair at 104 is zero, its
    // first position.
    EXPECT_EQ(slice(after[1], 100, 101), hex("08 08"));
    EXPECT_EQ(slice(after[1], 104, 105), hex("00 00"));
}

TEST_F(BricPanel, AStateLoadGoesIntoTheImagesAndOut)
{
    tick();
    tick();
    sent();
    // Drops the protocol messages recorded so far, so the single one expected below can come from
    // the load alone.
    s.messages.clear();

    juce::XmlElement state("EQUIP");
    // The parameters cover every route out of a load: 0 goes as a control change, 16 and 21 into
    // the settings image, 5, 18 and the preset into the program image. They are stored as 0 to 1,
    // so each is converted with its own parameter's range.
    const std::pair<int, int> values[] = { { 0, 7 }, { 16, 1 }, { 21, 1 }, { BRIC_M7::factoryPreset, 97 }, { 5, 0 }, { 18, 0 } };
    for (const auto& [k, v] : values)
    {
        auto* c = state.createNewChildElement("PARAM");
        c->setAttribute("id", k);
        c->setAttribute("value", p(k).convertTo0to1((float) v));
    }
    panel->loadState(&state);
    EXPECT_EQ(panel->getPresetButton().getButtonText(), "NonLin: Nonlin A ");
    EXPECT_EQ(panel->buttonFor(BRIC_M7::audioFormat).getButtonText(), "Mono L");

    // One CONTROLS with the one control change (Input Gain); the rest goes as images.
    ASSERT_EQ(s.messages.size(), 1u);
    const auto& controls = s.messages[0]->controls();
    ASSERT_EQ(controls.controls_size(), 1);
    EXPECT_EQ(controls.controls(0).index(), 0);
    // The control change carries the value in the parameter's own units, 7, and not the 0 to 1
    // form that the state holds.
    EXPECT_FLOAT_EQ(controls.controls(0).value(), 7.0f);

    tick();
    tick();
    const auto images = sent();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(slice(images[0], 8, 13), hex("00 01 00 00 00 01")) << "wet -60 dB, dry Off, Mono L";
    // The expected image is the loaded program's record with the current parameter values written
    // over it. The check value has to be stored last, because it covers the bytes that were just
    // changed.
    auto expected = bricFactoryPresets()[97].sysex;
    for (const auto& slot : bricProgramSlots())
        writePair(expected.data(), slot, plain(p(slot.parameter)));
    storeCheckValue(expected.data(), expected.size());
    EXPECT_EQ(images[1], expected);
    EXPECT_EQ(slice(images[1], 8, 15), hex("4E 6F 6E 6C 69 6E 20 41")) << "Nonlin A";
    EXPECT_EQ(slice(images[1], 100, 103), hex("00 00 00 00")) << "Reverb Time and Size as loaded";
}

// The images go on the shared frames, the first (the settings) a whole period after the
// panel starts, the next a period later; the frames come from blanks at given times.
TEST(BricPanelTicks, TheFirstImageGoesAWholePeriodAfterThePanelIsBuilt)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    racktest::RecordingSession s;
    // The period starts at some moment inside the constructor. The clock is read before and after
    // it, so the earliest allowed time is measured from one reading and the latest from the other.
    const double building = juce::Time::getMillisecondCounterHiRes();
    BRIC_M7 panel(s, racktest::makeUnit("BRIC_M7", "BRIC_M7_1", 41), s.list("BRIC_M7_1"));
    const double built = juce::Time::getMillisecondCounterHiRes();

    std::vector<std::pair<double, size_t>> images; // the blank that sent it, its size
    // Plays 60 blanks a second by passing made-up times, without waiting for them. It ends at two
    // images, or after five simulated seconds if they do not come.
    for (double t = built; images.size() < 2 && t < built + 5000.0; t += 1000.0 / 60.0)
    {
        SharedTick::screenBlank(t);
        for (const auto& [id, bytes] : s.midi)
            images.emplace_back(t, bytes.getSize());
        s.midi.clear();
    }
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].second, (size_t) reverb::bricSettingsSize);
    // The image can go only at a blank, and these are 16.7 ms apart, so the upper limit allows
    // about two of them. The distance between the two images may be off by one blank.
    EXPECT_GE(images[0].first - building, BRIC_M7::imageMs - 15.0);
    EXPECT_LE(images[0].first - built, BRIC_M7::imageMs + 34.0);
    EXPECT_NEAR(images[1].first - images[0].first, BRIC_M7::imageMs, 17.0);
}

//==============================================================================
class M5000Panel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(racktest::makeStandinArt());
        make();
    }
    void make()
    {
        // The old panel goes before the new one is built, so two panels never listen to the same
        // parameters and add to the same record of messages.
        panel.reset();
        panel = std::make_unique<TC_M5000>(s, unit, list);
        panel->setSize(panel->getNaturalWidth(), panel->getNaturalHeight());
    }
    void tick() { panel->tick(); }
    juce::RangedAudioParameter& p(int k) { return *list[(size_t) k]; }
    // The messages sent since the last call: (knob, value) for parameter messages,
    // (-1, program) for a program message.
    std::vector<std::pair<int, int>> sent()
    {
        // Decodes by length: eight bytes are a parameter message, six a program message. The value
        // is put together from its 7-bit halves, so 07 68 gives 7 x 128 + 104 = 1000. The -1 for a
        // program cannot be mistaken for a knob.
        std::vector<std::pair<int, int>> out;
        for (const auto& [id, block] : s.midi)
        {
            const auto b = bytesOf(block);
            EXPECT_EQ(id, 65);
            EXPECT_TRUE(m5000MessageIsClean(b.data(), b.size()));
            if (b.size() == 8)
                out.emplace_back(b[5], (b[6] << 7) | b[7]);
            else if (b.size() == 6)
                out.emplace_back(-1, b[5]);
            else
                ADD_FAILURE() << "a message of " << b.size() << " bytes";
        }
        s.midi.clear();
        return out;
    }

    racktest::RecordingSession s;
    std::shared_ptr<Equip> unit = racktest::makeUnit("TC_M5000", "TC_M5000_1", 65);
    const AudioParameter::ParameterList& list = s.list("TC_M5000_1");
    std::unique_ptr<TC_M5000> panel;
};

TEST_F(M5000Panel, StartsWithChurchOneAndSendsItsValuesOnce)
{
    EXPECT_EQ(panel->getPresetButton().getButtonText(), "Alg: Reverb 1:  Prog: Church 1      ");
    EXPECT_EQ(panel->shownProgram(), 1);
    EXPECT_TRUE(s.logLines.contains("  set M5000 preset to Reverb 1: Church 1      "));
    // Knobs 19 to 22 belong to the second algorithm and are hidden under the first, which is also
    // why 19 values are sent here and not 23.
    for (int k = 19; k < 23; ++k)
        EXPECT_FALSE(panel->engine.controlComponent(k)->isVisible()) << k;
    auto first = sent();
    ASSERT_EQ(first.size(), 19u) << "knobs 0 to 18 when the panel is made";
    // At the start the parameters' own defaults are sent, not the values of the program shown:
    // choosing Church 1 from the menu sets Pre Delay to 300, as the next test shows.
    EXPECT_EQ(first[9], std::make_pair(9, 44)) << "Pre Delay's default";
    EXPECT_EQ(panel->valueLabel(3)->getText(), "4.2 Sec");
    EXPECT_EQ(panel->valueLabel(0)->getText(), "25 %");
    EXPECT_EQ(panel->valueLabel(6)->getText(), "11 ");
    EXPECT_EQ(panel->valueLabel(11)->getText(), "500 Hz");

    // A knob moved before the first tick waits for the second; moved twice, sent once.
    setPlain(p(10), 300);
    setPlain(p(10), 1000);
    // The label follows the parameter at once, while the message waits for a tick. The value
    // counts tenths of a millisecond, so 1000 reads 100 ms.
    EXPECT_EQ(panel->valueLabel(10)->getText(), "100 ms");
    tick();
    EXPECT_TRUE(sent().empty());
    tick();
    const auto moved = sent();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0], std::make_pair(10, 1000));
    EXPECT_TRUE(s.controls.empty());
}

TEST_F(M5000Panel, APresetChoiceSendsEveryValueOnceAndTheProgram)
{
    tick();
    sent();
    struct Case
    {
        int id;
        size_t parameterMessages;
        int program;
        int knob, value; // one value the choice sets
        bool secondAlgorithm;
    };
    // An id is the algorithm times 256 plus the record, so 256 + 23 is record 23 of the second
    // algorithm, program 39. The other rows pick records whose stored value lies outside the
    // parameter's range and is brought to its nearest end, or is too large for one 7-bit byte.
    const Case cases[] = {
        { 1, 19, 1, 9, 300, false },           // Church 1
        { 5, 19, 5, 0, 100, false },           // Vocal Wet: Mix 329 written as 100
        { 256 + 23, 23, 39, 20, 88, true },    // Ambience
        { 256 + 6, 23, 22, 6, 25, true },      // Nuclear: Diffuse 27 as 25
        { 256 + 13, 23, 29, 6, 1, true },      // Vocal 2: Diffuse 0 as 1
        { 256 + 6, 23, 22, 9, 1999, true },    // Nuclear's Pre Delay, above 127
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        panel->presetChosen(c.id);
        const auto messages = sent();
        ASSERT_EQ(messages.size(), c.parameterMessages + 1);
        // The program message comes after all the values. The values themselves go in knob order
        // from 0, so the knob's number is also the index of its message.
        EXPECT_EQ(messages.back(), std::make_pair(-1, c.program));
        EXPECT_EQ(messages[(size_t) c.knob], std::make_pair(c.knob, c.value));
        EXPECT_EQ(plain(p(c.knob)), c.value);
        EXPECT_EQ(plain(p(TC_M5000::factoryPreset)), c.id) << "saved with the project";
        EXPECT_EQ(panel->shownProgram(), c.program);
        EXPECT_EQ(panel->engine.controlComponent(21)->isVisible(), c.secondAlgorithm);
        // The values went with the choice: the ticks after it send nothing again.
        tick();
        tick();
        EXPECT_TRUE(sent().empty());
    }

    panel->presetChosen(0);
    EXPECT_TRUE(sent().empty()) << "a dismissed menu sends nothing";
}

TEST_F(M5000Panel, FactoryPresetValuesTheMenuNeverOffers)
{
    const std::tuple<int, const char*, int, bool> cases[] = {
        { 64, "Invalid Preset ", 1, false },  { 256, "Wood Fir       ", 16, true },
        { 20, "", 1, false },                 { 1, "Church 1      ", 1, false },
    };
    for (const auto& [value, name, program, second] : cases)
    {
        SCOPED_TRACE(value);
        // Drops the messages of the previous round, so the count at the end belongs to this value
        // alone.
        sent();
        // The value is set before the panel is rebuilt, because this test is about what a new
        // panel makes of a stored value, as when a project is opened.
        setPlain(p(TC_M5000::factoryPreset), value);
        make();
        EXPECT_TRUE(panel->getPresetButton().getButtonText().endsWith(" Prog: " + juce::String(name)));
        EXPECT_EQ(panel->shownProgram(), program);
        EXPECT_EQ(panel->engine.controlComponent(19)->isVisible(), second);
        EXPECT_EQ(sent().size(), second ? 23u : 19u);
    }
    // The menu offers every record but each algorithm's first.
    const auto menu = panel->presetMenu();
    // The true makes the iterator enter the submenus. Entries with id 0, such as separators and
    // submenu titles, cannot be chosen and are left out.
    juce::PopupMenu::MenuItemIterator it(menu, true);
    std::set<int> ids;
    while (it.next())
        if (it.getItem().itemID != 0)
            ids.insert(it.getItem().itemID);
    EXPECT_EQ(ids.size(), 15u + 23u);
    EXPECT_EQ(ids.count(0 * 256 + 0), 0u);
    EXPECT_EQ(ids.count(1 * 256 + 0), 0u);
    EXPECT_EQ(ids.count(1 * 256 + 23), 1u);
}

// What a sync or a preset choice could not send while the link was down goes at the
// next tick that can: the knobs stay marked, the program message waits behind them.
TEST_F(M5000Panel, ValuesSentWhileTheLinkIsDownGoWhenItIsBack)
{
    // Made with the link down: the values of the first sync wait.
    sent();
    s.granted = false;
    make();
    // Sending failed for all 19 visible knobs, so each must still be marked; this is what the
    // later ticks work from.
    for (int k = 0; k < 19; ++k)
        EXPECT_TRUE(panel->isMarked(k)) << k;
    s.granted = true;
    tick(); // the first tick only opens the preset button
    tick();
    auto out = sent();
    ASSERT_EQ(out.size(), 19u);
    EXPECT_EQ(out[9], std::make_pair(9, 44));
    tick();
    EXPECT_TRUE(sent().empty());

    // A preset choice: its values and then its program.
    s.granted = false;
    panel->presetChosen(256 + 23); // Ambience, program 39
    s.granted = true;
    tick();
    out = sent();
    // One tick catches up on everything: 23 values and the program message.
    ASSERT_EQ(out.size(), 24u);
    EXPECT_EQ(out[20], std::make_pair(20, 88));
    EXPECT_EQ(out.back(), std::make_pair(-1, 39)) << "the program after the values";
    tick();
    EXPECT_TRUE(sent().empty());

    // Refused by the session's queue: the same.
    s.refuseSends = true;
    panel->presetChosen(1);
    // The refusal must not escape from the tick. The values and the program stay pending and go at
    // the next one.
    EXPECT_NO_THROW(tick());
    s.refuseSends = false;
    tick();
    out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), std::make_pair(-1, 1));
}

// One insertion (the panel made, then the rack's load without a state) sends the values
// once; so does a restore that loads the values the panel was made with.
TEST_F(M5000Panel, AnInsertionOrARestoreSendsTheValuesOnce)
{
    EXPECT_EQ(sent().size(), 19u);
    s.logLines.clear();
    // A load without a state changes no parameter, and the panel has already sent what it holds,
    // so there is nothing to add.
    panel->loadState(nullptr);
    EXPECT_TRUE(sent().empty());
    tick();
    tick();
    EXPECT_TRUE(sent().empty());

    juce::XmlElement state("EQUIP");
    // Saves the present values and loads them into a new panel. That panel has sent the same 19
    // when it was made, so the load finds no difference.
    panel->saveState(&state);
    make();
    EXPECT_EQ(sent().size(), 19u);
    panel->loadState(&state);
    tick();
    tick();
    EXPECT_TRUE(sent().empty()) << "the unit holds them already";
}

// X High's knob stops at 200 while its parameter goes on to 250.
TEST_F(M5000Panel, XHighAbove200IsShownAndSentAs200)
{
    tick();
    sent();
    auto* knob = panel->engine.control<juce::Slider>(5);
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getMinimum(), 1.0);
    EXPECT_EQ(knob->getMaximum(), 200.0);
    // The order of the rows matters. 230 puts the knob at its end of 200, so the 250 after it does
    // not move the knob and sends nothing; 199 then moves it again. The text is the value divided
    // by 100, so 150 reads 1.5.
    const std::tuple<int, int, const char*> cases[] = { { 150, 150, "1.5" }, { 230, 200, "2" }, { 250, 200, "2" },
                                                        { 199, 199, "1.99" } };
    for (const auto& [automated, shown, text] : cases)
    {
        SCOPED_TRACE(automated);
        setPlain(p(5), automated);
        EXPECT_EQ(knob->getValue(), (double) shown);
        // If the knob wrote its limited value back, automation of 230 would be overwritten by 200
        // and the project would change just by being shown.
        EXPECT_EQ(plain(p(5)), automated) << "the knob does not write its end back";
        EXPECT_EQ(panel->valueLabel(5)->getText(), juce::String(text) + " X Mult");
        tick();
        const auto out = sent();
        if (automated == 250)
            EXPECT_TRUE(out.empty()) << "the knob did not move past 200";
        else
            EXPECT_EQ(out, (std::vector<std::pair<int, int>> { { 5, shown } }));
    }
}

// The LED meters repaint at every meter update; a digit of the program display only
// when the program it shows changes.
TEST_F(M5000Panel, TheDisplayRepaintsOnlyWhenItsDigitChanges)
{
    racktest::MeterRepaints counted(*panel);
    // Finds the digit's counter by comparing component addresses. A missing digit records a
    // failure and returns -1, which cannot match the 0 or 1 the checks ask for.
    const auto repaintsOf = [&](const char* id) {
        auto* digit = panel->engine.find<Indicator>(id);
        for (size_t i = 0; i < counted.meters.size(); ++i)
            if (&counted.meters[i]->getComponent() == digit)
                return counted.repaints[i];
        ADD_FAILURE() << "no digit " << id;
        return -1;
    };
    unit->setMeter(0, 8.0);
    unit->setMeter(1, 2.0);
    panel->updateMeters();
    // Indicators with an index of 0 or more show a level meter of the unit; the program's digits
    // do not and are checked by name below.
    for (size_t i = 0; i < counted.meters.size(); ++i)
        if (counted.meters[i]->getMeterIndex() >= 0)
            EXPECT_GE(counted.repaints[i], 1) << "LED meter " << counted.meters[i]->getMeterIndex();
    for (const char* id : { "hundreds", "tens", "ones" })
        EXPECT_EQ(repaintsOf(id), 0) << id << " while program 1 stays";

    std::fill(counted.repaints.begin(), counted.repaints.end(), 0);
    panel->presetChosen(256 + 23); // Ambience, program 39
    ASSERT_EQ(panel->shownProgram(), 39);
    // The display goes from 001 to 039: the hundreds stay 0, the tens change from 0 to 3 and the
    // ones from 1 to 9.
    EXPECT_EQ(repaintsOf("hundreds"), 0) << "0 before and after";
    EXPECT_GE(repaintsOf("tens"), 1);
    EXPECT_GE(repaintsOf("ones"), 1);
    // Removes the cached images while the components and the counter both exist. The counter is
    // local and is destroyed at the end of this test, before the fixture's panel.
    for (auto* m : counted.meters)
        m->getComponent().setCachedComponentImage(nullptr);
}

// Where the knobs' frames, their texts and the preset button sit: a named knob's box
// (its small panel picture) at its place, the frame 4, 12 into it, the name on top and
// the value 5 below the frame; an unnamed knob's frame 6 down, its value right under.
TEST_F(M5000Panel, KnobFramesTextsAndThePresetButtonSitAtTheirPlaces)
{
    struct Case
    {
        int k, x, y;
        bool named;
    };
    const Case cases[] = { { 0, 35, 17, false }, { 2, 35, 196, false }, { 3, 170, 36, true }, { 5, 170, 215, true },
                           { 11, 390, 215, true }, { 18, 720, 36, true }, { 22, 830, 126, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.k);
        auto* knob = panel->engine.control<SliderCustom>(c.k);
        ASSERT_NE(knob, nullptr);
        const int fw = knob->getFrameWidth(), fh = knob->getFrameHeight();
        ASSERT_GT(fw, 0);
        // Knob 3 is named and placed at 170, 36, so its frame starts at 174, 48. Knob 0 is unnamed
        // and placed at 35, 17, so its frame starts at 35, 23.
        const int frameX = c.x + (c.named ? 4 : 0), frameY = c.y + (c.named ? 12 : 6);
        EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(frameX, frameY, fw, fh)) << "the frame";
        EXPECT_EQ(panel->valueLabel(c.k)->getBounds(), juce::Rectangle<int>(c.x + 3, c.y + fh + (c.named ? 5 : 0), 60, 15));
        if (c.named)
            EXPECT_EQ(panel->engine.find<juce::Label>("name" + juce::String(c.k))->getBounds(),
                      juce::Rectangle<int>(c.x + 3, c.y, fw, 20));
    }
    EXPECT_EQ(panel->getPresetButton().getBounds(), juce::Rectangle<int>(150, 0, 330, 40));
}

TEST_F(M5000Panel, FailedSendsKeepTheirMarksAndALoadSendsTheLoadedValues)
{
    tick();
    sent();
    setPlain(p(3), 100);
    s.refuseSends = true;
    EXPECT_NO_THROW(tick());
    // The mark is cleared only by a send that went through, so the value 100 goes at the next
    // tick, once.
    EXPECT_TRUE(panel->isMarked(3));
    s.refuseSends = false;
    tick();
    EXPECT_EQ(sent(), (std::vector<std::pair<int, int>> { { 3, 100 } }));

    juce::XmlElement state("EQUIP");
    for (const auto& [k, v] : { std::pair<int, int> { 9, 2000 }, { TC_M5000::factoryPreset, 256 + 23 } })
    {
        auto* c = state.createNewChildElement("PARAM");
        c->setAttribute("id", k);
        c->setAttribute("value", p(k).convertTo0to1((float) v));
    }
    s.messages.clear();
    panel->loadState(&state);
    const auto loaded = sent();
    // The load compares with what was sent before. Pre Delay has changed, and the four knobs of
    // the second algorithm were not sent while the first was shown; the other values are not
    // repeated.
    ASSERT_EQ(loaded.size(), 5u) << "the loaded Pre Delay and the second algorithm's four, which the unit lacks";
    EXPECT_EQ(loaded[0], std::make_pair(9, 2000));
    EXPECT_EQ(loaded[1].first, 19);
    EXPECT_EQ(panel->shownProgram(), 39);
    ASSERT_EQ(s.messages.size(), 1u);
    // The load still sends its CONTROLS message, but without entries, since this unit's values
    // travel as MIDI.
    EXPECT_EQ(s.messages[0]->controls().controls_size(), 0) << "no control changes for this unit";
    tick();
    EXPECT_TRUE(sent().empty());
}

//==============================================================================
// A granted BRIC_M7 against the fake audio server: every message it receives passes
// the unit's checks, and the bytes are the ones the tables give.
TEST(ReverbSession, BricM7DrivenThroughTheServer)
{
    ASSERT_TRUE(racktest::makeStandinArt());
    // Stays empty if the rack has no such unit, and the assert below then stops the test.
    ClientAudio::equip_info info;
    for (const auto& u : pwtest::FakeAudioServer::fullRack())
        if (u.model() == "BRIC_M7")
            info = u;
    ASSERT_EQ(info.model(), "BRIC_M7");
    racktest::LoggedInSession live({ info }, "Reverb Test Server");
    ASSERT_TRUE(live.connected);
    auto& session = live.session();
    auto unit = session.findEquip(info.equip_id());
    ASSERT_NE(unit, nullptr);
    auto made = panelfactory::createSlotPanel(session, session, unit);
    // A borrowed pointer to the concrete panel, valid as long as the owner above it lives. The
    // factory returns a more general type, so the cast also checks that it built the right panel.
    auto* panel = dynamic_cast<BRIC_M7*>(made.get());
    ASSERT_NE(panel, nullptr);
    const auto& list = session.getParameters(unit->getShortName());

    // Collects every MIDI message the server has received since the start; nothing is removed, so
    // the result grows from call to call.
    const auto midiReceived = [&] {
        std::vector<std::vector<juce::uint8>> out;
        for (const auto& m : live.server.received(ClientAudio::msg_base::MIDI_CMD))
        {
            EXPECT_EQ(m.message->midi_cmd().equip_id(), info.equip_id());
            const auto& d = m.message->midi_cmd().data();
            out.emplace_back(d.begin(), d.end());
        }
        return out;
    };
    // The count is the total so far, not the number added by this tick. The message has to travel
    // to the server, so the test waits for it, at most ten seconds.
    const auto tickAndWait = [&](size_t count) {
        panel->timerCallback(BRIC_M7::imageTimer);
        return live.server.waitFor(ClientAudio::msg_base::MIDI_CMD, (int) count, 10000);
    };

    ASSERT_TRUE(tickAndWait(1));
    ASSERT_TRUE(tickAndWait(2));
    panel->presetChosen(222); // "Spaces 2: Cathedral"
    ASSERT_TRUE(tickAndWait(3));
    // Each change waits until the server has the one before. Without that, the preset choice and
    // the Size change could fall into one image, and the counts below would be wrong.
    setPlain(*list[5], 20);   // Size
    ASSERT_TRUE(tickAndWait(4));

    juce::XmlElement state("EQUIP");
    auto* c = state.createNewChildElement("PARAM");
    c->setAttribute("id", 17);
    // Dry Mix at position 56, which has the level code 110.
    c->setAttribute("value", list[17]->convertTo0to1(56.0f));
    panel->loadState(&state);
    // The load marks both images, and one tick sends one of them, so two ticks are needed:
    // settings, then program.
    ASSERT_TRUE(tickAndWait(5));
    ASSERT_TRUE(tickAndWait(6));

    const auto m = midiReceived();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(slice(m[0], 72, 76), hex("07 07 02 0E F7"));
    EXPECT_EQ(m[1], bricFactoryPresets()[0].sysex);
    EXPECT_EQ(m[2], bricFactoryPresets()[221].sysex) << "Cathedral as the unit stores it";
    auto moved = bricFactoryPresets()[221].sysex;
    // Size 20 as two nibbles, at the place the panel tests use. The check value must be computed
    // again after this change.
    moved[102] = 0x01;
    moved[103] = 0x04;
    storeCheckValue(moved.data(), moved.size());
    EXPECT_EQ(m[3], moved);
    EXPECT_EQ(slice(m[4], 10, 11), hex("06 0E")) << "the restored dry level, code 110";
    EXPECT_EQ(m[5], moved) << "a load sends the program again, as loaded";
    // The server notes each message that fails the unit's checks; if there are any, their texts
    // are printed with the failure.
    EXPECT_TRUE(live.server.unitRefusals().isEmpty()) << live.server.unitRefusals().joinIntoString("\n");
}
