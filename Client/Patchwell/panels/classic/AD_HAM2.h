#pragma once
// AD_HAM2: a two-channel three-band equaliser whose channels link; everything it has is in
// its table (AD_HAM2.panel).
#include "TablePanel.h"

class AD_HAM2 : public EquipComp
{
    PW_TABLE_PANEL(AD_HAM2)
};
