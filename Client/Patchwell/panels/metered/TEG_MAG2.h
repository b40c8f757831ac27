#pragma once
// TEG_MAG2: a compressor with a needle and a bit-flag digital meter; all of it is in its
// table (TEG_MAG2.panel).
#include "TablePanel.h"

class TEG_MAG2 : public EquipComp
{
    PW_TABLE_PANEL(TEG_MAG2)
};
