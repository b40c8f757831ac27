#pragma once
// DA_FET3: a two-channel FET compressor with linked channels; all of it is in its table
// (DA_FET3.panel).
#include "PanelEngine.h"

class DA_FET3 : public EquipComp
{
public:
    DA_FET3(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
