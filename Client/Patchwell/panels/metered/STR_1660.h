#pragma once
// STR_1660: a two-channel compressor linked by control names; all of it is in its table
// (STR_1660.panel).
#include "PanelEngine.h"

class STR_1660 : public EquipComp
{
public:
    STR_1660(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
