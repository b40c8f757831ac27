/*
 * Gives EquipComp the background from the MA_VAMU_V9 table and the engine the whole table.
 */
#include "MA_VAMU_V9.h"

#include "PanelTables.h"

MA_VAMU_V9::MA_VAMU_V9(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("MA_VAMU_V9").background, parameters),
      engine(*this, panelTable("MA_VAMU_V9"), parameters)
{
}
