/*
 * Builds the panel from its table, looked up by name for both the base and the engine.
 */
#include "EL_DIST.h"

#include "PanelTables.h"

EL_DIST::EL_DIST(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("EL_DIST").background, parameters),
      engine(*this, panelTable("EL_DIST"), parameters)
{
}
