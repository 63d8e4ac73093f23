// Port: the window the user works in now (the desktop's active window), as the
// window manager reports it: its program's process id and its WM_CLASS pair. None
// when no window is active or the window system cannot tell. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel::app {

struct FrontWindow {
    std::optional<int64_t> pid;
    std::string instance;     // WM_CLASS's first string ("nautilus")
    std::string windowClass;  // its second ("org.gnome.Nautilus")
    friend bool operator==(const FrontWindow&, const FrontWindow&) = default;
};

class ActiveWindow {
public:
    virtual ~ActiveWindow() = default;
    virtual std::optional<FrontWindow> front() const = 0;
};

}  // namespace tarvel::app
