/*
 * Hands the table's background to the base class, then builds the engine from the same table.
 */
#include "AS_BCOMP.h"

#include "PanelTables.h"

AS_BCOMP::AS_BCOMP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("AS_BCOMP").background, parameters),
      engine(*this, panelTable("AS_BCOMP"), parameters)
{
}
