/*
 * Passes the RND_MBC table to the engine after EquipComp has taken its background.
 */
#include "RND_MBC.h"

#include "PanelTables.h"

RND_MBC::RND_MBC(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("RND_MBC").background, parameters),
      engine(*this, panelTable("RND_MBC"), parameters)
{
}
