// Port: system-wide key combinations that reach this application while another one
// has the keyboard. The adapter takes a key from the window system (on X11 a grab on
// the root window) or learns that another client holds it: a refused grab is reported
// as refused, never as taken. Presses are delivered with the window system's event
// time, so the window they open may take the keyboard.
//
// Called on the main queue; `pressed` is called there too.
#pragma once

#include <cstdint>
#include <functional>

namespace tarvel::app {

// Ctrl+Alt+O opens the search, Ctrl+Alt+F the palette (both the same toggle).
enum class HotKey { search = 1, palette = 2 };

class HotKeys {
public:
    virtual ~HotKeys() = default;
    // Takes the key system-wide; false when the window system refused it (another
    // client holds it, or there is no window system). Taking a key already taken
    // answers true.
    virtual bool grab(HotKey key) = 0;
    // Gives the key back; nothing when it is not taken.
    virtual void ungrab(HotKey key) = 0;
    // Receives each press of a taken key (automatic repeats left out) with its event time.
    virtual void setPressed(std::function<void(HotKey key, uint32_t eventTime)> pressed) = 0;
};

}  // namespace tarvel::app
