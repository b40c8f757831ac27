#pragma once
// RND_542: a two-channel tape emulator with linked channels and four bit-flag lamps; all
// of it is in its table (RND_542.panel).
#include "TablePanel.h"

class RND_542 : public EquipComp
{
    PW_TABLE_PANEL(RND_542)
};
