#pragma once
// IC_EE: an elliptical filter with an Enable switch and a stepped Freq knob; everything it
// has is in its table (IC_EE.panel).
#include "TablePanel.h"

class IC_EE : public EquipComp
{
    PW_TABLE_PANEL(IC_EE)
};
