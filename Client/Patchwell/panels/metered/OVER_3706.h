#pragma once
// OVER_3706: eight controls, an engage lamp and two bit-flag lamps; all of it is in its
// table (OVER_3706.panel).
#include "TablePanel.h"

class OVER_3706 : public EquipComp
{
    PW_TABLE_PANEL(OVER_3706)
};
