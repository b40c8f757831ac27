/*
 * Constructs the base with the table's background and the engine with the table and parameters.
 */
#include "DBX_165A.h"

#include "PanelTables.h"

DBX_165A::DBX_165A(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("DBX_165A").background, parameters),
      engine(*this, panelTable("DBX_165A"), parameters)
{
}
