#pragma once
// HA_ZULU: a two-channel unit of stepped knobs whose channels link; everything it has is in
// its table (HA_ZULU.panel).
#include "TablePanel.h"

class HA_ZULU : public EquipComp
{
    PW_TABLE_PANEL(HA_ZULU)
};
