#pragma once
// NEVE_2057: a gain and equaliser module that only mirrors its controls; everything it has
// is in its table (NEVE_2057.panel).
#include "TablePanel.h"

class NEVE_2057 : public EquipComp
{
    PW_TABLE_PANEL(NEVE_2057)
};
