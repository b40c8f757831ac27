/*
 * Routes meter readings to units by id, through a sorted table that setUnits swaps in whole.
 */
#include "EquipMeterSink.h"

#include <algorithm>

std::vector<std::pair<int, std::shared_ptr<Equip>>> EquipMeterSink::setUnits(const EquipMap& units)
{
    std::vector<std::pair<int, std::shared_ptr<Equip>>> next(units.begin(), units.end()); // a map is sorted
    std::swap(next, table);
    return next;
}

void EquipMeterSink::setMeter(int equipId, int index, float value) noexcept
{
    const auto it = std::lower_bound(table.begin(), table.end(), equipId,
                                     [](const std::pair<int, std::shared_ptr<Equip>>& e, int id) { return e.first < id; });
    // lower_bound gives the first id not below the wanted one, so an unknown id must be ruled out
    // here.
    if (it != table.end() && it->first == equipId && it->second != nullptr)
        it->second->setMeter(index, (double) value);
}
