#pragma once
// What the two reverb panels share: their integer parameters read and written by list
// position, and their pop-up menus (asynchronous, over the plug-in's editor).
#include "ControlMgr.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace reverb
{
// The parameter's value in its own range, snapped and cut to a whole number; 0 for a
// position the list does not have.
int readParameter(const ControlMgr::ParameterList& list, int k);
// Sets the parameter to v (clamped into its range) through the host, in a gesture of
// its own, so the project saves it and every widget bound to it follows.
void writeParameter(const ControlMgr::ParameterList& list, int k, int v);

// Shows the menu at the mouse, inside the editor the component is in; done gets the
// chosen item id (0: dismissed) on the message thread, and only while the component
// still exists.
void showMenu(juce::Component& owner, juce::PopupMenu menu, std::function<void(int)> done);

// What shows the menus (PopupMenu::showMenuAsync; a test answers them in its place).
using MenuShower = std::function<void(juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)>)>;
MenuShower& menuShower();
} // namespace reverb
