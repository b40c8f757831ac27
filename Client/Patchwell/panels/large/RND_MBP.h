#pragma once
// RND_MBP: a two-channel compressor and limiter with four bit-flag lamp rows; all of it
// is in its table (RND_MBP.panel).
#include "TablePanel.h"

class RND_MBP : public EquipComp
{
    PW_TABLE_PANEL(RND_MBP)
};
