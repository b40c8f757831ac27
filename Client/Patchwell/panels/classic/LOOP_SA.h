#pragma once
// LOOP_SA: a two-channel unit with three-step lamps and left/right link pairs
// (LOOP_SA.panel).
#include "TablePanel.h"

class LOOP_SA : public EquipComp
{
    PW_TABLE_PANEL(LOOP_SA)
};
