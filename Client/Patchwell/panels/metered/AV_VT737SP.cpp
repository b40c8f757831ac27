/*
 * Gives the base class the table's background and lets the engine work from the whole table.
 */
#include "AV_VT737SP.h"

#include "PanelTables.h"

AV_VT737SP::AV_VT737SP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("AV_VT737SP").background, parameters),
      engine(*this, panelTable("AV_VT737SP"), parameters)
{
}
