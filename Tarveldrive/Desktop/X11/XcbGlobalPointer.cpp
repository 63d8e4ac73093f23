#include "Tarveldrive/Desktop/X11/XcbGlobalPointer.h"

#include "Tarveldrive/Model/StatusItem/DropState.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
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

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t out = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    return out;
}

// The most of a drag's list we read: a list longer than this leaves the count unknown.
constexpr uint32_t kMaxListWords = 256 * 1024 / 4;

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

    pointer->xdndSelection_ = internAtom(c, "XdndSelection");
    if (pointer->xdndSelection_ == XCB_ATOM_NONE) return nullptr;
    pointer->uriList_ = internAtom(c, "text/uri-list");
    pointer->answer_ = internAtom(c, "TD_DRAG_FILES");
    // The window the dragging program's answers are written to; never mapped.
    pointer->requestor_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, pointer->requestor_, pointer->root_, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(c, pointer->root_, pointer->xdndSelection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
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
            dragFiles_.reset();
            auto* notice = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
            if (notice->owner != XCB_WINDOW_NONE && uriList_ != XCB_ATOM_NONE && answer_ != XCB_ATOM_NONE) {
                // Asked "now": a toolkit matches a timed request against the drags it
                // has finished, and answers an untimed one from the drag in progress.
                xcb_convert_selection(connection_, requestor_, xdndSelection_, uriList_, answer_,
                                      XCB_CURRENT_TIME);
                xcb_flush(connection_);
            }
        } else if (type == XCB_SELECTION_NOTIFY) {
            auto* answer = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            if (answer->requestor == requestor_ && answer->property == answer_) readDragFiles();
        }
        free(event);
    }
    dispatching_ = false;
    // The watch went: stop the server sending moves.
    if (motionSelected_ && !*moved_) selectRaw(false);
}

void XcbGlobalPointer::readDragFiles() {
    // Deleted as it is read, so the next drag's answer is never mistaken for it.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 1, requestor_, answer_, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxListWords),
        nullptr);
    if (!reply) return;
    // A list sent in pieces (INCR, 32-bit) or longer than we read is left uncounted.
    if (reply->format == 8 && reply->bytes_after == 0) {
        const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
        const int length = std::max(xcb_get_property_value_length(reply), 0);
        dragFiles_ = int64_t(localFilesFromUriList(std::string_view(data, size_t(length))).size());
    }
    free(reply);
}

std::optional<int64_t> XcbGlobalPointer::dragFiles() const {
    dispatchQuietly();
    return dragFiles_;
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
