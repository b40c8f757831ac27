#pragma once
// HD_BG2: a compressor with a 160-frame meter; dual-mono lists; all of it is in its
// table (HD_BG2.panel).
#include "PanelEngine.h"

class HD_BG2 : public EquipComp
{
public:
    HD_BG2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }
    std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }
    std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }

    PanelEngine engine;
};
