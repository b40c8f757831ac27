#pragma once
// LOWM_TRANS: a two-channel unit of one two-position control per channel; everything it has
// is in its table (LOWM_TRANS.panel).
#include "TablePanel.h"

class LOWM_TRANS : public EquipComp
{
    PW_TABLE_PANEL(LOWM_TRANS)
};
