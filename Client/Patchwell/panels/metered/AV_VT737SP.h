#pragma once
// AV_VT737SP: a channel strip with one unseeded needle; all of it is in its table
// (AV_VT737SP.panel).
#include "PanelEngine.h"

class AV_VT737SP : public EquipComp
{
public:
    AV_VT737SP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
