#pragma once
// What the fake audio server knows of its units as a real rack's units would behave:
// how many meters a type reads, how many controls an instance takes, which device
// messages a unit driven over MIDI accepts, and the tape machine's transport.
#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace pwtest
{
// The meters a unit of this type reads: the highest meter index + 1 of its panel table
// (Client/Patchwell/panels/**/*.panel, embedded when the peers are built); for a type
// without a table, the count its panel reads (0 for the types that show no meter); 8
// for a type that is known to neither.
int metersOfType(const juce::String& model);
// The meter counts the panel tables give, by type (what metersOfType takes first).
const std::map<juce::String, int>& metersOfPanelTables();

// The number of controls in the parameter list of an instance (the unit's short name,
// "UA_1176_1"); 0 for an instance the parameter table does not hold.
int controlsOfInstance(const juce::String& shortName);

// Empty when a unit of this model takes the device message; otherwise why it refuses
// it. BRIC_M7 takes its system-exclusive program (157 bytes) and settings (77 bytes)
// messages: F0 ... F7, its header, data bytes below 0x80 and the CRC-16/ARC of the
// data area as four nibbles before the F7. TC_M5000 takes its 8-byte parameter and
// 6-byte program messages. No other unit takes MIDI.
juce::String midiRefusal(const juce::String& model, const void* data, size_t size);
// The CRC-16/ARC of a BRIC_M7 message's data area (bytes 8 to size - 6).
juce::uint16 bricCheckValue(const juce::uint8* message, size_t size);
// Bytes as upper-case hex pairs separated by blanks ("F0 00 62").
juce::String hexBytes(const void* data, size_t size);

// The TELE_M15 tape machine: its transport controls (0 Wind, 1 Rec/Play, 2 Stop, each
// pressed with the value 1) change a state, and the tape position runs with the time.
// Running, the tape plays at real speed up to the end time (tape end - 90 s), then
// rewinds by itself to the start and stops; winding rewinds to the start and stops.
class FakeTape
{
public:
    enum State
    {
        stopped = 0,
        running = 1,
        autoRewinding = 2,
        winding = 3
    };

    static constexpr double defaultTapeEnd = 1890.0; // 30 minutes to the automatic rewind
    static constexpr double rewindSpeed = 60.0;       // seconds of tape per second

    explicit FakeTape(double tapeEndSeconds = defaultTapeEnd, double startSeconds = 0.0);

    // A SET_CONTROL of the unit at time nowSeconds. False (and no change) for a control
    // that is not a transport control or a value that is not a press; a press the
    // machine ignores in its state (anything but Stop while winding, anything while
    // rewinding by itself) is taken but changes nothing.
    bool control(int index, float value, double nowSeconds);
    // Moves the tape up to nowSeconds (times before the last one change nothing).
    void advanceTo(double nowSeconds);

    State state() const { return current; }
    double position() const { return positionSeconds; }
    double tapeEnd() const { return tapeEndSeconds; }
    // The meter values the unit reports: 0 position, 1 tape end, 2 unused (0), 3 state.
    std::vector<double> readings() const;

private:
    const double tapeEndSeconds;
    double positionSeconds;
    double lastSeconds = 0.0;
    bool started = false;
    State current = stopped;
};
}
