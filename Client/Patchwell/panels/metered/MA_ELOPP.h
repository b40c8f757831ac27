#pragma once
// MA_ELOPP: a two-channel compressor-limiter with linked channels; all of it is in its
// table (MA_ELOPP.panel).
#include "PanelEngine.h"

class MA_ELOPP : public EquipComp
{
public:
    MA_ELOPP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    PanelEngine engine;
};
