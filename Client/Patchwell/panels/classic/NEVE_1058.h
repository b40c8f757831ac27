#pragma once
// NEVE_1058: a gain and equaliser module that only mirrors its controls; everything it has
// is in its table (NEVE_1058.panel).
#include "TablePanel.h"

class NEVE_1058 : public EquipComp
{
    PW_TABLE_PANEL(NEVE_1058)
};
