#pragma once
// LTL_SB: thirteen controls, two LED ladders and four lamps (LTL_SB.panel). Its own
// behaviour: while "Mojo In/Out" is on, the three Mojo lamps show the Mojo type by a
// pattern of their own; while it is off they are dark. The Tone lamp follows "Tone"
// through its table row.
#include "PanelEngine.h"

class LTL_SB : public EquipComp
{
public:
    LTL_SB(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);

    void resized() override { engine.layout(); }
    void updateMeters() override { engine.updateMeters(); }

    // Sets the three Mojo lamps for a Mojo type (0 to 3); other types leave them.
    void updateMojoLamps(int mojoType);

    PanelEngine engine;

private:
    void showMojo();

    static constexpr int mojoType = 0, mojoIn = 1;
    Indicator* mojoLamps[3] {};
};
