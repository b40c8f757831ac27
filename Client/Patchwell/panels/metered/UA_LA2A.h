#pragma once
// UA_LA2A: a leveller with a 180-frame needle; dual-mono lists; all of it is in its
// table (UA_LA2A.panel).
#include "TablePanel.h"

class UA_LA2A : public EquipComp
{
    PW_TABLE_PANEL(UA_LA2A)
};
