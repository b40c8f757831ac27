#pragma once
// MAS_MEA2: a two-channel four-band equaliser of stepped knobs whose channels link;
// everything it has is in its table (MAS_MEA2.panel).
#include "TablePanel.h"

class MAS_MEA2 : public EquipComp
{
    PW_TABLE_PANEL(MAS_MEA2)
};
