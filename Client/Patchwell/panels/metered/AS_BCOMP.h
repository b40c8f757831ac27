#pragma once
// AS_BCOMP: a bus compressor with one needle; all of it is in its table
// (AS_BCOMP.panel).
#include "PanelEngine.h"

class AS_BCOMP : public EquipComp
{
public:
    AS_BCOMP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
