// The general pane's preferences that reach outside the window: starting at log-in
// (the XDG autostart entry behind the LoginItem port) and the anonymous usage stats.
// A refused log-in change shows an alert and puts the switch back to what the
// system reports, so the switch never claims what isn't so.
// Main queue only; not thread-safe. REQUIRES: what it is given outlives it.
#pragma once

#include "Tarveldrive/Model/Ports/LoginItem.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Runtime/Observed.h"

#include <functional>
#include <string>

namespace tarvel::app {

class GeneralPrefs {
public:
    static constexpr const char* analyticsOffKey = "analyticsOff";

    GeneralPrefs(LoginItem& loginItem, Defaults defaults,
                 std::function<void(const std::string& title, const std::string& text)> showError);

    // Read when the pane is made.
    Observed<bool> launchAtLogin{false};
    Observed<bool> shareStats{false};

    void setLaunchAtLogin(bool on);
    void setShareStats(bool on);

private:
    LoginItem& loginItem_;
    Defaults defaults_;
    std::function<void(const std::string&, const std::string&)> showError_;
};

}  // namespace tarvel::app
