/*
 * Builds the fixed data of the reverb panels: knob texts, time menus, factory programs and message
 * bytes. The lists are made on first use in function-local statics and returned by reference, so
 * callers may keep pointers to them. For the bric lists an entry's index is the parameter value,
 * so adding or removing an entry shifts the meaning of those after it. The bric programs are
 * parsed from embedded text into complete messages; writePair and readPair then move single values
 * in and out as nibbles, and storeCheckValue must run again after any change. The M5000 functions
 * return labels paired with values, programs and short messages.
 */
#include "ReverbTables.h"

#include <boost/crc.hpp>

#include <cstdio>
#include <stdexcept>

namespace pwpanels
{
// Declared by hand here, so names and types must match the definitions of the embedded data
// exactly.
extern const unsigned char bricProgramsData[];
extern const std::size_t bricProgramsDataSize;
extern const unsigned char m5000ProgramsData[];
extern const std::size_t m5000ProgramsDataSize;
} // namespace pwpanels

namespace reverb
{
namespace
{
juce::String format(const char* pattern, int v)
{
    // Holds 15 characters and the end mark; snprintf cuts off anything longer.
    char text[16] {};
    std::snprintf(text, sizeof(text), pattern, v);
    return text;
}

juce::String hundredths(int h, const char* unit)
{
    // The padding keeps the second decimal place: 105 gives "1.05", where plain joining would give
    // "1.5".
    return juce::String(h / 100) + "." + juce::String(h % 100).paddedLeft('0', 2) + unit;
}

// Gives 12 texts with "Off" and 11 without, so "Low" is value 1 in the first case and 0 in the
// second.
juce::StringArray offLowNumbersHigh(bool withOff)
{
    juce::StringArray out;
    if (withOff)
        out.add("Off");
    out.add("Low");
    for (int i = 1; i <= 9; ++i)
        out.add(juce::String(i));
    out.add("High");
    return out;
}

juce::StringArray hertz(std::initializer_list<std::array<int, 3>> runs) // {from, to, step}
{
    juce::StringArray out;
    // Both ends of a run are included when the step meets them: {80, 400, 40} gives 9 texts. A
    // step must be above 0 or the inner loop would not end.
    for (const auto& r : runs)
        for (int f = r[0]; f <= r[1]; f += r[2])
            out.add(juce::String(f) + "Hz");
    return out;
}

// The program rows of the data files: tab-separated, '#' comments.
std::vector<juce::StringArray> rowsOf(const unsigned char* data, size_t size, int columns, const char* file)
{
    std::vector<juce::StringArray> rows;
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), (int) size);
    int line = 0;
    for (const auto& l : juce::StringArray::fromLines(text))
    {
        // Counted before blank and comment lines are skipped, so an error names the line as an
        // editor shows it.
        ++line;
        if (l.trim().isEmpty() || l.startsWithChar('#'))
            continue;
        auto row = juce::StringArray::fromTokens(l, "\t", "");
        if (row.size() != columns)
            throw std::runtime_error(std::string(file) + ":" + std::to_string(line) + ": " + std::to_string(columns)
                                     + " columns expected");
        rows.push_back(row);
    }
    return rows;
}

juce::String unquoted(const juce::String& s)
{
    // A name without quotes passes through unchanged.
    return s.isQuotedString() ? s.unquoted() : s;
}

// The banks, the names and the programs come from one file and are made together, so
// the menu and the table cannot disagree.
struct BricPrograms
{
    juce::StringArray banks;
    std::vector<juce::StringArray> names;
    std::vector<BricPreset> presets;
    std::vector<bool> standIn;
};

