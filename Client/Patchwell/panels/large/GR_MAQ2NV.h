#pragma once
// GR_MAQ2NV: a two-channel equaliser whose left channel steps its bands' stage lamps with
// push buttons while the band is on; an off band shows its all-off lamp picture
// (GR_MAQ2NV.panel). No behaviour beyond its table.
#include "TablePanel.h"

class GR_MAQ2NV : public EquipComp
{
    PW_TABLE_PANEL(GR_MAQ2NV)
};
