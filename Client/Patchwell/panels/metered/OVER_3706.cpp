/*
 * Sets up EquipComp with the OVER_3706 table's background, then the engine with the table.
 */
#include "OVER_3706.h"

#include "PanelTables.h"

OVER_3706::OVER_3706(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("OVER_3706").background, parameters),
      engine(*this, panelTable("OVER_3706"), parameters)
{
}
