// Gives a window the keyboard on behalf of a key press the program received through
// its own key grab: the window's _NET_WM_USER_TIME becomes the press's time and the
// window manager is asked, as EWMH's _NET_ACTIVE_WINDOW request of an application,
// to activate it with that time. The toolkit's own request carries the time of the
// last event the toolkit saw, which a grabbed key never was, so a window manager that
// prevents focus stealing could refuse it.
//
// `connection` is an open xcb connection (the toolkit's, so the request follows its
// mapping of the window in order); the call only sends and flushes. Thread: the
// connection's owner.
#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace tarvel::app {

void activateX11Window(xcb_connection_t* connection, uint32_t window, uint32_t time);

}  // namespace tarvel::app
