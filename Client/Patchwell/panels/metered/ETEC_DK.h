#pragma once
// ETEC_DK: stepped knobs linked left to right and two bit-flag lamps; all of it is in
// its table (ETEC_DK.panel).
#include "PanelEngine.h"

class ETEC_DK : public EquipComp
{
public:
    ETEC_DK(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
