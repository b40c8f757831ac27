/*
 * Hands the table's background to the base class and the table to the engine.
 */
#include "HD_BG2.h"

#include "PanelTables.h"

HD_BG2::HD_BG2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("HD_BG2").background, parameters),
      engine(*this, panelTable("HD_BG2"), parameters)
{
}
