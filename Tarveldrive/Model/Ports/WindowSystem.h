// Port: what the tray needs of the window system: the screens in their order (the
// first is the primary) and the tray icon's rectangle where the tray host tells it.
// Main thread.
#pragma once

#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"

#include <optional>
#include <vector>

namespace tarvel::app {

class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual std::vector<Screen> screens() const = 0;
};

}  // namespace tarvel::app
