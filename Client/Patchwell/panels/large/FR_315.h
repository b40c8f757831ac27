#pragma once
// FR_315: a two-channel equaliser with linked channels and two red lamps that show the
// colour the unit sends (FR_315.panel). No behaviour beyond its table.
#include "TablePanel.h"

class FR_315 : public EquipComp
{
    PW_TABLE_PANEL(FR_315)
};
