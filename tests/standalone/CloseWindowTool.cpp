// pw_close_window: asks an X11 window to close the way a window manager does, with a
// WM_DELETE_WINDOW client message (a bare virtual display has no window manager).
//
//   pw_close_window --prepare   makes the two atoms the message needs; the framework
//                               looks them up once at start and ignores a protocol it did
//                               not find, so run this before the program (and keep the
//                               X server from resetting, e.g. Xvfb -noreset)
//   pw_close_window WINDOW      sends the message to the window (decimal or 0x id)
//
// Exit status 0 on success, 1 when the display or the window is missing, 2 on bad usage.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: pw_close_window --prepare | WINDOW\n");
        return 2;
    }

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "pw_close_window: no display\n");
        return 1;
    }

    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    int rc = 0;

    if (std::strcmp(argv[1], "--prepare") != 0)
    {
        char* end = nullptr;
        const auto window = (Window) std::strtoul(argv[1], &end, 0);
        XWindowAttributes attributes {};
        if (end == argv[1] || *end != 0 || window == 0 || XGetWindowAttributes(display, window, &attributes) == 0)
        {
            std::fprintf(stderr, "pw_close_window: no window %s\n", argv[1]);
            rc = 1;
        }
        else
        {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) deleteWindow;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
        }
    }

    XSync(display, False);
    XCloseDisplay(display);
    return rc;
}
