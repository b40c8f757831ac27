#pragma once
// RND_MBC: LED rows, bit-flag lamps and a Silk switch that works only while Transformer
// is on; all of it is in its table (RND_MBC.panel).
#include "PanelEngine.h"

class RND_MBC : public EquipComp
{
public:
    RND_MBC(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
