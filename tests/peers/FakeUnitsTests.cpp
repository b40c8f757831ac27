// What the fake audio server's units know and check: meters per type, control lists,
// the device messages of the two MIDI units and the tape machine.
#include "FakeAudioServer.h"
#include "FakeUnits.h"

#include <gtest/gtest.h>

#include <vector>

using pwtest::FakeTape;

namespace
{
using Bytes = std::vector<juce::uint8>;

// A BRIC_M7 message of the given kind (1 program, 2 settings) and length with its check
// value stored as four nibbles before the F7.
Bytes bricMessage(int kind, size_t length)
{
    Bytes b(length, 0);
    const juce::uint8 header[] = { 0xf0, 0x00, 0x62, 0x63, 0x70, 0x08, (juce::uint8) kind, 0x00 };
    std::copy(std::begin(header), std::end(header), b.begin());
    for (size_t i = 8; i + 5 < length; ++i)
        b[i] = (juce::uint8) ((i * 7) & 0x7f); // some data, every byte below 0x80
    b[length - 1] = 0xf7;
    const auto crc = pwtest::bricCheckValue(b.data(), b.size());
    for (int n = 0; n < 4; ++n)
        b[length - 5 + (size_t) n] = (juce::uint8) ((crc >> (12 - 4 * n)) & 0x0f);
    return b;
}

Bytes changed(Bytes b, size_t index, juce::uint8 value)
{
    b[index] = value;
    return b;
}
} // namespace

TEST(FakeUnits, CheckValueIsCrc16Arc)
{
    // The check value covers bytes 8 to size - 6: here the standard check input, whose
    // CRC-16/ARC is 0xBB3D.
    const std::string check = "123456789";
    Bytes b = { 0xf0, 0x00, 0x62, 0x63, 0x70, 0x08, 0x02, 0x00 };
    b.insert(b.end(), check.begin(), check.end());
    b.insert(b.end(), { 0, 0, 0, 0, 0xf7 });
    EXPECT_EQ(pwtest::bricCheckValue(b.data(), b.size()), 0xbb3d);
    EXPECT_EQ(pwtest::bricCheckValue(nullptr, 0), 0);
}

