#pragma once
// ELY_XMAX: a mid/side dynamics unit with eight- and three-bit LED meters; all of it is
// in its table (ELY_XMAX.panel).
#include "PanelEngine.h"

class ELY_XMAX : public EquipComp
{
public:
    ELY_XMAX(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
