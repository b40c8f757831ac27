#pragma once
// PYE_LIM: a two-channel limiter with linked knobs; all of it is in its table
// (PYE_LIM.panel).
#include "TablePanel.h"

class PYE_LIM : public EquipComp
{
    PW_TABLE_PANEL(PYE_LIM)
};
