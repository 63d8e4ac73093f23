// The X session's command-line tools for the program tests run inside
// tests/desktop/with-xvfb.sh: a tool's output, a shown window found by its title, its
// place on the screen and its pixels, a program's windows and its tray icon.
#pragma once

#include "support/CommandOutput.h"
#include "support/BuildPaths.h"

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarvel::testing {

// Whether the test runs in the private X session with a tray host and the test
// services around it (scripts/with-test-services.sh, with-xvfb.sh --tray and
// TD_TRAY_SESSION=1), which the tests of the whole program need.
inline bool inTraySession() {
    return std::getenv("TD_TRAY_SESSION") && std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}
inline constexpr const char* kTraySessionNeeded = "needs with-test-services.sh and with-xvfb.sh --tray";

// Runs a command of the X session's tools (fixed text, no outside input); its output.
// The whole pipeline's errors are dropped: a tool's own X errors are not the test's.
inline std::string runTool(const std::string& command) { return commandOutput("{ " + command + "; } 2>/dev/null"); }

// The id of the newest window shown with exactly the title `title` (fixed text without
// quotes), "" when there is none: tests/desktop/x11-window.sh.
inline std::string shownWindow(const std::string& title) {
    std::string window = runTool(std::string("'") + TD_X11_WINDOW + "' '" + title + "'");
    window.erase(window.find_last_not_of('\n') + 1);
    return window;
}

// A window's place and size on the screen, as xdotool reports them.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

inline Geometry geometry(const std::string& window) {
    Geometry g;
    std::istringstream in(runTool("xdotool getwindowgeometry --shell " + window));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        else if (key == "Y") g.y = value;
        else if (key == "WIDTH") g.width = value;
        else if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// A real click of `button` at a point of the screen, and at a window's centre.
inline void clickAt(int x, int y, int button = 1) {
    runTool("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click " +
            std::to_string(button));
}
inline void clickCentre(const std::string& window, int button = 1) {
    const Geometry g = geometry(window);
    clickAt(g.x + g.width / 2, g.y + g.height / 2, button);
}

// The mapped windows of the process `pid`.
inline std::set<std::string> windowsOf(pid_t pid) {
    std::set<std::string> ids;
    std::istringstream in(runTool("xdotool search --onlyvisible --pid " + std::to_string(pid)));
    for (std::string id; in >> id;) ids.insert(id);
    return ids;
}

// The tray icon of the process `pid` (with-xvfb.sh --tray): a small window of its
// standing in the tray host's strip at the bottom of the 900-pixel screen.
inline std::optional<std::string> dockedIcon(pid_t pid) {
    for (const std::string& id : windowsOf(pid)) {
        const Geometry g = geometry(id);
        if (g.width > 0 && g.width <= 48 && g.height <= 48 && g.y >= 900 - 24 - 2) return id;
    }
    return std::nullopt;
}

// The window's pixels as the X server holds them (24-bit), row after row; empty when
// they cannot be read.
inline std::vector<uint32_t> pixels(const std::string& window) {
    std::vector<uint32_t> out;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return out;
    }
    // Ids come as the tools write them: decimal, or hexadecimal with "0x".
    const auto id = xcb_window_t(std::stoul(window, nullptr, 0));
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (g) {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, g->width, g->height, ~0u), nullptr);
        if (image && image->depth >= 24) {
            const uint8_t* data = xcb_get_image_data(image);
            const int length = xcb_get_image_data_length(image);
            for (int i = 0; i + 3 < length; i += 4) out.push_back(uint32_t(data[i] | data[i + 1] << 8 | data[i + 2] << 16));
        }
        std::free(image);
        std::free(g);
    }
    xcb_disconnect(c);
    return out;
}

}  // namespace tarvel::testing
