#pragma once
// BM_PEQ: a two-channel equaliser with frequency radio rows, value labels and linked
// channels; all of it is in its table (BM_PEQ.panel).
#include "TablePanel.h"

class BM_PEQ : public EquipComp
{
    PW_TABLE_PANEL(BM_PEQ)
};
