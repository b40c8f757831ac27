/*
 * Binds the TT_CL1B table to the panel through EquipComp's background and the engine.
 */
#include "TT_CL1B.h"

#include "PanelTables.h"

TT_CL1B::TT_CL1B(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("TT_CL1B").background, parameters),
      engine(*this, panelTable("TT_CL1B"), parameters)
{
}
