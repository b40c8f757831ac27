/*
 * Gives the base class the table's background and lets the engine work from the whole table.
 */
#include "ETEC_DK.h"

#include "PanelTables.h"

ETEC_DK::ETEC_DK(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("ETEC_DK").background, parameters),
      engine(*this, panelTable("ETEC_DK"), parameters)
{
}
