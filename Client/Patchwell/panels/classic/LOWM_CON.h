#pragma once
// LOWM_CON: a two-channel unit of stepped gains, cut and insert switches; everything it has
// is in its table (LOWM_CON.panel).
#include "TablePanel.h"

class LOWM_CON : public EquipComp
{
    PW_TABLE_PANEL(LOWM_CON)
};