const BricPrograms& bricPrograms()
{
    // If a row is bad, the exception leaves the static unset and the next call parses again from
    // the start.
    static const BricPrograms programs = [] {
        BricPrograms p;
        for (const auto& row : rowsOf(pwpanels::bricProgramsData, pwpanels::bricProgramsDataSize, 5, "BricPrograms.tsv"))
        {
            const int index = row[0].getIntValue();
            const auto bank = row[1], name = row[2];
            // Row numbers must run 0, 1, 2 and so on, because the index is the value of "Factory
            // Preset" and, plus one, the menu id.
            if (index != (int) p.presets.size() || name.length() > 15 || bank.length() > 8)
                throw std::runtime_error("BricPrograms.tsv: program " + row[0].toStdString() + " out of order or too long");
            // The stored bank is padded to 8 characters, hence the trim before comparing. A new
            // group opens whenever the bank differs from that of the row before; the first row
            // always opens one, so names.back() exists below.
            if (p.banks.isEmpty() || p.banks[p.banks.size() - 1].trimEnd() != bank)
            {
                p.banks.add(bank.paddedRight(' ', 8));
                p.names.emplace_back();
            }
            p.names.back().add(name.paddedRight(' ', 15));

            // Layout of the 157 bytes: header 0 to 7, name 8 to 87, fixed bytes 88 to 99, values
            // 100 to 139, zeros 140 to 151, check value 152 to 155, end byte 156.
            std::vector<juce::uint8> m(bricProgramSize, 0);
            const juce::uint8 header[] = { 0xF0, 0x00, 0x62, 0x63, 0x70, 0x08, 0x01, 0x00 };
            std::copy(std::begin(header), std::end(header), m.begin());
            // The name field is 80 bytes wide and a name has at most 15 characters, so the rest is
            // filled with blanks.
            for (int i = 0; i < 80; ++i)
                m[(size_t) (8 + i)] = (juce::uint8) (i < name.length() ? name[i] : ' ');
            const juce::uint8 fixed[] = { 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00 };
            std::copy(std::begin(fixed), std::end(fixed), m.begin() + 88);
            const auto bytes = juce::StringArray::fromTokens(row[4], " ", "");
            if (bytes.size() != 40)
                throw std::runtime_error("BricPrograms.tsv: program " + row[0].toStdString() + " needs 40 bytes");
            for (int i = 0; i < 40; ++i)
            {
                const int b = bytes[i].getHexValue32();
                // Each value is half a byte, as writePair stores it. Bytes from 0x80 up could not
                // stand inside a system-exclusive message at all.
                if (b > 0x0F)
                    throw std::runtime_error("BricPrograms.tsv: program " + row[0].toStdString() + " holds a byte above 0F");
                m[(size_t) (100 + i)] = (juce::uint8) b;
            }
            m[bricProgramSize - 1] = 0xF7;
            // Comes after the name and values are in place, because the check value covers them.
            storeCheckValue(m.data(), m.size());
            // Uses the unpadded bank and name; the padded forms serve only the menu lists.
            p.presets.push_back({ bank + ": " + name + " ", std::move(m) });
            p.standIn.push_back(row[3] == "stand-in");
        }
        return p;
    }();
    return programs;
}

struct M5000Programs
{
    std::vector<M5000Algorithm> algorithms;
    std::vector<std::vector<bool>> standIn;
};

const M5000Programs& m5000Programs()
{
    // As with the bric programs, a throw leaves the static unset and the next call tries again.
    static const M5000Programs programs = [] {
        M5000Programs p;
        p.algorithms = { { "Reverb 1: ", {} }, { "Reverb 2: ", {} } };
        p.standIn.resize(2);
        for (const auto& row : rowsOf(pwpanels::m5000ProgramsData, pwpanels::m5000ProgramsDataSize, 6, "M5000Programs.tsv"))
        {
            const int a = row[0].getIntValue(), record = row[1].getIntValue();
            // Records are counted separately for each algorithm, so rows of 0 and 1 may be mixed
            // as long as each runs up from 0.
            if (a < 0 || a > 1 || record != (int) p.algorithms[(size_t) a].records.size())
                throw std::runtime_error("M5000Programs.tsv: record " + row[1].toStdString() + " out of order");
            M5000Preset preset;
            preset.program = row[2].getIntValue();
            preset.name = unquoted(row[3]);
            const auto values = juce::StringArray::fromTokens(row[5], " ", "");
            if (values.size() != 23)
                throw std::runtime_error("M5000Programs.tsv: record " + row[1].toStdString() + " needs 23 values");
            // The array is filled by position, so the 23 numbers of a row must keep their order.
            for (int k = 0; k < 23; ++k)
                preset.values[(size_t) k] = values[k].getIntValue();
            p.algorithms[(size_t) a].records.push_back(preset);
            p.standIn[(size_t) a].push_back(row[4] == "stand-in");
        }
        return p;
    }();
    return programs;
}

