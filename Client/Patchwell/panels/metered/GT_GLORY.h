#pragma once
// GT_GLORY: a compressor with eleven controls and one needle; all of it is in its table
// (GT_GLORY.panel).
#include "PanelEngine.h"

class GT_GLORY : public EquipComp
{
public:
    GT_GLORY(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
