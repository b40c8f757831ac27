#pragma once
// NEVE_33609N: a two-channel compressor and limiter with linked channels and lamps that
// follow its switches; all of it is in its table (NEVE_33609N.panel).
#include "TablePanel.h"

class NEVE_33609N : public EquipComp
{
    PW_TABLE_PANEL(NEVE_33609N)
};
