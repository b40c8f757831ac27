#pragma once
// BM_PEQ: a two-channel equaliser with frequency radio rows, value labels and linked
// channels; all of it is in its table (BM_PEQ.panel).
#include "PanelEngine.h"

class BM_PEQ : public EquipComp
{
public:
    BM_PEQ(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
