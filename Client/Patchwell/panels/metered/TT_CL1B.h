#pragma once
// TT_CL1B: a compressor with one meter; all of it is in its table (TT_CL1B.panel).
#include "PanelEngine.h"

class TT_CL1B : public EquipComp
{
public:
    TT_CL1B(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
