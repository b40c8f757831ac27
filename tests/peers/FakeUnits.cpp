/*
 * Answers what a simulated unit needs to know about its type: how many meters it reports, how many
 * controls it has, and whether a MIDI message would be accepted. Meter counts come from the
 * embedded panel tables first, then from the lists here, then from a default. The MIDI check
 * returns an empty string for a good message and otherwise the reason for the refusal. FakeTape
 * models a tape transport that has no clock of its own: it moves only when a caller passes in the
 * time.
 */
#include "FakeUnits.h"

#include "ParameterTable.h"

#include <boost/crc.hpp>

namespace pwtest
{
// The data is read with its explicit size, so it needs no terminating zero. The two have to stay
// in step.
extern const unsigned char fakePanelTablesData[];
extern const std::size_t fakePanelTablesDataSize;

namespace
{
// Types whose panels read meters without a panel table of their own (yet): the counts
// their panels read. A panel table, once there, wins.
// The tables below are made once and never destroyed: a server that lives in a test's
// static rig answers from its threads until after the statics made later are gone.
const std::map<juce::String, int>& knownMeterCounts()
{
    // The zero entries matter: a type left out of this list, with no panel table either, gets the
    // default of 8 meters.
    static const auto* counts = new std::map<juce::String, int> {
        // Large panels.
        { "SSL_4000", 6 }, { "SSL_BUSPLUS", 6 }, { "TELE_M15", 4 }, { "RND_MBP", 4 }, { "MAAG_K", 5 },
        { "ELY_ALPHA", 4 }, { "RND_MBT", 6 }, { "FR_315", 2 }, { "RND_NEWT", 2 }, { "WESA_NG", 6 },
        { "BM_LIM2", 10 }, { "TC_M5000", 2 },
        // The classic image-strip family.
        { "AS_ECOMP", 1 }, { "RND_OPFET", 4 }, { "LOOP_SA", 4 }, { "API_2500P", 2 }, { "WA_T805", 2 },
        { "BIN_603M", 1 }, { "RND_5057", 2 }, { "SPL_DES", 6 },
        // Panels that show no meter reading.
        { "CHAND_CB", 0 }, { "RND_SUM", 0 }, { "PDL1", 0 }, { "MA_MAPA", 0 }, { "GR_MAQ2NV", 0 },
        { "FA_TMEQ", 0 }, { "ELY_XFILT", 0 }, { "HA_ZULU", 0 }, { "LYNX_LOOP", 0 }, { "AA_LOOP", 0 },
        { "AA_ORION", 0 }, { "AA_GAL", 0 }, { "EU_LOOP", 0 }, { "FR_LOOP", 0 }, { "MY_ADDA", 0 },
        { "WAVES_L2", 0 }, { "PAC_MICRO", 0 }, { "DOL_A361", 0 },
        { "BB_HGQ", 0 },
    };
    return *counts;
}

// Types whose panel tables name fewer meters than their classes read (meters drawn by
// the class itself, the tape machine's position, tape end and state): the counts the
// classes read.
const std::map<juce::String, int>& metersBeyondTables()
{
    // Consulted only for a type that has a panel table, and only ever raises its count. BM_LIM2
    // and TELE_M15 are in the list above too, which serves them while they have no table.
    static const auto* counts = new std::map<juce::String, int> { { "BM_LIM2", 10 }, { "TELE_M15", 4 } };
    return *counts;
}

} // namespace

const std::map<juce::String, int>& metersOfPanelTables()
{
    // The tables are data: a line "panel <TYPE>" starts a type's table and each row
    // "meter <index> ..." names a meter it reads.
    static const auto* counts = [] {
        // Holds the highest meter index plus one for each type, not the number of rows: rows for
        // meters 0 and 5 give 6, as do two rows that both name meter 5.
        auto* out = new std::map<juce::String, int>();
        juce::StringArray lines;
        lines.addLines(juce::String::fromUTF8((const char*) fakePanelTablesData, (int) fakePanelTablesDataSize));
        juce::String type;
        for (const auto& line : lines)
        {
            juce::StringArray words;
            words.addTokens(line.trim(), " \t", "\"");
            if (words.size() >= 2 && words[0] == "panel")
            {
                // Later meter rows count for this type until the next panel line. The entry is
                // made at once, so that a panel without meter rows is found with 0 and does not
                // fall back to the other lists.
                type = words[1];
                (*out)[type] = juce::jmax((*out)[type], 0);
            }
            else if (words.size() >= 2 && words[0] == "meter" && type.isNotEmpty() && words[1].containsOnly("0123456789")
                     && words[1].isNotEmpty())
                (*out)[type] = juce::jmax((*out)[type], words[1].getIntValue() + 1);
        }
        return out;
    }();
    return *counts;
}

int metersOfType(const juce::String& model)
{
    const auto& tables = metersOfPanelTables();
    if (const auto t = tables.find(model); t != tables.end())
    {
        const auto& beyond = metersBeyondTables();
        const auto b = beyond.find(model);
        // The larger count wins. A BM_LIM2 table that names 3 meters still gives 10, and one that
        // names 12 gives 12.
        return b != beyond.end() ? juce::jmax(t->second, b->second) : t->second;
    }
    const auto& known = knownMeterCounts();
    if (const auto k = known.find(model); k != known.end())
        return k->second;
    // Reached only by a type found neither in the panel tables nor in the list.
    return 8;
}

// Counts the rows of the built-in parameter table that share this key. The counts are made at the
// first call and kept; an unknown name gives 0.
int controlsOfInstance(const juce::String& shortName)
{
    static const auto* counts = [] {
        auto* out = new std::map<juce::String, int>();
        for (const auto& row : pwparams::builtInParameterTable().rows)
            ++(*out)[row.key];
        return out;
    }();
    const auto it = counts->find(shortName);
    return it != counts->end() ? it->second : 0;
}

juce::uint16 bricCheckValue(const juce::uint8* message, size_t size)
{
    // Also keeps size - 13 below from wrapping round to a huge unsigned length.
    if (message == nullptr || size < 13)
        return 0;
    boost::crc_16_type crc; // CRC-16/ARC: reflected 0x8005, initial 0, no final XOR
    // Leaves out the 8 header bytes in front and, at the end, the 4 check bytes and the closing
    // F7. A program message of 157 bytes is summed over 144 bytes, a settings message of 77 over
    // 64.
    crc.process_bytes(message + 8, size - 13);
    return (juce::uint16) crc.checksum();
}

// Gives two upper-case digits per byte with spaces between, so the bytes 10 and 255 read "0A FF".
// A size of 0 gives an empty string.
juce::String hexBytes(const void* data, size_t size)
{
    juce::StringArray bytes;
    const auto* b = static_cast<const juce::uint8*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes.add(juce::String::toHexString((int) b[i]).paddedLeft('0', 2).toUpperCase());
    return bytes.joinIntoString(" ");
}

juce::String midiRefusal(const juce::String& model, const void* data, size_t size)
{
    const auto* b = static_cast<const juce::uint8*>(data);
    // Must come first: the checks below read the first and last byte without asking again.
    if (size == 0 || b == nullptr)
        return "an empty device message";

    if (model == "BRIC_M7")
    {
        if (b[0] != 0xf0)
            return "a system-exclusive message starts with F0";
        if (b[size - 1] != 0xf7)
            return "a system-exclusive message ends with F7";
        // Runs from the second byte to the last but one, since F0 and F7 at the ends are
        // themselves above 0x7F.
        for (size_t i = 1; i + 1 < size; ++i)
            if (b[i] >= 0x80)
                return "data byte " + juce::String((int) i) + " is 0x" + juce::String::toHexString((int) b[i]).toUpperCase()
                       + ", not below 0x80";
        // 13 is the 8 header bytes, 4 check bytes and the closing F7. The header bytes up to b[7]
        // may be read only after this check.
        if (size < 13)
            return "a message of " + juce::String((int) size) + " bytes has no header, data and check value";
        const int kind = b[6];
        // Byte 6 selects the kind and with it the only length allowed. Any other kind leaves 0,
        // which the next check reports as a wrong header before lengths are compared.
        const size_t expected = kind == 1 ? 157 : (kind == 2 ? 77 : 0);
        if (b[1] != 0x00 || b[2] != 0x62 || b[3] != 0x63 || b[4] != 0x70 || b[5] != 0x08 || b[7] != 0x00 || expected == 0)
            return "not a program (F0 00 62 63 70 08 01 00) or settings (F0 00 62 63 70 08 02 00) header";
        if (size != expected)
            return juce::String(kind == 1 ? "a program message" : "a settings message") + " is " + juce::String((int) expected)
                   + " bytes, not " + juce::String((int) size);
        const auto crc = bricCheckValue(b, size);
        // Points at the four check bytes just before the closing F7: in a message of 157 bytes
        // they are at 152 to 155.
        const auto* n = b + size - 5;
        // The value is sent as four nibbles, highest first, because data bytes must stay below
        // 0x80: 0A 0B 0C 0D stands for 0xABCD.
        const int stored = (n[0] << 12) | (n[1] << 8) | (n[2] << 4) | n[3];
        // The test for 0x0f is needed besides the comparison: 00 10 00 00 would otherwise give
        // 0x1000, the same as the proper 01 00 00 00.
        if ((n[0] | n[1] | n[2] | n[3]) > 0x0f || stored != crc)
            return "check value " + hexBytes(n, 4) + ", the data gives "
                   + juce::String::toHexString((int) crc).paddedLeft('0', 4).toUpperCase();
        return {};
    }

    if (model == "TC_M5000")
    {
        // The byte range is checked only at the two valid lengths, so a message of another length
        // is reported for its length.
        if (size == 8 || size == 6)
            for (size_t i = 0; i < size; ++i)
                if (b[i] >= 0x80)
                    return "data byte " + juce::String((int) i) + " is 0x" + juce::String::toHexString((int) b[i]).toUpperCase()
                           + ", not below 0x80";
        if (size == 8)
        {
            if (b[0] != 0x33 || b[1] != 0x01 || b[2] != 0x01 || b[3] != 0x00 || b[4] != 0x20)
                return "not a parameter message (33 01 01 00 20 ...)";
            // Parameters run up to 0x16, so 0x17 is refused as "no parameter 2017". The two bytes
            // after it may hold any value below 0x80.
            if (b[5] > 0x16)
                return "no parameter 20" + juce::String::toHexString((int) b[5]).paddedLeft('0', 2).toUpperCase();
            return {};
        }
        if (size == 6)
        {
            if (b[0] != 0x33 || b[1] != 0x01 || b[2] != 0x01 || b[3] != 0x02 || b[4] != 0x20)
                return "not a program message (33 01 01 02 20 ...)";
            return {};
        }
        return "a parameter message is 8 bytes and a program message 6, not " + juce::String((int) size);
    }

    return "the unit takes no MIDI";
}

//==============================================================================
FakeTape::FakeTape(double tapeEnd, double start)
    : tapeEndSeconds(tapeEnd), positionSeconds(juce::jlimit(0.0, juce::jmax(0.0, tapeEnd - 90.0), start))
{
}

// Index 0 rewinds, 1 runs and 2 stops. False means that the index or value is no command; a
// command that the present state ignores still gives true.
bool FakeTape::control(int index, float value, double nowSeconds)
{
    if (index < 0 || index > 2 || value != 1.0f)
        return false;
    // The state has to be brought up to now first, since the tape may have reached its end or
    // finished rewinding since the last call.
    advanceTo(nowSeconds);
    // An automatic rewind cannot be interrupted, while a commanded one yields only to stop.
    if (current == autoRewinding || (current == winding && index != 2))
        return true;
    switch (index)
    {
        // At position 0 there is nothing to rewind, so the tape just stops. Likewise, run leaves
        // the state as it was once the position has reached the end time.
        case 0: current = positionSeconds > 0.0 ? winding : stopped; break;
        case 1: current = positionSeconds < tapeEndSeconds - 90.0 ? running : current; break;
        default: current = stopped; break;
    }
    return true;
}

void FakeTape::advanceTo(double nowSeconds)
{
    // The first call only sets the time base, so the caller's clock may start at any value without
    // moving the tape.
    if (! started)
    {
        started = true;
        lastSeconds = nowSeconds;
        return;
    }
    double dt = nowSeconds - lastSeconds;
    // Written as a negation so that NaN is turned away too. A time that stands still or goes back
    // changes nothing, not even the time base.
    if (! (dt > 0.0))
        return;
    lastSeconds = nowSeconds;
    const double endTime = tapeEndSeconds - 90.0;

    if (current == running)
    {
        // One long step can span both movements. With an end time of 910, position 900 and dt 30,
        // the tape runs 10 seconds to 910 and the remaining 20 go into the rewind below.
        const double toEnd = endTime - positionSeconds;
        if (dt < toEnd)
        {
            positionSeconds += dt;
            return;
        }
        // The end time reached: the machine rewinds by itself for the rest.
        positionSeconds = endTime;
        dt -= toEnd;
        current = autoRewinding;
    }
    // Not an else branch, because a run that has just hit the end time continues here with what is
    // left of dt.
    if (current == autoRewinding || current == winding)
    {
        positionSeconds -= dt * rewindSpeed;
        if (positionSeconds <= 0.0)
        {
            positionSeconds = 0.0;
            current = stopped;
        }
    }
}

// Does not move the tape, so the values are those of the last advanceTo() or control(). The state
// goes out as its enum number, so reordering the states would change what a reader sees.
std::vector<double> FakeTape::readings() const
{
    return { positionSeconds, tapeEndSeconds, 0.0, (double) current };
}
}
