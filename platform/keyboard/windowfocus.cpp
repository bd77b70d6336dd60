#include "windowfocus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace pal {

namespace {

// Whether the window manager announces the atom among its supported ones.
bool wmSupports(Display *display, Atom atom)
{
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
    if (supported == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 4096, False, XA_ATOM, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return false;
    bool found = false;
    if (type == XA_ATOM && format == 32) {
        const auto *atoms = reinterpret_cast<const Atom *>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = atoms[i] == atom;
    }
    XFree(data);
    return found;
}

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

bool activateWindow(unsigned long window)
{
    const std::unique_ptr<Display, int (*)(Display *)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display || window == 0)
        return false;
    // A window that has gone meanwhile is no reason to end the program.
    const auto previous = XSetErrorHandler(ignoreErrors);
    const Atom active = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    if (wmSupports(display.get(), active)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // source: a direct request of the user
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(display.get(), window);
        XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);
    }
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return true;
}

} // namespace pal
