/*
 * Builds the panel from its table: the base takes the background, the engine the whole table.
 */
#include "MA_ELOPP.h"

#include "PanelTables.h"

MA_ELOPP::MA_ELOPP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("MA_ELOPP").background, parameters),
      engine(*this, panelTable("MA_ELOPP"), parameters)
{
}