juce::String decibels(int tenths, const char* gap)
{
    // The sign is written separately because whole division loses it: -5 tenths would give 0
    // before the point, but here becomes "-0.5".
    const int magnitude = std::abs(tenths);
    return juce::String(tenths < 0 ? "-" : "") + juce::String(magnitude / 10) + "." + juce::String(magnitude % 10) + gap
           + "dB";
}

juce::String frequencyText(int hz)
{
    char text[16] {};
    // Below 1000 whole hertz, up to 8000 two decimals, above that one: 1250 gives "1.25 kHz" and
    // 12500 gives "12.5 kHz".
    if (hz < 1000)
        std::snprintf(text, sizeof(text), "%d Hz", hz);
    else if (hz <= 8000)
        std::snprintf(text, sizeof(text), "%.2f kHz", hz / 1000.0);
    else
        std::snprintf(text, sizeof(text), "%.1f kHz", hz / 1000.0);
    return text;
}

// Thirty steps; m5000HiCutLabels counts on 500 being at index 14.
constexpr int m5000Frequencies[] = { 20,   25,   32,   40,   50,   63,   80,   100,  125,  160,
                                     200,  250,  315,  400,  500,  630,  800,  1000, 1250, 1600,
                                     2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000 };

// Pairs each text with its own index as the value.
ValueLabels numbered(const juce::StringArray& texts)
{
    ValueLabels out;
    for (int i = 0; i < texts.size(); ++i)
        out.push_back({ texts[i], i });
    return out;
}
} // namespace

//==============================================================================
const juce::StringArray& bricModulationLabels()
{
    static const auto t = offLowNumbersHigh(true);
    return t;
}
const juce::StringArray& bricDelayModLabels()
{
    static const auto t = offLowNumbersHigh(true);
    return t;
}
const juce::StringArray& bricDiffusionLabels()
{
    static const auto t = offLowNumbersHigh(false);
    return t;
}
const juce::StringArray& bricDensityLabels()
{
    static const auto t = offLowNumbersHigh(false);
    return t;
}

const juce::StringArray& bricVlfLabels()
{
    static const auto t = [] {
        juce::StringArray out;
        for (int db = -20; db <= 0; ++db)
            out.add(juce::String(db) + (db == -14 ? "dB" : " dB"));
        return out;
    }();
    return t;
}

const juce::StringArray& bricSizeLabels()
{
    static const auto t = [] {
        juce::StringArray out { "Small" };
        // "Small" is value 0, the numbers are 1 to 29 and "Large" is 30.
        for (int i = 1; i <= 29; ++i)
            out.add(format("%3d  ", i));
        out.add("Large");
        return out;
    }();
    return t;
}

const juce::StringArray& bricRolloffLabels()
{
    static const auto t = [] {
        // The runs give 9, 5, 6 and 50 texts, so "Full" is value 70. bricLfXoverLabels copies the
        // first 27, so a change to the early runs alters that list too.
        auto out = hertz({ { 80, 400, 40 }, { 480, 800, 80 }, { 1000, 2000, 200 }, { 2400, 22000, 400 } });
        out.add("Full");
        return out;
    }();
    return t;
}

const juce::StringArray& bricEarlySelectLabels()
{
    static const auto t = [] {
        juce::StringArray out;
        for (int i = 0; i <= 31; ++i)
            out.add(format("%3d  ", i));
        return out;
    }();
    return t;
}

