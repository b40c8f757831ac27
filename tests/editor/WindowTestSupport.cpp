/*
 * Replaces Xlib's process-wide error handler, whose default exits the program, with one that logs
 * and returns.
 */
#include "WindowTestSupport.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
int ignoreXError(Display*, XErrorEvent* e)
{
    std::fprintf(stderr, "X error %d ignored (request %d)\n", (int) e->error_code, (int) e->request_code);
    // Xlib ignores this value.
    return 0;
}
} // namespace

void wintest::installXErrorHandler()
{
    XSetErrorHandler(ignoreXError);
}
