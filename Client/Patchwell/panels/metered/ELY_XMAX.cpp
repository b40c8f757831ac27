/*
 * Hands the table's background to the base class, then builds the engine from the same table.
 */
#include "ELY_XMAX.h"

#include "PanelTables.h"

ELY_XMAX::ELY_XMAX(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("ELY_XMAX").background, parameters),
      engine(*this, panelTable("ELY_XMAX"), parameters)
{
}
