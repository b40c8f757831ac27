/*
 * Brings up EquipComp with the UA_2_1176 table's background, then the engine on that table.
 */
#include "UA_2_1176.h"

#include "PanelTables.h"

UA_2_1176::UA_2_1176(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("UA_2_1176").background, parameters),
      engine(*this, panelTable("UA_2_1176"), parameters)
{
}
