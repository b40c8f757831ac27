#pragma once
// MAS_MLA2: a two-channel compressor with linked channels and two needles; all of it is
// in its table (MAS_MLA2.panel).
#include "TablePanel.h"

class MAS_MLA2 : public EquipComp
{
    PW_TABLE_PANEL(MAS_MLA2)
};
