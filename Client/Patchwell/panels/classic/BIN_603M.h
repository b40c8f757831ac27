#pragma once
// BIN_603M: a tape echo whose Echo and Rec buttons form a radio group and whose meter
// shows the highest of twenty flags (BIN_603M.panel).
#include "TablePanel.h"

class BIN_603M : public EquipComp
{
    PW_TABLE_PANEL(BIN_603M)
};
