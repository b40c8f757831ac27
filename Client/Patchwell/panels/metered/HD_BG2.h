#pragma once
// HD_BG2: a compressor with a 160-frame meter; dual-mono lists; all of it is in its
// table (HD_BG2.panel).
#include "TablePanel.h"

class HD_BG2 : public EquipComp
{
    PW_TABLE_PANEL(HD_BG2)
};
