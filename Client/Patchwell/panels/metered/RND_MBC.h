#pragma once
// RND_MBC: LED rows, bit-flag lamps and a Silk switch that works only while Transformer
// is on; all of it is in its table (RND_MBC.panel).
#include "TablePanel.h"

class RND_MBC : public EquipComp
{
    PW_TABLE_PANEL(RND_MBC)
};
