#pragma once
// STR_1660: a two-channel compressor linked by control names; all of it is in its table
// (STR_1660.panel).
#include "TablePanel.h"

class STR_1660 : public EquipComp
{
    PW_TABLE_PANEL(STR_1660)
};
