/*
 * Hands the table's background to the base class and the table itself to the engine.
 */
#include "CHAND_LTD2.h"

#include "PanelTables.h"

CHAND_LTD2::CHAND_LTD2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("CHAND_LTD2").background, parameters),
      engine(*this, panelTable("CHAND_LTD2"), parameters)
{
}
