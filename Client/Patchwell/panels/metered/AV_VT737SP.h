#pragma once
// AV_VT737SP: a channel strip with one unseeded needle; all of it is in its table
// (AV_VT737SP.panel).
#include "TablePanel.h"

class AV_VT737SP : public EquipComp
{
    PW_TABLE_PANEL(AV_VT737SP)
};