const juce::StringArray& bricEarlyMixLabels()
{
    static const auto t = [] {
        juce::StringArray out;
        // The balance rises on the left up to "20 <> 20" at value 20, then falls on the right down
        // to "20 <> 0" at value 40.
        for (int i = 0; i <= 20; ++i)
            out.add(juce::String(i) + " <> 20");
        for (int i = 19; i >= 0; --i)
            out.add("20 <> " + juce::String(i));
        return out;
    }();
    return t;
}

const juce::StringArray& bricDelayLevelLabels()
{
    static const auto t = [] {
        // "Off" and fifteen levels make 16 texts, values 0 to 15, which is what fits the single
        // nibble of this knob's slot.
        juce::StringArray out { "Off" };
        for (int db = -20; db <= -6; ++db)
            out.add(juce::String(db) + "dB");
        return out;
    }();
    return t;
}

const juce::StringArray& bricHfMultLabels()
{
    static const auto t = [] {
        juce::StringArray out;
        for (int h = 20; h <= 100; h += 5)
            out.add(hundredths(h, " X"));
        return out;
    }();
    return t;
}

const juce::StringArray& bricLfMultLabels()
{
    static const auto t = [] {
        juce::StringArray out;
        // Steps of 0.05 up to 2.00 (37 texts), then steps of 0.10 up to 4.00 (20 texts).
        for (int h = 20; h <= 200; h += 5)
            out.add(hundredths(h, " X"));
        for (int h = 210; h <= 400; h += 10)
            out.add(hundredths(h, " X"));
        return out;
    }();
    return t;
}

const juce::StringArray& bricHfXoverLabels()
{
    static const auto t = hertz({ { 200, 400, 40 }, { 480, 800, 80 }, { 1000, 2000, 200 }, { 2400, 4000, 400 }, { 4800, 16000, 800 } });
    return t;
}

const juce::StringArray& bricLfXoverLabels()
{
    static const auto t = [] {
        juce::StringArray out;
        // Takes the three short runs, 20 texts, and 7 of the last one, so the list ends at 4800Hz.
        for (int i = 0; i < 27; ++i)
            out.add(bricRolloffLabels()[i]);
        return out;
    }();
    return t;
}

const std::vector<BricLevelStep>& bricMixLevels()
{
    static const auto t = [] {
        std::vector<BricLevelStep> out { { "Off", 0 } };
        // The codes count half decibels, with 121 as full level. These steps are whole decibels,
        // so they use odd codes only: v 1 is -60.0 dB with code 1, v 55 is -6.0 dB with code 109.
        for (int v = 1; v <= 55; ++v)
            out.push_back({ decibels((v - 61) * 10, " "), 2 * v - 1 });
        // From here each step is half a decibel and one code: v 56 is -5.5 dB with code 110, v 66
        // is -0.5 dB with code 120. Positions 62 to 65 have no blank before the unit.
        for (int v = 56; v <= 66; ++v)
            out.push_back({ decibels(-55 + (v - 56) * 5, v >= 62 && v <= 65 ? "" : " "), v + 54 });
        out.push_back({ "Full", 121 });
        return out;
    }();
    return t;
}

int bricMixCode(int v)
{
    const auto& levels = bricMixLevels();
    // A position outside the 68 levels comes back unchanged.
    return v >= 0 && v < (int) levels.size() ? levels[(size_t) v].code : v;
}

