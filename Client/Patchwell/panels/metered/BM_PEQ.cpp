/*
 * Builds the panel from its table: background to the base class, table to the engine.
 */
#include "BM_PEQ.h"

#include "PanelTables.h"

BM_PEQ::BM_PEQ(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("BM_PEQ").background, parameters),
      engine(*this, panelTable("BM_PEQ"), parameters)
{
}
