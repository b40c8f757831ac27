/*
 * Looks up the NEVE_33609N table for the base's background and again for the engine.
 */
#include "NEVE_33609N.h"

#include "PanelTables.h"

NEVE_33609N::NEVE_33609N(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("NEVE_33609N").background, parameters),
      engine(*this, panelTable("NEVE_33609N"), parameters)
{
}
