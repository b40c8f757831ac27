#include "RND_NEWT.h"

PW_TABLE_PANEL_CONSTRUCTOR(RND_NEWT)
{
    // The widths of the red button's two halves (0 when its picture is missing).
    if (auto* red = engine.find<juce::ImageButton>("red"))
        getSession().logLine(" normal: " + juce::String(red->getNormalImage().getWidth())
                             + ", down: " + juce::String(red->getDownImage().getWidth()));
}
