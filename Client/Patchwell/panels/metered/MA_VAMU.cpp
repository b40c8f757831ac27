/*
 * Constructs the base with the table's background and the engine with the table and parameters.
 */
#include "MA_VAMU.h"

#include "PanelTables.h"

MA_VAMU::MA_VAMU(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("MA_VAMU").background, parameters),
      engine(*this, panelTable("MA_VAMU"), parameters)
{
}
