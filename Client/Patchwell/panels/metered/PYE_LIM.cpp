/*
 * The constructor feeds the PYE_LIM table's background to EquipComp and the table to engine.
 */
#include "PYE_LIM.h"

#include "PanelTables.h"

PYE_LIM::PYE_LIM(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("PYE_LIM").background, parameters),
      engine(*this, panelTable("PYE_LIM"), parameters)
{
}
