/*
 * Starts the base on the RND_542 table's background and the engine on that table.
 */
#include "RND_542.h"

#include "PanelTables.h"

RND_542::RND_542(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("RND_542").background, parameters),
      engine(*this, panelTable("RND_542"), parameters)
{
}
