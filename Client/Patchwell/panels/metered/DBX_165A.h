#pragma once
// DBX_165A: six knobs, an auto toggle and one needle; all of it is in its table
// (DBX_165A.panel).
#include "PanelEngine.h"

class DBX_165A : public EquipComp
{
public:
    DBX_165A(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