TEST(FakeUnits, DeviceMessagesAsTheUnitsCheckThem)
{
    const auto settings = bricMessage(2, 77), program = bricMessage(1, 157);
    struct Case
    {
        const char* name;
        const char* model;
        Bytes bytes;
        const char* refusal; // part of the reason; empty: accepted
    };
    const Case cases[] = {
        { "settings message", "BRIC_M7", settings, "" },
        { "program message", "BRIC_M7", program, "" },
        { "no F7", "BRIC_M7", changed(settings, 76, 0x00), "ends with F7" },
        { "no F0", "BRIC_M7", changed(settings, 0, 0x00), "starts with F0" },
        { "data byte 0x80", "BRIC_M7", changed(settings, 30, 0x80), "data byte 30 is 0x80" },
        { "F7 inside", "BRIC_M7", changed(program, 40, 0xf7), "data byte 40" },
        { "program of 77 bytes", "BRIC_M7", bricMessage(1, 77), "157 bytes, not 77" },
        { "settings of 157 bytes", "BRIC_M7", bricMessage(2, 157), "77 bytes, not 157" },
        { "program one byte short", "BRIC_M7", bricMessage(1, 156), "157 bytes, not 156" },
        { "wrong check value", "BRIC_M7", changed(settings, 75, (juce::uint8) (settings[75] ^ 1)), "check value" },
        { "changed data", "BRIC_M7", changed(program, 20, (juce::uint8) (program[20] ^ 1)), "check value" },
        { "check nibble above 0x0F", "BRIC_M7", changed(settings, 72, (juce::uint8) (settings[72] | 0x10)), "check value" },
        { "another maker", "BRIC_M7", changed(settings, 2, 0x11), "header" },
        { "unknown kind", "BRIC_M7", changed(settings, 6, 0x03), "header" },
        { "too short", "BRIC_M7", Bytes { 0xf0, 0x00, 0xf7 }, "no header" },
        { "empty", "BRIC_M7", Bytes {}, "empty" },
        { "parameter message", "TC_M5000", Bytes { 0x33, 0x01, 0x01, 0x00, 0x20, 0x16, 0x02, 0x2c }, "" },
        // The synchronisation sends the value word whole: bytes from 0x80 are fine here.
        { "parameter message, whole word", "TC_M5000", Bytes { 0x33, 0x01, 0x01, 0x00, 0x20, 0x00, 0x01, 0xff }, "" },
        { "program message", "TC_M5000", Bytes { 0x33, 0x01, 0x01, 0x02, 0x20, 0x05 }, "" },
        { "parameter beyond the knobs", "TC_M5000", Bytes { 0x33, 0x01, 0x01, 0x00, 0x20, 0x17, 0x00, 0x01 }, "no parameter 2017" },
        { "parameter header", "TC_M5000", Bytes { 0x33, 0x01, 0x02, 0x00, 0x20, 0x01, 0x00, 0x01 }, "not a parameter message" },
        { "program header", "TC_M5000", Bytes { 0x33, 0x01, 0x01, 0x03, 0x20, 0x05 }, "not a program message" },
        { "seven bytes", "TC_M5000", Bytes { 0x33, 0x01, 0x01, 0x00, 0x20, 0x01, 0x00 }, "not 7" },
        { "sysex to the other reverb", "TC_M5000", settings, "not 77" },
        { "a unit without MIDI", "UA_1176", settings, "takes no MIDI" },
    };
    for (const auto& c : cases)
    {
        const auto why = pwtest::midiRefusal(c.model, c.bytes.data(), c.bytes.size());
        if (juce::String(c.refusal).isEmpty())
            EXPECT_TRUE(why.isEmpty()) << c.model << ", " << c.name << ": " << why;
        else
            EXPECT_TRUE(why.contains(c.refusal)) << c.model << ", " << c.name << ": \"" << why << "\"";
    }
}

TEST(FakeUnits, MetersAndControlsPerType)
{
    struct Case
    {
        const char* model;
        int meters;
    };
    for (const auto& c : { Case { "BM_LIM2", 10 }, Case { "TELE_M15", 4 }, Case { "RND_MBT", 6 }, Case { "FR_315", 2 },
                           Case { "SPL_DES", 6 }, Case { "RND_5057", 2 }, Case { "CHAND_CB", 0 }, Case { "RND_SUM", 0 },
                           Case { "AA_ORION", 0 }, Case { "UA_LA2A", 1 }, Case { "NOT_A_TYPE", 8 },
                           // From the tables: the highest meter index + 1, gaps included.
                           Case { "EL_DIST", 8 }, Case { "ELY_XMAX", 6 } })
        EXPECT_EQ(pwtest::metersOfType(c.model), c.meters) << c.model;

    // Every table that is there is read; each of the metered ones reads a meter. The
    // tables without meter rows: units that show no reading, and the tape machine,
    // whose class reads its readings itself.
    const juce::StringArray withoutMeterRows {
        "RND_SUM",
        "PDL1",
        "TELE_M15",
    };
    const auto& tables = pwtest::metersOfPanelTables();
    EXPECT_GE(tables.size(), 42u);
    for (const auto& [type, meters] : tables)
        EXPECT_EQ(meters >= 1, ! withoutMeterRows.contains(type)) << type;

    // The full rack offers each unit the meters of its type, and every unit with controls
    // has its parameter list under the short name the grant gives it.
    const juce::StringArray withoutControls { "LG_AR1", "CH_KOMP", "LYNX_LOOP", "AA_LOOP", "AA_ORION", "AA_GAL",
                                              "EU_LOOP", "FR_LOOP", "MY_ADDA", "WAVES_L2", "PAC_MICRO", "DOL_A361" };
    for (const auto& u : pwtest::FakeAudioServer::fullRack())
    {
        EXPECT_EQ(u.num_meters(), pwtest::metersOfType(u.model())) << u.model();
        EXPECT_EQ(pwtest::controlsOfInstance(u.short_name()) > 0, ! withoutControls.contains(u.model())) << u.short_name();
    }
    EXPECT_EQ(pwtest::controlsOfInstance("TELE_M15_1"), 4);
    EXPECT_EQ(pwtest::controlsOfInstance("NO_SUCH_1"), 0);
}

