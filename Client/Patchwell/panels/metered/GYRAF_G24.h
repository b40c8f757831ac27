#pragma once
// GYRAF_G24: sixteen knobs with six linked pairs and an unseeded needle; all of it is in
// its table (GYRAF_G24.panel).
#include "PanelEngine.h"

class GYRAF_G24 : public EquipComp
{
public:
    GYRAF_G24(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
