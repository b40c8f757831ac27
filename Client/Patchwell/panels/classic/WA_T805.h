#pragma once
// WA_T805: a two-channel unit with five-state bit-flag lamps and left/right link pairs
// (WA_T805.panel).
#include "TablePanel.h"

class WA_T805 : public EquipComp
{
    PW_TABLE_PANEL(WA_T805)
};
