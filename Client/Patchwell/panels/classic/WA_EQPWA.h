#pragma once
// WA_EQPWA: a program equaliser that only mirrors its eight controls; everything it has is
// in its table (WA_EQPWA.panel).
#include "TablePanel.h"

class WA_EQPWA : public EquipComp
{
    PW_TABLE_PANEL(WA_EQPWA)
};
