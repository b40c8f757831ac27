#pragma once
// ALT_1567A: a mixer of five continuous controls; everything it has is in its table
// (ALT_1567A.panel).
#include "TablePanel.h"

class ALT_1567A : public EquipComp
{
    PW_TABLE_PANEL(ALT_1567A)
};
