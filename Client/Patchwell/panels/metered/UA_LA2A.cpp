/*
 * Reads the background from the UA_LA2A table for EquipComp and gives engine the table.
 */
#include "UA_LA2A.h"

#include "PanelTables.h"

UA_LA2A::UA_LA2A(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("UA_LA2A").background, parameters),
      engine(*this, panelTable("UA_LA2A"), parameters)
{
}
