#pragma once
// BB_HG2: saturation and tube stages, a push button that steps the hidden meter select,
// two drawn bit columns; all of it is in its table (BB_HG2.panel).
#include "PanelEngine.h"

class BB_HG2 : public EquipComp
{
public:
    BB_HG2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
