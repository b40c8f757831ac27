/*
 * Constructs the base with the table's background, then the engine with the same table and
 * parameters.
 */
#include "GYRAF_G24.h"

#include "PanelTables.h"

GYRAF_G24::GYRAF_G24(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("GYRAF_G24").background, parameters),
      engine(*this, panelTable("GYRAF_G24"), parameters)
{
}
