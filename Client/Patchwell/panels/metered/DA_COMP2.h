#pragma once
// DA_COMP2: a two-channel compressor with linked channels; all of it is in its table
// (DA_COMP2.panel).
#include "TablePanel.h"

class DA_COMP2 : public EquipComp
{
    PW_TABLE_PANEL(DA_COMP2)
};
