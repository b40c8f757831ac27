#pragma once
// BB_HG2: saturation and tube stages, a push button that steps the hidden meter select,
// two drawn bit columns; all of it is in its table (BB_HG2.panel).
#include "TablePanel.h"

class BB_HG2 : public EquipComp
{
    PW_TABLE_PANEL(BB_HG2)
};
