/*
 * Builds the panel by name from its table, the base class first and then the engine.
 */
#include "CH_KOMP.h"

#include "PanelTables.h"

CH_KOMP::CH_KOMP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("CH_KOMP").background, parameters),
      engine(*this, panelTable("CH_KOMP"), parameters)
{
}
