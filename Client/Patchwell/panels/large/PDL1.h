#pragma once
// PDL1: a board of four effect pedals (PDL1.panel): knobs and switches, eight lamps
// that large push buttons step round, the DB pedal's left and right halves on two
// pages in one place (left shown when built), and the left DB controls linked to their
// right twins. Its own part is the look of the two tempo boxes: black figures on
// white, each under a white "BPM" on black.
#include "TablePanel.h"

class PDL1 : public EquipComp
{
    PW_TABLE_PANEL(PDL1)
};
