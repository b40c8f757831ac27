#pragma once
// NEVE_33609N: a two-channel compressor and limiter with linked channels and lamps that
// follow its switches; all of it is in its table (NEVE_33609N.panel).
#include "PanelEngine.h"

class NEVE_33609N : public EquipComp
{
public:
    NEVE_33609N(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
