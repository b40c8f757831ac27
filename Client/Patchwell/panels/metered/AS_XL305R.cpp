/*
 * Builds the panel from its table, looked up by name for both the base and the engine.
 */
#include "AS_XL305R.h"

#include "PanelTables.h"

AS_XL305R::AS_XL305R(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("AS_XL305R").background, parameters),
      engine(*this, panelTable("AS_XL305R"), parameters)
{
}
