#pragma once
// ELY_XFILT: a four-band equaliser and filter whose switches have lamps; everything it has
// is in its table (ELY_XFILT.panel).
#include "TablePanel.h"

class ELY_XFILT : public EquipComp
{
    PW_TABLE_PANEL(ELY_XFILT)
};
