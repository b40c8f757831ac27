#pragma once
// MAS_MLA2: a two-channel compressor with linked channels and two needles; all of it is
// in its table (MAS_MLA2.panel).
#include "PanelEngine.h"

class MAS_MLA2 : public EquipComp
{
public:
    MAS_MLA2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
