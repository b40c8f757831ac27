#pragma once
// NEVE_1057: a gain and equaliser module that only mirrors its controls; everything it has
// is in its table (NEVE_1057.panel).
#include "TablePanel.h"

class NEVE_1057 : public EquipComp
{
    PW_TABLE_PANEL(NEVE_1057)
};
