/*
 * Constructs EquipComp on the background named by the STR_1660 table, then the table's engine.
 */
#include "STR_1660.h"

#include "PanelTables.h"

STR_1660::STR_1660(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("STR_1660").background, parameters),
      engine(*this, panelTable("STR_1660"), parameters)
{
}