const juce::StringArray& bricPreDelayTitles()
{
    static const juce::StringArray t { "0 - 38ms", "40ms - 96ms", "100ms - 196ms", "204ms - 292ms", "300ms - 396ms", "404ms - 500ms" };
    return t;
}
const std::vector<BricMsRange>& bricPreDelayRanges()
{
    // Each entry is {step, end, start} and the end is left out: {2, 40, 0} gives 0 to 38, 20
    // texts. The last end is 502 so that 500 is still included.
    static const std::vector<BricMsRange> t { { 2, 40, 0 }, { 4, 100, 40 }, { 8, 204, 100 }, { 8, 300, 204 }, { 8, 404, 300 }, { 8, 502, 404 } };
    return t;
}
const juce::StringArray& bricReverbTimeTitles()
{
    static const juce::StringArray t { "0.2sec - 0.95sec", "1sec - 1.95sec",  "2sec - 2.95sec",  "3sec - 3.9sec",
                                       "4sec - 4.9sec",    "5sec - 5.9sec",   "6sec - 7.8sec",   "8sec - 9.8sec",
                                       "10sec - 14.5sec",  "15sec - 19.5sec", "20sec - 30sec" };
    return t;
}
const std::vector<BricSecRange>& bricReverbTimeRanges()
{
    // Ends such as 1.97 lie between the last step, 1.95, and the next, so small errors in the
    // float sums cannot change the count. The first range ends on a step, 1.0, where the rounding
    // of the sum decides.
    static const std::vector<BricSecRange> t { { 0.05f, 1.0f, 0.2f },   { 0.05f, 1.97f, 1.0f },  { 0.05f, 2.97f, 2.0f },
                                               { 0.1f, 3.97f, 3.0f },   { 0.1f, 4.97f, 4.0f },   { 0.1f, 5.97f, 5.0f },
                                               { 0.2f, 7.97f, 6.0f },   { 0.2f, 9.97f, 8.0f },   { 0.5f, 14.97f, 10.0f },
                                               { 0.5f, 19.97f, 15.0f }, { 1.0f, 30.97f, 20.0f } };
    return t;
}
const juce::StringArray& bricDelayTimeTitles()
{
    static const juce::StringArray t { "100ms - 196ms", "200ms - 292ms", "300ms - 396ms", "400ms - 492ms", "500ms - 596ms",
                                       "600ms - 692ms", "700ms - 796ms", "800ms - 892ms", "900ms - 996ms" };
    return t;
}
const std::vector<BricMsRange>& bricDelayTimeRanges()
{
    static const std::vector<BricMsRange> t { { 8, 200, 100 }, { 8, 299, 204 }, { 8, 399, 300 }, { 8, 499, 404 }, { 8, 599, 500 },
                                              { 8, 699, 604 }, { 8, 799, 700 }, { 8, 899, 804 }, { 8, 999, 900 } };
    return t;
}

TimeMenu expand(const std::vector<BricMsRange>& ranges)
{
    TimeMenu menu;
    for (const auto& r : ranges)
    {
        int n = 0;
        // The check on the step keeps a zero or negative step from looping for ever; such a range
        // becomes an empty group.
        for (int v = r.start; v < r.end && r.step > 0; v += r.step, ++n)
            menu.texts.add(format("%3d mSec", v));
        // The group sizes add up to the number of texts, which timeMenu relies on when it walks
        // the texts group by group.
        menu.groupSizes.push_back(n);
    }
    return menu;
}

TimeMenu expand(const std::vector<BricSecRange>& ranges)
{
    TimeMenu menu;
    for (const auto& r : ranges)
    {
        // Counts the texts of this range only; it becomes the length of one submenu.
        int n = 0;
        // Single precision throughout: the sums and the comparison with the end are the
        // float's, as the unit's own list is made.
        for (float v = r.start; v < r.end && r.step > 0.0f; v += r.step, ++n)
        {
            char text[16] {};
            std::snprintf(text, sizeof(text), "%1.2f Sec ", (double) v);
            menu.texts.add(text);
        }
        menu.groupSizes.push_back(n);
    }
    return menu;
}

const TimeMenu& bricPreDelayMenu()
{
    static const auto m = expand(bricPreDelayRanges());
    return m;
}
const TimeMenu& bricReverbTimeMenu()
{
    static const auto m = expand(bricReverbTimeRanges());
    return m;
}
const TimeMenu& bricDelayTimeMenu()
{
    static const auto m = expand(bricDelayTimeRanges());
    return m;
}

const juce::StringArray& bricBankNames() { return bricPrograms().banks; }
const std::vector<juce::StringArray>& bricPresetNames() { return bricPrograms().names; }
const std::vector<BricPreset>& bricFactoryPresets() { return bricPrograms().presets; }
bool bricProgramIsStandIn(int index)
{
    const auto& s = bricPrograms().standIn;
    // An index outside the list gives false, so callers need no check of their own.
    return index >= 0 && index < (int) s.size() && s[(size_t) index];
}

