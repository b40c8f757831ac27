#include "LTL_SB.h"

PW_TABLE_PANEL_CONSTRUCTOR(LTL_SB),
      mojoType(engine.control<juce::Slider>(0)),
      mojoIn(engine.control<juce::Button>(1)),
      mojoLamps { engine.find<Indicator>("mojo1"), engine.find<Indicator>("mojo2"), engine.find<Indicator>("mojo3") }
{
    mojoType->addListener(this);
    mojoIn->addListener(this);
    showMojo();
}

LTL_SB::~LTL_SB()
{
    mojoType->removeListener(this);
    mojoIn->removeListener(this);
}

void LTL_SB::updateMojoLamps(int type)
{
    // Lamps 1, 2, 3 per Mojo type.
    static constexpr float pattern[4][3] = { { 1, 0, 0 }, { 0, 0, 1 }, { 1, 0, 1 }, { 1, 1, 1 } };
    if (type < 0 || type > 3)
        return;
    for (int i = 0; i < 3; ++i)
        mojoLamps[i]->setValue(pattern[type][i]);
}

void LTL_SB::showMojo()
{
    if (mojoIn->getToggleState())
        updateMojoLamps((int) mojoType->getValue());
    else
        for (auto* lamp : mojoLamps)
            lamp->setValue(0.0f);
}

void LTL_SB::buttonClicked(juce::Button* button)
{
    if (button == mojoIn)
        showMojo();
    EquipComp::buttonClicked(button);
}

void LTL_SB::sliderValueChanged(juce::Slider* slider)
{
    if (slider == mojoType)
        showMojo();
    EquipComp::sliderValueChanged(slider);
}
