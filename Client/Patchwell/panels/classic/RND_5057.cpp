#include "RND_5057.h"

RND_5057::RND_5057(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters)
    : RND_5057(session, std::move(equip), nullptr, parameters)
{
}

RND_5057::RND_5057(PanelSession& session, std::shared_ptr<Equip> equip, juce::ComboBox* midSideSelector,
                   const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("RND_5057").background, parameters),
      engine(*this, panelTable("RND_5057"), parameters),
      midSide(midSideSelector)
{
}

void RND_5057::resized()
{
    engine.layout();
    if (midSide != nullptr)
        midSide->setVisible(false);
}
