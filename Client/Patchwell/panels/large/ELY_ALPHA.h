#pragma once
// ELY_ALPHA: a two-channel compressor with linked channels, two bit-flag ladders and
// two lamps; all of it is in its table (ELY_ALPHA.panel).
#include "TablePanel.h"

class ELY_ALPHA : public EquipComp
{
    PW_TABLE_PANEL(ELY_ALPHA)
};
