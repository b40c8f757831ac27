#pragma once
// RND_OPFET: a FET and an opto compressor with a crossover (RND_OPFET.panel). Its own
// behaviour: the eight crossover LEDs show "X Over In" and "Flip", two groups of four
// with one LED lit in each, also under automation, presets and the dual-mono link.
// "FET SC HPF" works only while "FET Grit" is off (a table row, so a panel built with
// Grit on starts with it disabled).
#include "TablePanel.h"

class RND_OPFET : public EquipComp
{
    PW_TABLE_PANEL(RND_OPFET)

public:
    static constexpr int fetScHpf = 4, fetGrit = 8, xOverIn = 10, flip = 12;

    // Lights the LEDs from the two switches.
    void updateLeds();
    // LED 1 to 8 (null outside).
    LED* led(int n) const noexcept { return n >= 1 && n <= 8 ? leds[n - 1] : nullptr; }

private:
    LED* leds[8] {};
};
