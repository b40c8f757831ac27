#pragma once
// RND_5057: a summing unit with colour-coded signal lamps (RND_5057.panel). Its own
// behaviour: the slot offers no mid/side choice for it, so its engine keeps the slot's
// "Mid/Side:" selector hidden each time it lays the panel out. The selector belongs to
// the slot's title bar, which gives up the panel before the selector; the panel only
// hides it.
#include "TablePanel.h"

class RND_5057 : public EquipComp
{
    PW_TABLE_PANEL(RND_5057)

public:
    RND_5057(PanelSession& session, std::shared_ptr<Equip> equip, juce::ComboBox* midSideSelector,
             const ParameterList& parameters);
};
