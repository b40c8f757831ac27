#pragma once
// UA_LA2A: a leveller with a 180-frame needle; dual-mono lists; all of it is in its
// table (UA_LA2A.panel).
#include "PanelEngine.h"

class UA_LA2A : public EquipComp
{
public:
    UA_LA2A(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }
    std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }
    std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }

    PanelEngine engine;
};
