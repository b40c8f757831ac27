#pragma once
// ELY_XMAX: a mid/side dynamics unit with eight- and three-bit LED meters; all of it is
// in its table (ELY_XMAX.panel).
#include "TablePanel.h"

class ELY_XMAX : public EquipComp
{
    PW_TABLE_PANEL(ELY_XMAX)
};
