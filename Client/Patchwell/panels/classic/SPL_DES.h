#pragma once
// SPL_DES: a two-channel de-esser with two-step lamps and left/right link pairs
// (SPL_DES.panel).
#include "TablePanel.h"

class SPL_DES : public EquipComp
{
    PW_TABLE_PANEL(SPL_DES)
};
