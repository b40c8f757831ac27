/*
 * Constructs the base with the table's background, then the engine with the table itself.
 */
#include "BB_HG2.h"

#include "PanelTables.h"

BB_HG2::BB_HG2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("BB_HG2").background, parameters),
      engine(*this, panelTable("BB_HG2"), parameters)
{
}
