#pragma once
// ALT_RS124: three knobs and an unseeded meter; dual-mono lists; all of it is in its
// table (ALT_RS124.panel).
#include "TablePanel.h"

class ALT_RS124 : public EquipComp
{
    PW_TABLE_PANEL(ALT_RS124)
};
