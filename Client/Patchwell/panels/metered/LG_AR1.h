#pragma once
// LG_AR1: five knobs, one needle and a "Buy" button (no parameter list exists for the
// unit); all of it is in its table (LG_AR1.panel).
#include "TablePanel.h"

class LG_AR1 : public EquipComp
{
    PW_TABLE_PANEL(LG_AR1)
};
