#pragma once
// RND_5254: a two-channel compressor with linked channels, a needle and a peak lamp
// per channel (RND_5254.panel). Its own parts: two dark lamp buttons beside the HPF
// switches that only carry the tooltip "Inactive" (disabled, bound to nothing).
#include "TablePanel.h"

class RND_5254 : public EquipComp
{
    PW_TABLE_PANEL_PARTS(RND_5254)

public:
    void resized() override;

    juce::ImageButton lampLeft, lampRight;
};
