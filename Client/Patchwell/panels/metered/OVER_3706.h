#pragma once
// OVER_3706: eight controls, an engage lamp and two bit-flag lamps; all of it is in its
// table (OVER_3706.panel).
#include "PanelEngine.h"

class OVER_3706 : public EquipComp
{
public:
    OVER_3706(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
