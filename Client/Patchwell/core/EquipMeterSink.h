#pragma once
// Where the in-band meter readings of the receive channel go when their audio plays:
// the meter values of the connected server's units. The audio thread calls setMeter
// inside its block (under the session's audio lock): a binary search over a sorted
// table and one atomic store, no lock, no allocation. The "Session" thread replaces
// the table under the same audio lock when the equipment list changes, so the audio
// thread never sees a unit go away under it.
#include "Equip.h"
#include "ServerToClient.h"

#include <memory>
#include <utility>
#include <vector>

class EquipMeterSink : public MeterSink
{
public:
    // Caller holds the audio lock. Returns the previous table so that it is released
    // outside the lock.
    std::vector<std::pair<int, std::shared_ptr<Equip>>> setUnits(const EquipMap& units);

    void setMeter(int equipId, int index, float value) noexcept override;

private:
    std::vector<std::pair<int, std::shared_ptr<Equip>>> table; // sorted by id
};
