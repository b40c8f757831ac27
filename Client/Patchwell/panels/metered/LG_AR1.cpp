/*
 * Builds the panel from its table, the base class first and then the engine.
 */
#include "LG_AR1.h"

#include "PanelTables.h"

LG_AR1::LG_AR1(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("LG_AR1").background, parameters),
      engine(*this, panelTable("LG_AR1"), parameters)
{
}
