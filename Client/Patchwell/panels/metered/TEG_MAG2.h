#pragma once
// TEG_MAG2: a compressor with a needle and a bit-flag digital meter; all of it is in its
// table (TEG_MAG2.panel).
#include "PanelEngine.h"

class TEG_MAG2 : public EquipComp
{
public:
    TEG_MAG2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
