/*
 * Turns control messages into log lines and feeds moving meter readings to the fake server. A
 * thread started by the constructor wakes once per period, copies the set of rack ids under the
 * lock, looks up how many meters the grant gives each unit and sends readings computed from the
 * tick and the meter's index. configured() replaces that set from the thread that handles
 * CONFIGURE. The destructor stops and joins the thread, which uses the server by reference, so the
 * server must outlive the sweep.
 */
#include "FakeAudioServerMeters.h"

#include <chrono>
#include <cmath>
#include <map>

namespace pwtest
{
juce::String describeControls(const ClientAudio::msg_base& message)
{
    if (message.id() == ClientAudio::msg_base::SET_CONTROL)
    {
        const auto& c = message.set_control();
        return "SET_CONTROL equip " + juce::String(c.equip_id()) + " index " + juce::String(c.index()) + " value "
               + juce::String(c.value());
    }
    if (message.id() == ClientAudio::msg_base::MIDI_CMD)
    {
        const auto& m = message.midi_cmd();
        return "MIDI_CMD equip " + juce::String(m.equip_id()) + " bytes " + juce::String((int) m.data().size()) + ": "
               + hexBytes(m.data().data(), m.data().size());
    }
    if (message.id() != ClientAudio::msg_base::CONTROLS)
        return {};
    juce::String line = "CONTROLS equip " + juce::String(message.controls().equip_id()) + ":";
    for (const auto& c : message.controls().controls())
        line << " " << c.index() << "=" << juce::String(c.value());
    return line;
}

double demoMeterReading(int tick, int index)
{
    constexpr int phase = 40; // steps per half of a sweep
    const int t = tick + 5 * index; // neighbouring meters a little apart
    const int within = t % (2 * phase);
    const double up = within < phase ? (double) within / phase : (double) (2 * phase - within) / phase;
    // Each shape lasts 160 steps, two full sweeps up and down, and the four cases repeat after
    // 640. At tick 180 meter 0 is in case 1 with within 20 and up 0.5, so 11 bits are set and the
    // reading is 2047.
    switch ((t / (4 * phase)) % 4)
    {
        case 1:
        {
            // A run of 0 to 22 set bits from bit 0.
            const int bits = (int) std::lround(up * 22.0);
            return (double) ((1u << bits) - 1u);
        }
        case 3:
        {
            // Red rising to 255; green reaching 255 half way.
            const auto red = (juce::uint32) std::lround(up * 255.0);
            const auto green = (juce::uint32) std::lround(juce::jmin(1.0, up * 2.0) * 255.0);
            return (double) ((red << 16) | (green << 8));
        }
        default:
            return up;
    }
}

MeterSweep::MeterSweep(FakeAudioServer& s, int period, int meters)
    : server(s), periodMs(period), metersPerUnit(meters)
{
    thread = std::thread([this] { run(); });
}

MeterSweep::~MeterSweep()
{
    // The thread tests the flag once per tick, so the join can take about a period plus the sends
    // under way.
    stop = true;
    thread.join();
}

void MeterSweep::configured(const ClientAudio::msg_configure& rack)
{
    std::set<int> ids;
    for (const auto& row : rack.rows())
        for (int id : { row.left(), row.right() })
            if (id >= 0 && id != 200)
                ids.insert(id);
    // The new set is built before the lock is taken and replaces the old one whole, so run() sees
    // either rack but no mixture.
    const std::lock_guard<std::mutex> guard(lock);
    units = std::move(ids);
}

std::set<int> MeterSweep::rackUnits() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return units;
}

void MeterSweep::run()
{
    for (int tick = 0; ! stop; ++tick)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        const auto rack = rackUnits();
        if (rack.empty())
            continue;
        std::map<int, int> meters;
        for (const auto& u : server.grantedUnits())
            meters[u.equip_id()] = u.num_meters();
        for (int id : rack)
        {
            const auto tape = server.tapeReadings(id);
            if (! tape.empty())
            {
                for (size_t m = 0; m < tape.size(); ++m)
                    server.sendIndicator(id, (int) m, tape[m]);
                continue;
            }
            const auto known = meters.find(id);
            const int count = known != meters.end() ? known->second : metersPerUnit;
            for (int m = 0; m < count; ++m)
                server.sendIndicator(id, m, demoMeterReading(tick, m));
        }
    }
}
}
