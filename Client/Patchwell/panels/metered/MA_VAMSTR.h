#pragma once
// MA_VAMSTR: a two-channel compressor with linked channels and two needles; all of it is
// in its table (MA_VAMSTR.panel).
#include "TablePanel.h"

class MA_VAMSTR : public EquipComp
{
    PW_TABLE_PANEL(MA_VAMSTR)
};
