#pragma once
// LG_AR1: five knobs, one needle and a "Buy" button (no parameter list exists for the
// unit); all of it is in its table (LG_AR1.panel).
#include "PanelEngine.h"

class LG_AR1 : public EquipComp
{
public:
    LG_AR1(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
