#pragma once
// CHAND_CB: a two-channel equaliser without meters whose control list does not run
// left channel first (CHAND_CB.panel).
#include "TablePanel.h"

class CHAND_CB : public EquipComp
{
    PW_TABLE_PANEL(CHAND_CB)
};
