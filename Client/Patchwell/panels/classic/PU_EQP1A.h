#pragma once
// PU_EQP1A: a program equaliser that only mirrors its eight controls; everything it has is
// in its table (PU_EQP1A.panel).
#include "TablePanel.h"

class PU_EQP1A : public EquipComp
{
    PW_TABLE_PANEL(PU_EQP1A)
};
