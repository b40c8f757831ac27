/*
 * Builds the panel from its table: the base takes the background, the engine the whole table.
 */
#include "DA_FET3.h"

#include "PanelTables.h"

DA_FET3::DA_FET3(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("DA_FET3").background, parameters),
      engine(*this, panelTable("DA_FET3"), parameters)
{
}
