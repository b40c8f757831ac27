#pragma once
// RND_542: a two-channel tape emulator with linked channels and four bit-flag lamps; all
// of it is in its table (RND_542.panel).
#include "PanelEngine.h"

class RND_542 : public EquipComp
{
public:
    RND_542(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
