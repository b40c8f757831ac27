#pragma once
// IA_LH95: a two-channel equaliser whose channels link, with a "Buy" button; everything it
// has is in its table (IA_LH95.panel).
#include "TablePanel.h"

class IA_LH95 : public EquipComp
{
    PW_TABLE_PANEL(IA_LH95)
};
