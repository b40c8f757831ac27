/*
 * Wires the SM_C2 table in: its background to EquipComp, all to the engine.
 */
#include "SM_C2.h"

#include "PanelTables.h"

SM_C2::SM_C2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("SM_C2").background, parameters),
      engine(*this, panelTable("SM_C2"), parameters)
{
}
