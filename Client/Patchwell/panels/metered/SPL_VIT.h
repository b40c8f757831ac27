#pragma once
// SPL_VIT: fifteen controls and two 180-frame meters; all of it is in its table
// (SPL_VIT.panel).
#include "PanelEngine.h"

class SPL_VIT : public EquipComp
{
public:
    SPL_VIT(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
