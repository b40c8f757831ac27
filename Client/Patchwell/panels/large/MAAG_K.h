#pragma once
// MAAG_K: a compressor with a second stage, an equaliser and a soft limiter
// (MAAG_K.panel: lamps that follow its switches, five drawn lamps that glow with their
// readings, every knob and switch offered to a dual-mono partner). Its own part: the
// drawn lamps are fully lit from when the panel is built until the first reading.
#include "TablePanel.h"

class MAAG_K : public EquipComp
{
    PW_TABLE_PANEL(MAAG_K)

public:
    static constexpr int drawnLamps = 5; // meters 0 to 4
};
