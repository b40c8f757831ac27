#pragma once
// CS_HEDD: a unit of three continuous controls; everything it has is in its table
// (CS_HEDD.panel).
#include "TablePanel.h"

class CS_HEDD : public EquipComp
{
    PW_TABLE_PANEL(CS_HEDD)
};
