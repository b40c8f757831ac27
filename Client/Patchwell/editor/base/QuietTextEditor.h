#pragma once
// Every JUCE TextEditor registers itself with the desktop as a global mouse listener
// for as long as it exists, only to remember whether the last press was inside it (for
// an on-screen keyboard that a click elsewhere dismisses, which is off unless asked
// for). While the desktop has any global listener it polls the display for the pointer
// every 100 ms: ten wake-ups of the message thread and ten round trips to the X server
// a second, for a text box that is not even on the visible tab.
//
// stopGlobalMouseListening takes a text editor off that list. Its presses, drags and
// keys reach it as before; only the on-screen keyboard's dismissal (not used here)
// would no longer see where presses land. For the editor's long-lived text boxes, made
// once with the tab. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

void stopGlobalMouseListening(juce::TextEditor& editor);
