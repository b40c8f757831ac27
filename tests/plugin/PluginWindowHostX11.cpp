// The X11 part of the window host, apart from the framework's headers (X11's macros
// clash with them).
#include <X11/Xlib.h>

#include <cstdio>

void ignoreXErrors()
{
    XSetErrorHandler([](Display*, XErrorEvent* e) {
        static bool told = false;
        if (! told)
            std::fprintf(stderr, "X errors ignored (first: %d, request %d)\n", (int) e->error_code, (int) e->request_code);
        told = true;
        return 0;
    });
}
