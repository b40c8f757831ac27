#pragma once
// UA_2_1176: a two-channel compressor with linked channels and two needles; all of it is
// in its table (UA_2_1176.panel).
#include "PanelEngine.h"

class UA_2_1176 : public EquipComp
{
public:
    UA_2_1176(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
