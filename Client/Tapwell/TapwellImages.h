#pragma once
// Tapwell's pictures, drawn in code once per process and kept in the framework's
// image cache: the grained background (670 x 500), the logo (200 x 26) and the
// released and pressed button faces (122 x 30).
#include <juce_gui_basics/juce_gui_basics.h>

namespace TapwellImages
{
juce::Image background();
juce::Image logo();
juce::Image button(bool pressed);
}
