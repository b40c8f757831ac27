/*
 * Builds the table panel first, then hands its engine the selector to keep hidden.
 */
#include "RND_5057.h"

PW_TABLE_PANEL_CONSTRUCTOR(RND_5057)
{
}

RND_5057::RND_5057(PanelSession& session, std::shared_ptr<Equip> equip, juce::ComboBox* midSideSelector,
                   const ParameterList& parameters)
    : RND_5057(session, std::move(equip), parameters)
{
    engine.keepHidden(midSideSelector);
}
