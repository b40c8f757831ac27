#pragma once
// ETEC_DK: stepped knobs linked left to right and two bit-flag lamps; all of it is in
// its table (ETEC_DK.panel).
#include "TablePanel.h"

class ETEC_DK : public EquipComp
{
    PW_TABLE_PANEL(ETEC_DK)
};
