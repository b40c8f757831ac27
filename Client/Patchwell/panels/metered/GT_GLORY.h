#pragma once
// GT_GLORY: a compressor with eleven controls and one needle; all of it is in its table
// (GT_GLORY.panel).
#include "TablePanel.h"

class GT_GLORY : public EquipComp
{
    PW_TABLE_PANEL(GT_GLORY)
};
