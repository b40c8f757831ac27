#pragma once
// DA_FET3: a two-channel FET compressor with linked channels; all of it is in its table
// (DA_FET3.panel).
#include "TablePanel.h"

class DA_FET3 : public EquipComp
{
    PW_TABLE_PANEL(DA_FET3)
};
