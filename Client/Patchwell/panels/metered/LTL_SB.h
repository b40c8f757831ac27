#pragma once
// LTL_SB: thirteen controls, two LED ladders and four lamps (LTL_SB.panel). Its own
// behaviour: while "Mojo In/Out" is on, the three Mojo lamps show the Mojo type by a
// pattern of their own; while it is off they are dark. The Tone lamp follows "Tone"
// through its table row.
#include "TablePanel.h"

class LTL_SB : public EquipComp
{
    PW_TABLE_PANEL(LTL_SB)

public:

    // Sets the three Mojo lamps for a Mojo type (0 to 3); other types leave them.
    void updateMojoLamps(int mojoType);

private:
    void showMojo();

    static constexpr int mojoType = 0, mojoIn = 1;
    Indicator* mojoLamps[3] {};
};