TEST(FakeUnits, TapeMachine)
{
    FakeTape tape(200.0); // the automatic rewind at 110 s
    tape.advanceTo(0.0);
    EXPECT_EQ(tape.readings(), (std::vector<double> { 0.0, 200.0, 0.0, 0.0 }));

    // Only presses of the three transport controls count.
    EXPECT_FALSE(tape.control(1, 0.0f, 0.0));
    EXPECT_FALSE(tape.control(3, 1.0f, 0.0));
    EXPECT_FALSE(tape.control(-1, 1.0f, 0.0));
    EXPECT_EQ(tape.state(), FakeTape::stopped);

    EXPECT_TRUE(tape.control(1, 1.0f, 0.0));
    tape.advanceTo(10.0);
    EXPECT_EQ(tape.readings(), (std::vector<double> { 10.0, 200.0, 0.0, 1.0 }));
    tape.advanceTo(5.0); // time never runs back
    EXPECT_DOUBLE_EQ(tape.position(), 10.0);

    EXPECT_TRUE(tape.control(2, 1.0f, 10.0));
    tape.advanceTo(20.0);
    EXPECT_EQ(tape.state(), FakeTape::stopped);
    EXPECT_DOUBLE_EQ(tape.position(), 10.0);

    // Winding rewinds to the start and stops; Rec/Play is ignored meanwhile, Stop is not.
    EXPECT_TRUE(tape.control(0, 1.0f, 20.0));
    EXPECT_EQ(tape.state(), FakeTape::winding);
    EXPECT_TRUE(tape.control(1, 1.0f, 20.05));
    EXPECT_EQ(tape.state(), FakeTape::winding);
    EXPECT_NEAR(tape.position(), 10.0 - 0.05 * FakeTape::rewindSpeed, 1e-9);
    tape.advanceTo(21.0);
    EXPECT_EQ(tape.state(), FakeTape::stopped);
    EXPECT_DOUBLE_EQ(tape.position(), 0.0);
    EXPECT_TRUE(tape.control(0, 1.0f, 21.0)); // nothing to wind at the start
    EXPECT_EQ(tape.state(), FakeTape::stopped);

    // Running into the end time: the machine rewinds by itself and ignores the transport.
    tape.control(1, 1.0f, 21.0);
    tape.advanceTo(131.5);
    EXPECT_EQ(tape.state(), FakeTape::autoRewinding);
    EXPECT_NEAR(tape.position(), 110.0 - 0.5 * FakeTape::rewindSpeed, 1e-9);
    EXPECT_TRUE(tape.control(2, 1.0f, 131.5));
    EXPECT_EQ(tape.state(), FakeTape::autoRewinding);
    tape.advanceTo(140.0);
    EXPECT_EQ(tape.readings(), (std::vector<double> { 0.0, 200.0, 0.0, 0.0 }));

    // Winding while running stops the tape at the start as well.
    FakeTape other(1890.0, 300.0);
    other.advanceTo(0.0);
    other.control(1, 1.0f, 0.0);
    other.control(0, 1.0f, 1.0);
    EXPECT_EQ(other.state(), FakeTape::winding);
    other.advanceTo(60.0);
    EXPECT_EQ(other.state(), FakeTape::stopped);
    EXPECT_EQ(other.tapeEnd(), 1890.0);
}
