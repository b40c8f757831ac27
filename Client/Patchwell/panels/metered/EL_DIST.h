#pragma once
// EL_DIST: selectors stepped by push buttons, bit-flag lamps and two lamps that follow
// switches; dual-mono lists; all of it is in its table (EL_DIST.panel).
#include "TablePanel.h"

class EL_DIST : public EquipComp
{
    PW_TABLE_PANEL(EL_DIST)
};
