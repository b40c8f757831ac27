#pragma once
// DANG_BAX: an equaliser whose channel gains link; everything it has is in its table
// (DANG_BAX.panel).
#include "TablePanel.h"

class DANG_BAX : public EquipComp
{
    PW_TABLE_PANEL(DANG_BAX)
};
