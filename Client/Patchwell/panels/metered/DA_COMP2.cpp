/*
 * Gives the base class the table's background, then constructs the engine on the same table.
 */
#include "DA_COMP2.h"

#include "PanelTables.h"

DA_COMP2::DA_COMP2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("DA_COMP2").background, parameters),
      engine(*this, panelTable("DA_COMP2"), parameters)
{
}
