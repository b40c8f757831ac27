#pragma once
// FA_TMEQ: a two-channel equaliser with linked channels and a bypass lamp that follows
// the Bypass switch, under automation and presets too (FA_TMEQ.panel). No behaviour
// beyond its table.
#include "TablePanel.h"

class FA_TMEQ : public EquipComp
{
    PW_TABLE_PANEL(FA_TMEQ)
};
