#pragma once
// MA_ELOPP: a two-channel compressor-limiter with linked channels; all of it is in its
// table (MA_ELOPP.panel).
#include "TablePanel.h"

class MA_ELOPP : public EquipComp
{
    PW_TABLE_PANEL(MA_ELOPP)
};
