#pragma once
// CH_KOMP: twelve controls built out of list order and two meters (no parameter list
// exists for the unit); all of it is in its table (CH_KOMP.panel).
#include "PanelEngine.h"

class CH_KOMP : public EquipComp
{
public:
    CH_KOMP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
