#pragma once
// AS_XL305R: twelve linked knobs, drawn glow lamps in bulbs and two bit-flag lamps; all
// of it is in its table (AS_XL305R.panel).
#include "PanelEngine.h"

class AS_XL305R : public EquipComp
{
public:
    AS_XL305R(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
