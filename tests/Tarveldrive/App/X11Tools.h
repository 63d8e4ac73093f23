// The X session's command-line tools for the program tests run inside
// tests/desktop/with-xvfb.sh: a tool's output, and a shown window found by its title.
#pragma once

#include "support/CommandOutput.h"
#include "support/BuildPaths.h"

#include <string>

namespace tarvel::testing {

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

}  // namespace tarvel::testing
