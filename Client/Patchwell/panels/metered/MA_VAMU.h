#pragma once
// MA_VAMU: a two-channel compressor with linked left and right controls, two needles and
// a "?" page button; all of it is in its table (MA_VAMU.panel).
#include "PanelEngine.h"

class MA_VAMU : public EquipComp
{
public:
    MA_VAMU(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
