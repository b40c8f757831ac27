#pragma once
// CHAND_LTD2: two toggles, four stepped knobs and a meter; dual-mono lists; all of it is
// in its table (CHAND_LTD2.panel).
#include "TablePanel.h"

class CHAND_LTD2 : public EquipComp
{
    PW_TABLE_PANEL(CHAND_LTD2)
};
