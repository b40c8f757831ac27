#pragma once
// API_5500: a two-channel four-band equaliser with stacked band knobs and linked channels;
// everything it has is in its table (API_5500.panel).
#include "TablePanel.h"

class API_5500 : public EquipComp
{
    PW_TABLE_PANEL(API_5500)
};
