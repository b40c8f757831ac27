#pragma once
// SSL_FUSION: twenty controls, drawn LED bars and two drawn lamps over dimmed LEDs; all
// of it is in its table (SSL_FUSION.panel).
#include "PanelEngine.h"

class SSL_FUSION : public EquipComp
{
public:
    SSL_FUSION(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
