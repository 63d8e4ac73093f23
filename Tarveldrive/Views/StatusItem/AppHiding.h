// The program hidden by the user ("hide tarvel drive", Ctrl+H): every window goes but
// the tray icon, and the windows that show by themselves (a lesson's guide panels)
// keep away until the user brings a window of the program back: the first ordinary
// window, dialog or panel shown afterwards (not a tooltip or a menu) ends the hiding.
// Main thread only.
#pragma once

namespace tarvel::app::views {

class AppHiding {
public:
    // Hides every visible top-level window except the tray icon's.
    static void hideAll();
    // Whether the program stands hidden.
    static bool hidden();
};

}  // namespace tarvel::app::views
