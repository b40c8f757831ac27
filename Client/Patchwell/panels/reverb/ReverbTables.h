#pragma once
// The fixed vocabulary of the two digital reverbs: BRIC_M7's knob texts, time menus,
// banks, factory programs and settings message, TC_M5000's value texts and factory
// records, and the byte forms both units take. Every table is made on its first use,
// in one place, and only read afterwards (message thread and tests alike need no lock).
// The factory programs are data (BricPrograms.tsv, M5000Programs.tsv, compiled in).
#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <vector>

namespace reverb
{
//==============================================================================
// BRIC_M7

// One position of the Wet Mix and Dry Mix knobs: its text and the level code the unit
// receives for it.
struct BricLevelStep
{
    juce::String label;
    int code = 0;
};

// A range of a time menu: the values start, start + step, ... below end.
struct BricMsRange
{
    int step, end, start;
};
struct BricSecRange
{
    float step, end, start;
};

// One factory program: the program button's text and the complete 157-byte program
// message (its check value filled in).
struct BricPreset
{
    juce::String name;
    std::vector<juce::uint8> sysex;
};

const juce::StringArray& bricModulationLabels();
const juce::StringArray& bricDiffusionLabels();
const juce::StringArray& bricDensityLabels();
const juce::StringArray& bricVlfLabels();
const juce::StringArray& bricSizeLabels();
const juce::StringArray& bricRolloffLabels();
const juce::StringArray& bricEarlySelectLabels();
const juce::StringArray& bricEarlyMixLabels();
const juce::StringArray& bricDelayLevelLabels();
const juce::StringArray& bricDelayModLabels();
const juce::StringArray& bricHfMultLabels();
const juce::StringArray& bricHfXoverLabels();
const juce::StringArray& bricLfMultLabels();
const juce::StringArray& bricLfXoverLabels();
const std::vector<BricLevelStep>& bricMixLevels();
// The device value of mix position v: its code, or v itself outside the table.
int bricMixCode(int v);

const juce::StringArray& bricPreDelayTitles();
const std::vector<BricMsRange>& bricPreDelayRanges();
const juce::StringArray& bricReverbTimeTitles();
const std::vector<BricSecRange>& bricReverbTimeRanges();
const juce::StringArray& bricDelayTimeTitles();
const std::vector<BricMsRange>& bricDelayTimeRanges();

// A time menu expanded: the text of every value in order (the parameter's value is the
// index), and how many values each title's range gives.
struct TimeMenu
{
    juce::StringArray texts;
    std::vector<int> groupSizes;
};
TimeMenu expand(const std::vector<BricMsRange>& ranges);
TimeMenu expand(const std::vector<BricSecRange>& ranges);
const TimeMenu& bricPreDelayMenu();
const TimeMenu& bricReverbTimeMenu();
const TimeMenu& bricDelayTimeMenu();

// Bank names blank-padded to 8 characters, program names to 15, bank by bank; the k-th
// name over all banks names factory program k.
const juce::StringArray& bricBankNames();
const std::vector<juce::StringArray>& bricPresetNames();
const std::vector<BricPreset>& bricFactoryPresets();
// Whether factory program k's values are the unit's own or stand-ins until the service
// supplies them (see BricPrograms.tsv).
bool bricProgramIsStandIn(int index);

constexpr size_t bricProgramSize = 157;
constexpr size_t bricSettingsSize = 77;
const std::array<juce::uint8, bricSettingsSize>& bricSystemMessage();

// Where a parameter of the program lives in the program message: its pair's first byte,
// or (lowOnly) the low nibble in the byte after it alone. In the order the panel applies
// them.
struct BricProgramSlot
{
    int parameter; // index in the instance's parameter list
    int byte;      // first byte of its pair
    bool lowOnly;
};
const std::vector<BricProgramSlot>& bricProgramSlots();

// CRC-16/ARC (reflected 0xA001, initial 0, no final XOR); 0 for no bytes.
juce::uint16 computeCrc(const juce::uint8* data, size_t length);
// Fills in the check value of a system-exclusive message of either size: the CRC of
// bytes 8 to size - 6 as four nibbles, most significant first, before the closing F7.
void storeCheckValue(juce::uint8* message, size_t size);
void writePair(juce::uint8* message, const BricProgramSlot& slot, int value);
int readPair(const juce::uint8* message, const BricProgramSlot& slot);

//==============================================================================
// TC_M5000

struct M5000Preset
{
    juce::String name;
    int program = 1;
    std::array<int, 23> values {};
};
struct M5000Algorithm
{
    juce::String name;
    std::vector<M5000Preset> records;
};
const std::vector<M5000Algorithm>& m5000FactoryPresets();
bool m5000RecordIsStandIn(int algorithm, int record);

struct ValueLabel
{
    juce::String text;
    int value = 0;
};
using ValueLabels = std::vector<ValueLabel>;
const ValueLabels& m5000LevelLabels();
const ValueLabels& m5000AttLabels();
const ValueLabels& m5000ShapeLabels();
const ValueLabels& m5000SizeLabels();
const ValueLabels& m5000HiCutLabels();
const ValueLabels& m5000XOverLabels();
const ValueLabels& m5000OnOffLabels();

// The value word of a knob value: two 7-bit halves, bits 7 to 13 and 0 to 6.
constexpr juce::uint16 m5000Word(int v) { return (juce::uint16) (((v & 0x3F80) << 1) | (v & 0x7F)); }
std::array<juce::uint8, 8> m5000ParameterMessage(int number, juce::uint16 word);
std::array<juce::uint8, 6> m5000ProgramMessage(int program);
// Every byte of a TC_M5000 message is a MIDI data byte (below 0x80).
bool m5000MessageIsClean(const juce::uint8* bytes, size_t size);
} // namespace reverb
