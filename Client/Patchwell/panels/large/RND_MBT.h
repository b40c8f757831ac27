#pragma once
// RND_MBT: a channel processor with two three-colour lamps, two lamp images whose
// opacity follows a level and two bit-flag ladders; all of it is in its table
// (RND_MBT.panel).
#include "TablePanel.h"

class RND_MBT : public EquipComp
{
    PW_TABLE_PANEL(RND_MBT)
};
