#pragma once
// SPL_VIT: fifteen controls and two 180-frame meters; all of it is in its table
// (SPL_VIT.panel).
#include "TablePanel.h"

class SPL_VIT : public EquipComp
{
    PW_TABLE_PANEL(SPL_VIT)
};
