/*
 * Connects the panel to the SSL_FUSION table, background for EquipComp and everything for engine.
 */
#include "SSL_FUSION.h"

#include "PanelTables.h"

SSL_FUSION::SSL_FUSION(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("SSL_FUSION").background, parameters),
      engine(*this, panelTable("SSL_FUSION"), parameters)
{
}
