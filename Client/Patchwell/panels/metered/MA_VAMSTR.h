#pragma once
// MA_VAMSTR: a two-channel compressor with linked channels and two needles; all of it is
// in its table (MA_VAMSTR.panel).
#include "PanelEngine.h"

class MA_VAMSTR : public EquipComp
{
public:
    MA_VAMSTR(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
