/*
 * Hands the table's background to the base class, then builds the engine from the same table.
 */
#include "MA_VAMSTR.h"

#include "PanelTables.h"

MA_VAMSTR::MA_VAMSTR(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("MA_VAMSTR").background, parameters),
      engine(*this, panelTable("MA_VAMSTR"), parameters)
{
}
