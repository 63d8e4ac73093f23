/*
 * Finds the active window on an X11 display and who owns it. open connects, picks the display's
 * default screen and interns two atoms once; front then reads the root window's property and
 * follows it to the window's process id and class. Properties that can't be read leave their
 * fields at the defaults, while having no active window gives no result at all.
 */
#include "Tarveldrive/Desktop/X11/XcbActiveWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tarvel::app {

namespace {

// The 0 passed for only_if_exists creates a name not yet known, so the atoms are valid even before
// a window manager has started. 0 returned means the request failed.
uint32_t intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply) return 0;
    const uint32_t atom = reply->atom;
    free(reply);
    return atom;
}

// The first 32-bit value of a window's property, when it has one of that type.
std::optional<uint32_t> cardinal(xcb_connection_t* c, uint32_t window, uint32_t property, uint32_t type) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr);
    if (!reply) return std::nullopt;
    std::optional<uint32_t> value;
    // A property can have the right type and still be empty, so the length is checked before four
    // bytes are copied.
    if (reply->type == type && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        std::memcpy(&value.emplace(), xcb_get_property_value(reply), 4);
    free(reply);
    return value;
}

}  // namespace

std::unique_ptr<XcbActiveWindow> XcbActiveWindow::open(const std::string& display) {
    std::unique_ptr<XcbActiveWindow> w(new XcbActiveWindow());
    int screenNumber = 0;
    w->connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    xcb_connection_t* c = w->connection_;
    // xcb_connect reports failure through the connection's error state. Returning early here or
    // below lets the destructor disconnect.
    if (!c || xcb_connection_has_error(c)) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // For display ":0.1" screenNumber is 1, so the iterator advances once to the second screen.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return nullptr;
    w->root_ = screens.data->root;
    w->activeAtom_ = intern(c, "_NET_ACTIVE_WINDOW");
    w->pidAtom_ = intern(c, "_NET_WM_PID");
    if (!w->activeAtom_ || !w->pidAtom_) return nullptr;
    return w;
}

XcbActiveWindow::~XcbActiveWindow() {
    if (connection_) xcb_disconnect(connection_);
}

std::optional<FrontWindow> XcbActiveWindow::front() const {
    xcb_connection_t* c = connection_;
    if (xcb_connection_has_error(c)) return std::nullopt;
    const auto window = cardinal(c, root_, activeAtom_, XCB_ATOM_WINDOW);
    if (!window || *window == XCB_NONE) return std::nullopt;
    FrontWindow front;
    if (auto pid = cardinal(c, *window, pidAtom_, XCB_ATOM_CARDINAL); pid && *pid > 0) front.pid = *pid;
    // WM_CLASS: two NUL-terminated strings, instance then class; at most 1 KiB read.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, *window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    if (reply) {
        if (reply->format == 8) {
            const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
            // Built from the length because the data holds NULs. For "term", NUL, "Term", NUL the
            // first NUL is at 4: instance is "term", and the class is cut from the rest at its own
            // NUL. Without any NUL, the whole text becomes the instance.
            const std::string both(bytes, static_cast<size_t>(xcb_get_property_value_length(reply)));
            const auto nul = both.find('\0');
            front.instance = both.substr(0, nul);
            if (nul != std::string::npos) {
                const std::string rest = both.substr(nul + 1);
                front.windowClass = rest.substr(0, rest.find('\0'));
            }
        }
        free(reply);
    }
    return front;
}

}  // namespace tarvel::app
