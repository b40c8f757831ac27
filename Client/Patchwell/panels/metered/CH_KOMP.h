#pragma once
// CH_KOMP: twelve controls built out of list order and two meters (no parameter list
// exists for the unit); all of it is in its table (CH_KOMP.panel).
#include "TablePanel.h"

class CH_KOMP : public EquipComp
{
    PW_TABLE_PANEL(CH_KOMP)
};
