#pragma once
// RND_NEWT: a one-channel strip offered whole to a dual-mono partner, with two bit-mask
// lamp bars, a Phase switch that shows its parameter but takes no clicks, and a red
// button that toggles only its own look (RND_NEWT.panel). Its own part: the log line
// naming the red button's picture widths when the panel is built.
#include "TablePanel.h"

class RND_NEWT : public EquipComp
{
    PW_TABLE_PANEL(RND_NEWT)
};
