/*
 * Takes the SSL_GCOMP table's background for the base and the full table for engine.
 */
#include "SSL_GCOMP.h"

#include "PanelTables.h"

SSL_GCOMP::SSL_GCOMP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("SSL_GCOMP").background, parameters),
      engine(*this, panelTable("SSL_GCOMP"), parameters)
{
}
