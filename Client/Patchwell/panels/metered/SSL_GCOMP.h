#pragma once
// SSL_GCOMP: a bus compressor with one needle; all of it is in its table
// (SSL_GCOMP.panel).
#include "TablePanel.h"

class SSL_GCOMP : public EquipComp
{
    PW_TABLE_PANEL(SSL_GCOMP)
};
