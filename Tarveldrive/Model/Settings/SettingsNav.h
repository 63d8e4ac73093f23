// How the settings window chooses its pane. `SettingsNav` is the one place code
// outside the window asks an open window for a pane; `SettingsPanes` is the window
// root's own state: the sidebar's table, the pane shown, and a generation that
// advances on every change so the view rebuilds the pane (each visit starts afresh).
//
// A request is cleared before the window switches, so a later request for the same
// pane is seen again (an equal value would be stored without a notification).
// Main queue only; not thread-safe.
#pragma once

#include "Tarveldrive/Model/Runtime/Observed.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class SettingsNav {
public:
    // The process's one instance, made on first use.
    static SettingsNav& shared();

    // A pane an open settings window should switch to; none when nothing is pending.
    Observed<std::optional<std::string>> requested;
};

struct SettingsPaneEntry {
    std::string id;
    std::string title;
    std::string icon;  // a symbol of the icon font, by name
};

class SettingsPanes {
public:
    // The sidebar's rows, in order.
    static const std::vector<SettingsPaneEntry>& table();
    // The pane a value shows: its own for a known id other than "general", else
    // "general".
    static std::string shownPane(const std::string& id);

    // Watches `nav` for requests made from now on (not the value it holds now).
    SettingsPanes(std::string firstPane, SettingsNav& nav);

    // The id as given (an unknown one selects no sidebar row). Observe it; change it
    // only through select.
    Observed<std::string>& pane() { return pane_; }
    const Observed<std::string>& pane() const { return pane_; }
    // Advances whenever the pane changes: the view builds a fresh pane then.
    uint64_t generation() const { return generation_; }
    bool isSelected(const std::string& id) const { return pane_.get() == id; }

    // A click on a sidebar row.
    void select(const std::string& id);

private:
    void show(const std::string& id);

    SettingsNav& nav_;
    Observed<std::string> pane_;
    uint64_t generation_ = 0;
    Subscription watch_;
};

}  // namespace tarvel::app
