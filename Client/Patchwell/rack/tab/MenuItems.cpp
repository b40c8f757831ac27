/*
 * Builds pop-up menus out of custom rows and works out what the rows show. fillMenu walks a tree
 * of menu nodes and calls itself for submenus. When the menu lays out a status row, resized calls
 * updateStatus, which gets text, colour and selectability from the session and rack and keeps the
 * last as the row's enabled state. That state decides whether the row highlights and whether a
 * press triggers it. Status rows hold a reference to the Session, so it must outlive the menu.
 */
#include "MenuItems.h"

#include "Session.h"

// Passing false stops JUCE from triggering the item by itself; mouseDown does it instead. The
// labels let clicks through, or they would take the press meant for the row.
MenuItem::MenuItem(const juce::String& text) : juce::PopupMenu::CustomComponent(false)
{
    for (auto* l : { &statusLabel, &nameLabel })
    {
        l->setFont(juce::Font(14.0f));
        l->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*l);
    }
    statusLabel.setJustificationType(juce::Justification::centredRight);
    nameLabel.setJustificationType(juce::Justification::centredLeft);
    nameLabel.setText(text, juce::dontSendNotification);
}

void MenuItem::mouseDown(const juce::MouseEvent&)
{
    if (isEnabled() && (getParentComponent() == nullptr || getParentComponent()->isEnabled()))
        triggerMenuItem();
}

bool MenuItem::highlighted()
{
    return isMouseOver(true);
}

void MenuItem::paint(juce::Graphics& g)
{
    if (highlighted())
        g.fillAll(juce::Colours::black);
}

void MenuItem::resized()
{
    nameLabel.setBounds(16, 0, 120, 20);
}

void MenuItem::getIdealSize(int& width, int& height)
{
    width = 140;
    height = 20;
}

//==============================================================================
bool StatusMenuItem::highlighted()
{
    return isItemHighlighted() && isEnabled();
}

void StatusMenuItem::getIdealSize(int& width, int& height)
{
    width = 300;
    height = 20;
}

void StatusMenuItem::resized()
{
    nameLabel.setBounds(16, 0, 120, 20);
    updateStatus();
    // The column is a range from start to end: { 205, 300 } gives a label at x 205 that is 95 wide
    // and ends at the row's right edge.
    const auto column = statusColumn();
    statusLabel.setBounds(column.getStart(), 0, column.getLength(), 20);
    nameLabel.setBounds(10, 0, 200, 20);
}

//==============================================================================
EquipMenuItem::EquipMenuItem(const juce::String& text, std::shared_ptr<Equip> u, Session& s, std::vector<int> chain)
    : StatusMenuItem(text), session(s), unit(std::move(u)), chainUnits(std::move(chain))
{
}

void EquipMenuItem::updateStatus()
{
    // This stands for a row whose unit is null: white text, not selectable.
    EquipMenuStatus status { false, 0xffffffff, "Unavailable" };
    if (unit != nullptr)
        status = unit->getMenuStatus(session.getRack().getNumChildren() == 0, session.getCredits());
    // The unit's own status is the starting point here and goes in as an argument, so this step
    // must come second.
    if (! chainUnits.empty())
        status = serverChainMenuStatus(status, chainUnits, session.getRack());
    statusLabel.setText(status.text, juce::dontSendNotification);
    statusLabel.setColour(juce::Label::textColourId, juce::Colour(status.colour));
    setEnabled(status.selectable);
}

//==============================================================================
ChainMenuItem::ChainMenuItem(const juce::String& text, std::vector<std::shared_ptr<Equip>> u, Session& s, bool pair)
    : StatusMenuItem(text), session(s), units(std::move(u)), pairEntry(pair)
{
}

void ChainMenuItem::updateStatus()
{
    std::vector<std::shared_ptr<Equip>> present;
    for (const auto& u : units)
        if (u != nullptr)
            present.push_back(u);
    // The rate is worked out from the units that exist, while chainMenuStatus gets the full list
    // with its nulls.
    const float rate = pairEntry ? session.getChainCreditRate(present) : session.getCreditRate(present);
    const auto status = chainMenuStatus(units, pairEntry, session.getRack(),
                                        session.getUserSettings().isPartnerServerSelected(), rate,
                                        session.getCredits());
    statusLabel.setText(status.text, juce::dontSendNotification);
    if (status.text.isNotEmpty())
        statusLabel.setColour(juce::Label::textColourId, juce::Colour(status.colour));
    setEnabled(status.selectable);
}

//==============================================================================
void fillMenu(juce::PopupMenu& menu, const RackMenu& entries, Session& session)
{
    for (const auto& node : entries)
    {
        switch (node.kind)
        {
            case RackMenuNode::separator:
                menu.addSeparator();
                break;
            case RackMenuNode::submenu:
            {
                juce::PopupMenu sub;
                // addSubMenu takes the menu by value, so sub has to be filled before it is added.
                fillMenu(sub, node.children, session);
                menu.addSubMenu(node.label, sub, node.enabled);
                break;
            }
            case RackMenuNode::unit:
                // front() on an empty list is undefined, so such a node passes null and its row
                // reads "Unavailable". The label goes in twice: the row draws it, and JUCE uses
                // the last argument as the item's title, for screen readers among others.
                menu.addCustomItem(node.id,
                                   std::make_unique<EquipMenuItem>(node.label,
                                                                   node.units.empty() ? nullptr : node.units.front(),
                                                                   session, node.chainUnits),
                                   nullptr, node.label);
                break;
            case RackMenuNode::unitList:
            case RackMenuNode::pair:
                menu.addCustomItem(node.id,
                                   std::make_unique<ChainMenuItem>(node.label, node.units, session,
                                                                   node.kind == RackMenuNode::pair),
                                   nullptr, node.label);
                break;
            case RackMenuNode::command:
                menu.addCustomItem(node.id, std::make_unique<MenuItem>(node.label), nullptr, node.label);
                break;
        }
    }
}
