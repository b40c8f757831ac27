/*
 * Supplies EquipComp with the TC_CV table's background and engine with the same table.
 */
#include "TC_CV.h"

#include "PanelTables.h"

TC_CV::TC_CV(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("TC_CV").background, parameters),
      engine(*this, panelTable("TC_CV"), parameters)
{
}
