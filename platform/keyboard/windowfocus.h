// Bringing a window of this program to the front with the keyboard focus,
// when the user asks for it (a second start of the program).
//
// The toolkit's own activation carries the time of the last event the
// program saw, so the X server (or the window manager) refuses it when the
// user has given the focus to another program since; a request on the
// user's behalf carries no such time. With a window manager the request goes
// to it (_NET_ACTIVE_WINDOW, sent as a direct user request); without one the
// window is raised and given the focus directly.
#pragma once

namespace pal {

// window: the X window id of a mapped top-level window. Opens a connection of
// its own to the display that $DISPLAY names; false when there is none.
bool activateWindow(unsigned long window);

} // namespace pal
