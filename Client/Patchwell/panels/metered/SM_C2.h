#pragma once
// SM_C2: a compressor with a Crush toggle and two needles; all of it is in its table
// (SM_C2.panel).
#include "PanelEngine.h"

class SM_C2 : public EquipComp
{
public:
    SM_C2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
