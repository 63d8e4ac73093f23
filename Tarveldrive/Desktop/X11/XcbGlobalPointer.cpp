#include "Tarveldrive/Desktop/X11/XcbGlobalPointer.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <cstring>

namespace tarvel::app {

namespace {

// Ends a callback when its watch goes.
class CallbackWatch final : public GlobalPointer::Watch {
public:
    explicit CallbackWatch(std::shared_ptr<std::function<void()>> slot) : slot_(std::move(slot)) {}
    ~CallbackWatch() override { *slot_ = nullptr; }

private:
    std::shared_ptr<std::function<void()>> slot_;
};

}  // namespace

std::unique_ptr<XcbGlobalPointer> XcbGlobalPointer::open(const std::string& display) {
    std::unique_ptr<XcbGlobalPointer> pointer(new XcbGlobalPointer());
    int screenNumber = 0;
    pointer->connection_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    xcb_connection_t* c = pointer->connection_;
    if (!c || xcb_connection_has_error(c)) return nullptr;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return nullptr;
    pointer->root_ = screens.data->root;

    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xinput || !xinput->present || !xfixes || !xfixes->present) return nullptr;
    pointer->xinputOpcode_ = xinput->major_opcode;
    pointer->xfixesEvent_ = xfixes->first_event;

    // Both extensions answer only to clients that said which version they speak.
    free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr));
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));

    pointer->selectRaw(false);

    const char name[] = "XdndSelection";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom) return nullptr;
    xcb_xfixes_select_selection_input(c, pointer->root_, atom->atom,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    free(atom);
    xcb_flush(c);
    return pointer;
}

void XcbGlobalPointer::selectRaw(bool motion) {
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
          XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | (motion ? XCB_INPUT_XI_EVENT_MASK_RAW_MOTION : 0u)};
    xcb_input_xi_select_events(connection_, root_, 1, &raw.head);
    xcb_flush(connection_);
    motionSelected_ = motion;
}

XcbGlobalPointer::~XcbGlobalPointer() {
    if (connection_) xcb_disconnect(connection_);
}

int XcbGlobalPointer::fd() const { return xcb_get_file_descriptor(connection_); }

void XcbGlobalPointer::dispatch() {
    if (dispatching_) return;
    dispatching_ = true;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (generic->extension == xinputOpcode_ && generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                auto* press = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
                // In the order the server sent them: the handler reads the counter as
                // it stood at the press, before the notice of a drag it starts.
                auto pressed = pressed_;
                if (press->detail == 1 && pressed && *pressed) (*pressed)();
            } else if (generic->extension == xinputOpcode_ && generic->event_type == XCB_INPUT_RAW_MOTION) {
                auto moved = moved_;
                if (*moved) (*moved)();
            }
        } else if (type == uint8_t(xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY)) {
            ++counter_;
        }
        free(event);
    }
    dispatching_ = false;
    // The watch went: stop the server sending moves.
    if (motionSelected_ && !*moved_) selectRaw(false);
}

void XcbGlobalPointer::dispatchQuietly() const { const_cast<XcbGlobalPointer*>(this)->dispatch(); }

ScreenPoint XcbGlobalPointer::location() const {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    if (!reply) return {};
    ScreenPoint at{double(reply->root_x), double(reply->root_y)};
    free(reply);
    return at;
}

bool XcbGlobalPointer::leftButtonDown() const {
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    if (!reply) return false;
    const bool down = (reply->mask & XCB_BUTTON_MASK_1) != 0;
    free(reply);
    return down;
}

int64_t XcbGlobalPointer::dragCounter() const {
    // Inside a press's handler the counter stands as at the press. Otherwise a round
    // trip first: a selection notice sent before now is then in our queue.
    if (dispatching_) return counter_;
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    dispatchQuietly();
    return counter_;
}

std::unique_ptr<GlobalPointer::Watch> XcbGlobalPointer::watchLeftPresses(std::function<void()> pressed) {
    pressed_ = std::make_shared<std::function<void()>>(std::move(pressed));
    return std::make_unique<CallbackWatch>(pressed_);
}

std::unique_ptr<GlobalPointer::Watch> XcbGlobalPointer::watchMotion(std::function<void()> moved) {
    // A slot of its own: an older watch going later must not silence this one.
    moved_ = std::make_shared<std::function<void()>>(std::move(moved));
    if (!motionSelected_) selectRaw(true);
    return std::make_unique<CallbackWatch>(moved_);
}

}  // namespace tarvel::app
