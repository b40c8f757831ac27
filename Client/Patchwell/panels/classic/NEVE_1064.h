#pragma once
// NEVE_1064: a gain and equaliser module that only mirrors its controls; everything it has
// is in its table (NEVE_1064.panel).
#include "TablePanel.h"

class NEVE_1064 : public EquipComp
{
    PW_TABLE_PANEL(NEVE_1064)
};
