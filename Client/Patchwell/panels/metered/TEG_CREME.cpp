/*
 * Draws on the TEG_CREME table twice, for the base's background and for the engine.
 */
#include "TEG_CREME.h"

#include "PanelTables.h"

TEG_CREME::TEG_CREME(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("TEG_CREME").background, parameters),
      engine(*this, panelTable("TEG_CREME"), parameters)
{
}
