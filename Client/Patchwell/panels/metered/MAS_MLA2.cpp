/*
 * Gives the base class the table's background, then constructs the engine on the same table.
 */
#include "MAS_MLA2.h"

#include "PanelTables.h"

MAS_MLA2::MAS_MLA2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("MAS_MLA2").background, parameters),
      engine(*this, panelTable("MAS_MLA2"), parameters)
{
}
