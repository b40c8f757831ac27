#pragma once
// MA_MAPA: a two-channel four-band equaliser with linked channels; each band's
// boost/cut switch shows its position on a boost and a cut lamp, lamps that follow the
// switch's value (MA_MAPA.panel). All of it is in its table.
#include "TablePanel.h"

class MA_MAPA : public EquipComp
{
    PW_TABLE_PANEL(MA_MAPA)
};
