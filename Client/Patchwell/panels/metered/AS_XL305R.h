#pragma once
// AS_XL305R: twelve linked knobs, drawn glow lamps in bulbs and two bit-flag lamps; all
// of it is in its table (AS_XL305R.panel).
#include "TablePanel.h"

class AS_XL305R : public EquipComp
{
    PW_TABLE_PANEL(AS_XL305R)
};
