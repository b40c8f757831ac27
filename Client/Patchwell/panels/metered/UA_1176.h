#pragma once
// UA_1176: a compressor with two radio groups of ratio and meter buttons and one
// needle; everything it has is in its table (UA_1176.panel).
#include "TablePanel.h"

class UA_1176 : public EquipComp
{
    PW_TABLE_PANEL(UA_1176)
};
