/*
 * Builds the panel from its table: the background goes to the base, the rest to the engine.
 */
#include "ALT_RS124.h"

#include "PanelTables.h"

ALT_RS124::ALT_RS124(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("ALT_RS124").background, parameters),
      engine(*this, panelTable("ALT_RS124"), parameters)
{
}
