// The desktop-wide pointer on X11, on a connection of its own: the position and the
// left button from the server (xcb_query_pointer), left presses in any program from
// XInput2 raw button events on the root window, and a drag counter that moves each
// time some program takes the XdndSelection (XFixes selection notices), which every
// XDND drag does as it starts and a held button alone never does. Raw motion events
// are asked of the server only while a motion watch stands, so a still desktop sends
// us nothing. As each drag starts, its "text/uri-list" is asked of the dragging
// program (XDND lets a target convert the selection during the drag) into a hidden
// window of ours, and its local files counted when the answer comes. One watch of each kind at a time: a newer one replaces the older.
//
// The host loop watches `fd` and calls `dispatch` when it is readable; the readings
// dispatch first too, so the counter is current when a poll asks. Coordinates are the
// server's pixels. Main thread only.
#pragma once

#include "Tarveldrive/Model/Ports/GlobalPointer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace tarvel::app {

class XcbGlobalPointer final : public GlobalPointer {
public:
    // None when the display cannot be opened or lacks XInput2 or XFixes. `display`
    // empty: $DISPLAY.
    static std::unique_ptr<XcbGlobalPointer> open(const std::string& display = {});
    ~XcbGlobalPointer() override;
    XcbGlobalPointer(const XcbGlobalPointer&) = delete;
    XcbGlobalPointer& operator=(const XcbGlobalPointer&) = delete;

    int fd() const;
    // Handles every event that has arrived.
    void dispatch();

    ScreenPoint location() const override;
    bool leftButtonDown() const override;
    int64_t dragCounter() const override;
    std::optional<int64_t> dragFiles() const override;
    std::unique_ptr<Watch> watchLeftPresses(std::function<void()> pressed) override;
    std::unique_ptr<Watch> watchMotion(std::function<void()> moved) override;

private:
    XcbGlobalPointer() = default;
    void dispatchQuietly() const;
    // Asks the server for the raw events the watches need.
    void selectRaw(bool motion);
    // The dragging program's answer arrived in our window's property.
    void readDragFiles();

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    uint8_t xinputOpcode_ = 0;
    uint8_t xfixesEvent_ = 0;
    uint32_t requestor_ = 0;
    uint32_t xdndSelection_ = 0;
    uint32_t uriList_ = 0;
    uint32_t answer_ = 0;
    mutable int64_t counter_ = 0;
    std::optional<int64_t> dragFiles_;
    std::shared_ptr<std::function<void()>> pressed_;
    std::shared_ptr<std::function<void()>> moved_ = std::make_shared<std::function<void()>>();
    bool motionSelected_ = false;
    mutable bool dispatching_ = false;
};

}  // namespace tarvel::app
