#pragma once
// CHAND_LTD2: two toggles, four stepped knobs and a meter; dual-mono lists; all of it is
// in its table (CHAND_LTD2.panel).
#include "PanelEngine.h"

class CHAND_LTD2 : public EquipComp
{
public:
    CHAND_LTD2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }
    std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }
    std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }

    PanelEngine engine;
};
