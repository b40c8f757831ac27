#pragma once
// TT_CL1B: a compressor with one meter; all of it is in its table (TT_CL1B.panel).
#include "TablePanel.h"

class TT_CL1B : public EquipComp
{
    PW_TABLE_PANEL(TT_CL1B)
};
