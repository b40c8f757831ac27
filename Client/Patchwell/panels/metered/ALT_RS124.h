#pragma once
// ALT_RS124: three knobs and an unseeded meter; dual-mono lists; all of it is in its
// table (ALT_RS124.panel).
#include "PanelEngine.h"

class ALT_RS124 : public EquipComp
{
public:
    ALT_RS124(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }
    std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }
    std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }

    PanelEngine engine;
};
