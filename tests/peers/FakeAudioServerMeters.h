#pragma once
// Moving meter readings for trying panels by hand against the fake audio server: every
// period it sends INDICATOR readings for the meters of the units in the rack the client
// configured last (its CONFIGURE), as many as each unit offers. Readings change every
// few seconds between a sweep from 0 to 1 and back (needles, drawn lamps, the two- and
// three-step lamps), a growing then shrinking run of set bits (bit-flag lamps, LED
// ladders and rows, drawn bars), the sweep again and a run of colours 0xRRGG00 from
// black through green to red (the colour lamps: green from 96, red from 224), so every
// kind of meter moves and every lamp reaches each of its states. A TELE_M15 unit
// reports its tape machine instead (FakeAudioServer::tapeReadings).
#include "FakeAudioServer.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace pwtest
{
// One line for a SET_CONTROL ("SET_CONTROL equip 15 index 0 value 0.25"), a CONTROLS
// ("CONTROLS equip 15: 0=0.5 1=0.25") or a MIDI_CMD ("MIDI_CMD equip 65 bytes 6: 33 01
// 01 02 20 05"); empty for any other message.
juce::String describeControls(const ClientAudio::msg_base& message);

// The reading of meter `index` at step `tick` of the sweep (one step per period).
double demoMeterReading(int tick, int index);

class MeterSweep
{
public:
    // Readings for each unit's meters (the grant's num_meters; metersPerUnit for a unit
    // the grant does not hold), every periodMs.
    MeterSweep(FakeAudioServer& server, int periodMs, int metersPerUnit = 8);
    ~MeterSweep();

    // Takes the rack's units from a CONFIGURE (the server's handler calls it).
    void configured(const ClientAudio::msg_configure& rack);
    std::set<int> rackUnits() const;

private:
    void run();

    FakeAudioServer& server;
    const int periodMs, metersPerUnit;
    mutable std::mutex lock; // guards units
    std::set<int> units;
    std::atomic<bool> stop { false };
    std::thread thread;
};
}
