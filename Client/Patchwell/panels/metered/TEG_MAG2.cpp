/*
 * Lets the TEG_MAG2 table provide the background for EquipComp and the content for engine.
 */
#include "TEG_MAG2.h"

#include "PanelTables.h"

TEG_MAG2::TEG_MAG2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("TEG_MAG2").background, parameters),
      engine(*this, panelTable("TEG_MAG2"), parameters)
{
}
