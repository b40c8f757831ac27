#pragma once
// MA_VAMU_V9: a two-channel compressor with linked channels and two needles; all of it
// is in its table (MA_VAMU_V9.panel).
#include "PanelEngine.h"

class MA_VAMU_V9 : public EquipComp
{
public:
    MA_VAMU_V9(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