const std::array<juce::uint8, bricSettingsSize>& bricSystemMessage()
{
    static const auto m = [] {
        std::array<juce::uint8, bricSettingsSize> out {};
        // Starts with wet at full and dry off: bytes 8 and 9 hold 7 and 9, which is 0x79 or code
        // 121, and bytes 10 and 11 hold 0. The bytes after these 26 stay 0 up to the end byte.
        const juce::uint8 start[] = { 0xF0, 0x00, 0x62, 0x63, 0x70, 0x08, 0x02, 0x00, 0x07, 0x09, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x01, 0x00, 0x00, 0x0C };
        std::copy(std::begin(start), std::end(start), out.begin());
        // The four bytes before this are left 0 here; sendImage fills in the check value on its
        // own copy.
        out[bricSettingsSize - 1] = 0xF7;
        return out;
    }();
    return m;
}

const std::vector<BricProgramSlot>& bricProgramSlots()
{
    // Modulation, Diffusion, Density, VLF, Size, Rolloff, Early Rolloff, Early Select,
    // Erly Rvb Mix, Delay Level, Delay Mod, HF RT Mult, HF RT Xover, LF RT Mult,
    // LF RT Xover, then Pre Delay, Reverb Time and Delay Time.
    static const std::vector<BricProgramSlot> t {
        { 1, 110, true },   { 2, 106, true },   { 3, 108, true },   { 4, 122, false }, { 5, 102, false }, { 6, 112, false },
        { 7, 126, false },  { 8, 128, false },  { 9, 124, false },  { 10, 132, true }, { 11, 138, true }, { 12, 114, false },
        { 13, 116, false }, { 14, 118, false }, { 15, 120, false }, { 19, 104, false }, { 18, 100, false }, { 20, 134, false },
    };
    // Each entry gives the parameter, the byte of its high nibble and whether only the low one is
    // used; the low nibble is in the next byte. The pairs at 130 and 136 belong to no slot, so
    // they keep what the chosen program holds.
    return t;
}

juce::uint16 computeCrc(const juce::uint8* data, size_t length)
{
    if (data == nullptr || length == 0)
        return 0;
    // The customary test text "123456789" gives 0xBB3D with this CRC, which helps when replacing
    // the library.
    boost::crc_16_type crc; // CRC-16/ARC
    crc.process_bytes(data, length);
    return (juce::uint16) crc.checksum();
}

void storeCheckValue(juce::uint8* message, size_t size)
{
    // 13 is the 8 header bytes, 4 check bytes and the end byte; anything shorter has no room for
    // them and is left alone.
    if (message == nullptr || size < 13)
        return;
    // Covers byte 8 up to the check bytes, so neither the header nor the end byte counts: 144
    // bytes of a program, 64 of the settings.
    const auto crc = computeCrc(message + 8, size - 13);
    auto* n = message + size - 5;
    // High nibble first: 0xBB3D is stored as 0B, 0B, 03, 0D.
    n[0] = (juce::uint8) ((crc >> 12) & 0xF);
    n[1] = (juce::uint8) ((crc >> 8) & 0xF);
    n[2] = (juce::uint8) ((crc >> 4) & 0xF);
    n[3] = (juce::uint8) (crc & 0xF);
}

void writePair(juce::uint8* message, const BricProgramSlot& slot, int value)
{
    // For a slot with only a low nibble the byte before it is not touched, so it keeps the
    // program's own content, and a value above 15 loses its upper bits.
    if (! slot.lowOnly)
        message[slot.byte] = (juce::uint8) ((value >> 4) & 0xF);
    message[slot.byte + 1] = (juce::uint8) (value & 0xF);
}

int readPair(const juce::uint8* message, const BricProgramSlot& slot)
{
    const int low = message[slot.byte + 1] & 0xF;
    // Reverses writePair: bytes 2 and 13 give 2 * 16 + 13 = 45.
    return slot.lowOnly ? low : ((message[slot.byte] & 0xF) << 4) | low;
}

