#pragma once
// RND_5254: a two-channel compressor with linked channels, a needle and a peak lamp
// per channel (RND_5254.panel). Its own parts: two dark lamp buttons beside the HPF
// switches that only carry the tooltip "Inactive" (disabled, bound to nothing).
#include "PanelEngine.h"

class RND_5254 : public EquipComp
{
public:
    RND_5254(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override;
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
    juce::ImageButton lampLeft, lampRight;
};
