#pragma once
// PYE_LIM: a two-channel limiter with linked knobs; all of it is in its table
// (PYE_LIM.panel).
#include "PanelEngine.h"

class PYE_LIM : public EquipComp
{
public:
    PYE_LIM(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
