#pragma once
// AS_BCOMP: a bus compressor with one needle; all of it is in its table
// (AS_BCOMP.panel).
#include "TablePanel.h"

class AS_BCOMP : public EquipComp
{
    PW_TABLE_PANEL(AS_BCOMP)
};
