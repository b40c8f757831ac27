#pragma once
// DBX_165A: six knobs, an auto toggle and one needle; all of it is in its table
// (DBX_165A.panel).
#include "TablePanel.h"

class DBX_165A : public EquipComp
{
    PW_TABLE_PANEL(DBX_165A)
};
