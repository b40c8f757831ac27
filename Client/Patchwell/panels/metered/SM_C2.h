#pragma once
// SM_C2: a compressor with a Crush toggle and two needles; all of it is in its table
// (SM_C2.panel).
#include "TablePanel.h"

class SM_C2 : public EquipComp
{
    PW_TABLE_PANEL(SM_C2)
};
