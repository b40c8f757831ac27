#pragma once
// SSL_GCOMP: a bus compressor with one needle; all of it is in its table
// (SSL_GCOMP.panel).
#include "PanelEngine.h"

class SSL_GCOMP : public EquipComp
{
public:
    SSL_GCOMP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
