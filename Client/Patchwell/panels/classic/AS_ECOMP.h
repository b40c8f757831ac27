#pragma once
// AS_ECOMP: a compressor whose needle shows the last reading as soon as it is built
// (AS_ECOMP.panel).
#include "TablePanel.h"

class AS_ECOMP : public EquipComp
{
    PW_TABLE_PANEL(AS_ECOMP)
};
