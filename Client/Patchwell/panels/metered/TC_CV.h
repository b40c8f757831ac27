#pragma once
// TC_CV: sixteen controls mirrored and linked left to right, two needles; all of it is
// in its table (TC_CV.panel).
#include "PanelEngine.h"

class TC_CV : public EquipComp
{
public:
    TC_CV(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
