/*
 * Sets three lamps from two controls, once at construction and again whenever either control
 * changes.
 */
#include "LTL_SB.h"

PW_TABLE_PANEL_CONSTRUCTOR(LTL_SB),
      mojoLamps { engine.find<Indicator>("mojo1"), engine.find<Indicator>("mojo2"), engine.find<Indicator>("mojo3") }
{
    engine.onChange({ mojoType, mojoIn }, [this] { showMojo(); });
    showMojo();
}

void LTL_SB::updateMojoLamps(int type)
{
    // Lamps 1, 2, 3 per Mojo type.
    static constexpr float pattern[4][3] = { { 1, 0, 0 }, { 0, 0, 1 }, { 1, 0, 1 }, { 1, 1, 1 } };
    if (type < 0 || type > 3)
        return;
    // Type 2, for example, lights lamps 1 and 3 and darkens lamp 2.
    for (int i = 0; i < 3; ++i)
        mojoLamps[i]->setValue(pattern[type][i]);
}

void LTL_SB::showMojo()
{
    // The type is read afresh, so switching on shows a type chosen while off.
    if (engine.isOn(mojoIn))
        updateMojoLamps((int) engine.control<juce::Slider>(mojoType)->getValue());
    else
        for (auto* lamp : mojoLamps)
            lamp->setValue(0.0f);
}
