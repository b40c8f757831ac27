#pragma once
// UA_1176: a compressor with two radio groups of ratio and meter buttons and one
// needle; everything it has is in its table (UA_1176.panel).
#include "PanelEngine.h"

class UA_1176 : public EquipComp
{
public:
    UA_1176(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }
    std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }
    std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }

    PanelEngine engine;
};
