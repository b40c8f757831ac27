#pragma once
// EL_DIST: selectors stepped by push buttons, bit-flag lamps and two lamps that follow
// switches; dual-mono lists; all of it is in its table (EL_DIST.panel).
#include "PanelEngine.h"

class EL_DIST : public EquipComp
{
public:
    EL_DIST(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }
    std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }
    std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }

    PanelEngine engine;
};
