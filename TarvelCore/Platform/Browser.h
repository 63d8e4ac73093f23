// Opening an address in the user's default browser (xdg-open). The address is passed
// as one argument to the program, never through a shell. Safe from any thread.
#pragma once

#include <string>

namespace tarvel::Browser {

// True when a graphical session is reachable (DISPLAY or WAYLAND_DISPLAY is set).
bool hasDisplay();

// Runs xdg-open with the URL and waits for it to hand the URL over; true when it
// reported success. False at once when there is no display.
bool open(const std::string& url);

}  // namespace tarvel::Browser
