// The desktop's active window on X11, read on a connection of its own: the root
// window's _NET_ACTIVE_WINDOW (kept by an EWMH window manager), then that window's
// _NET_WM_PID and WM_CLASS. Each reading asks the server (three short round trips);
// callers poll it twice a second at most. Main thread only.
#pragma once

#include "Tarveldrive/Model/Ports/ActiveWindow.h"

#include <cstdint>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace tarvel::app {

class XcbActiveWindow final : public ActiveWindow {
public:
    // None when the display cannot be opened. `display` empty: $DISPLAY.
    static std::unique_ptr<XcbActiveWindow> open(const std::string& display = {});
    ~XcbActiveWindow() override;
    XcbActiveWindow(const XcbActiveWindow&) = delete;
    XcbActiveWindow& operator=(const XcbActiveWindow&) = delete;

    std::optional<FrontWindow> front() const override;

private:
    XcbActiveWindow() = default;

    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    uint32_t activeAtom_ = 0;
    uint32_t pidAtom_ = 0;
};

}  // namespace tarvel::app
