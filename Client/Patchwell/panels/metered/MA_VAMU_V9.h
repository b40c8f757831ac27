#pragma once
// MA_VAMU_V9: a two-channel compressor with linked channels and two needles; all of it
// is in its table (MA_VAMU_V9.panel).
#include "TablePanel.h"

class MA_VAMU_V9 : public EquipComp
{
    PW_TABLE_PANEL(MA_VAMU_V9)
};
