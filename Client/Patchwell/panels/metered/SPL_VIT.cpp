/*
 * EquipComp is built with the SPL_VIT table's background, the engine with the table itself.
 */
#include "SPL_VIT.h"

#include "PanelTables.h"

SPL_VIT::SPL_VIT(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("SPL_VIT").background, parameters),
      engine(*this, panelTable("SPL_VIT"), parameters)
{
}
