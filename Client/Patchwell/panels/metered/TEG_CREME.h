#pragma once
// TEG_CREME: a compressor with stepped knobs and an unseeded needle; all of it is in its
// table (TEG_CREME.panel).
#include "PanelEngine.h"

class TEG_CREME : public EquipComp
{
public:
    TEG_CREME(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
