#include "LTL_SB.h"

#include "PanelTables.h"

LTL_SB::LTL_SB(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("LTL_SB").background, parameters),
      engine(*this, panelTable("LTL_SB"), parameters),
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
    for (int i = 0; i < 3; ++i)
        mojoLamps[i]->setValue(pattern[type][i]);
}

void LTL_SB::showMojo()
{
    if (engine.isOn(mojoIn))
        updateMojoLamps((int) engine.control<juce::Slider>(mojoType)->getValue());
    else
        for (auto* lamp : mojoLamps)
            lamp->setValue(0.0f);
}
