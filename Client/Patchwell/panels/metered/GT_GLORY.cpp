/*
 * Builds the panel from its table: the background goes to the base, the table to the engine.
 */
#include "GT_GLORY.h"

#include "PanelTables.h"

GT_GLORY::GT_GLORY(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("GT_GLORY").background, parameters),
      engine(*this, panelTable("GT_GLORY"), parameters)
{
}
