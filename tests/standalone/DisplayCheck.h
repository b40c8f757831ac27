#pragma once
// For the window tests: whether a display is there. It also installs the X error handler
// a bare virtual display needs: without a window manager the framework's questions about
// window-manager atoms fail, which is expected and ignored (the framework installs its
// own handler only inside a full application).
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace sttest
{
inline int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

inline bool haveDisplay()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
    XSetErrorHandler(ignoreXError);
    return true;
}
} // namespace sttest
