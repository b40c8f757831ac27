#pragma once
// GYRAF_G24: sixteen knobs with six linked pairs and an unseeded needle; all of it is in
// its table (GYRAF_G24.panel).
#include "TablePanel.h"

class GYRAF_G24 : public EquipComp
{
    PW_TABLE_PANEL(GYRAF_G24)
};
