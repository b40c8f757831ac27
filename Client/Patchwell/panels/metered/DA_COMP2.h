#pragma once
// DA_COMP2: a two-channel compressor with linked channels; all of it is in its table
// (DA_COMP2.panel).
#include "PanelEngine.h"

class DA_COMP2 : public EquipComp
{
public:
    DA_COMP2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
