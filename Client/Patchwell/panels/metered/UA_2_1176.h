#pragma once
// UA_2_1176: a two-channel compressor with linked channels and two needles; all of it is
// in its table (UA_2_1176.panel).
#include "TablePanel.h"

class UA_2_1176 : public EquipComp
{
    PW_TABLE_PANEL(UA_2_1176)
};
