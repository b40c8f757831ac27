#include "RND_OPFET.h"

PW_TABLE_PANEL_CONSTRUCTOR(RND_OPFET),
      leds { engine.find<LED>("led1"), engine.find<LED>("led2"), engine.find<LED>("led3"), engine.find<LED>("led4"),
             engine.find<LED>("led5"), engine.find<LED>("led6"), engine.find<LED>("led7"), engine.find<LED>("led8") }
{
    engine.onChange({ xOverIn, flip }, [this] { updateLeds(); });
    updateLeds();
}

void RND_OPFET::updateLeds()
{
    const bool a = engine.isOn(xOverIn), b = engine.isOn(flip);
    // Per LED the states of (X Over In, Flip) that light it; the second group has the
    // rows of the first swapped.
    static constexpr bool lit[8][2] = { { false, false }, { false, true }, { true, false }, { true, true },
                                        { false, true },  { false, false }, { true, true }, { true, false } };
    for (int i = 0; i < 8; ++i)
        if (leds[i] != nullptr)
            leds[i]->setOn(lit[i][0] == a && lit[i][1] == b);
}