//==============================================================================
const std::vector<M5000Algorithm>& m5000FactoryPresets() { return m5000Programs().algorithms; }

bool m5000RecordIsStandIn(int algorithm, int record)
{
    const auto& s = m5000Programs().standIn;
    // Both indices are checked before use, so an unknown algorithm or record gives false.
    return algorithm >= 0 && algorithm < (int) s.size() && record >= 0 && record < (int) s[(size_t) algorithm].size()
           && s[(size_t) algorithm][(size_t) record];
}

const ValueLabels& m5000LevelLabels()
{
    static const auto t = [] {
        ValueLabels out { { "Off", 0 } };
        // Steps of 3 dB from -97.0 dB at 1 to -40.0 dB at 20.
        for (int v = 1; v <= 20; ++v)
            out.push_back({ decibels((-100 + 3 * v) * 10, " "), v });
        // Steps of half a decibel, from -39.5 dB at 21 to 0.0 dB at 100, which join the coarse
        // part without a gap or a repeat.
        for (int v = 21; v <= 100; ++v)
            out.push_back({ decibels((v - 100) * 5, " "), v });
        return out;
    }();
    return t;
}

const ValueLabels& m5000AttLabels()
{
    static const auto t = [] {
        auto out = m5000LevelLabels();
        // Only the texts are cleared. The entries stay, so index and value still agree, and the
        // first one with a text is 20, "-40.0 dB".
        for (int v = 0; v < 20; ++v)
            out[(size_t) v].text = {};
        return out;
    }();
    return t;
}

const ValueLabels& m5000ShapeLabels()
{
    static const auto t = numbered({ "Hall", "Fan", "Prism", "Horseshoe", "Club", "Small" });
    return t;
}

const ValueLabels& m5000SizeLabels()
{
    static const auto t = numbered({ "0.040", "0.050", "0.063", "0.080", "0.100", "0.125", "0.160",
                                     "0.200", "0.250", "0.316", "0.400", "0.500", "0.630", "0.800",
                                     "1.000", "1.250", "1.600", "2.000", "2.500", "3.160", "4.000" });
    return t;
}

const ValueLabels& m5000XOverLabels()
{
    static const auto t = [] {
        juce::StringArray texts;
        for (int hz : m5000Frequencies)
            texts.add(frequencyText(hz));
        // Follows the thirty frequencies, so "Flat" is value 30.
        texts.add("Flat");
        return numbered(texts);
    }();
    return t;
}

const ValueLabels& m5000HiCutLabels()
{
    static const auto t = [] {
        auto out = m5000XOverLabels();
        // Values 0 to 13, 20 Hz to 400 Hz, lose their text but keep their places; the first text
        // left is "500 Hz" at 14.
        for (int v = 0; v < 14; ++v)
            out[(size_t) v].text = {};
        return out;
    }();
    return t;
}

const ValueLabels& m5000OnOffLabels()
{
    static const auto t = numbered({ "Off", "On" });
    return t;
}

std::array<juce::uint8, 8> m5000ParameterMessage(int number, juce::uint16 word)
{
    // Number and word both go out high byte first: number 300 is 0x012C, so bytes 4 and 5 are 0x01
    // and 0x2C.
    return { 0x33, 0x01, 0x01, 0x00, (juce::uint8) ((number >> 8) & 0xFF), (juce::uint8) (number & 0xFF),
             (juce::uint8) (word >> 8), (juce::uint8) (word & 0xFF) };
}

std::array<juce::uint8, 6> m5000ProgramMessage(int program)
{
    // Only the low 8 bits of the program number are sent.
    return { 0x33, 0x01, 0x01, 0x02, 0x20, (juce::uint8) (program & 0xFF) };
}

bool m5000MessageIsClean(const juce::uint8* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] >= 0x80)
            return false;
    // An empty message gives false as well.
    return bytes != nullptr && size > 0;
}
} // namespace reverb
