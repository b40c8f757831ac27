#pragma once
// MA_VAMU: a two-channel compressor with linked left and right controls, two needles and
// a "?" page button; all of it is in its table (MA_VAMU.panel).
#include "TablePanel.h"

class MA_VAMU : public EquipComp
{
    PW_TABLE_PANEL(MA_VAMU)
};
