/*
 * Stamps a window with a user time and asks the window manager to activate it. The two steps are
 * independent: each is skipped if its atom can't be had, and one flush sends whatever was queued.
 */
#include "Tarveldrive/Desktop/X11/X11Activation.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tarvel::app {

namespace {

// Waits for the server's answer; a failed request gives XCB_ATOM_NONE, which callers must test
// for.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

}  // namespace

void activateX11Window(xcb_connection_t* c, uint32_t window, uint32_t time) {
    if (!c || xcb_connection_has_error(c) || !window) return;
    const xcb_atom_t userTime = atom(c, "_NET_WM_USER_TIME");
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    // Queued before the activation request, so the server has the new time when the window manager
    // handles that message.
    if (userTime != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, userTime, XCB_ATOM_CARDINAL, 32, 1, &time);
    if (active != XCB_ATOM_NONE) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = active;
        message.data.data32[0] = 1;  // the request comes from an application
        message.data.data32[1] = time;
        message.data.data32[2] = 0;  // none of our windows is active
        // Window managers select these substructure events on the root window, which is how the
        // message reaches them.
        if (screen)
            xcb_send_event(c, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
    }
    xcb_flush(c);
}

}  // namespace tarvel::app
