#include "Tarveldrive/Model/Settings/SettingsNav.h"

namespace tarvel::app {

SettingsNav& SettingsNav::shared() {
    static SettingsNav nav;
    return nav;
}

const std::vector<SettingsPaneEntry>& SettingsPanes::table() {
    static const std::vector<SettingsPaneEntry> panes = {
        {"general", "general", "settings"},   {"uploads", "uploads", "cloud_upload"},
        {"storage", "storage", "storage"},    {"ai", "ai apps", "auto_awesome"},
        {"about", "about", "info"},           {"help", "help", "help"},
    };
    return panes;
}

std::string SettingsPanes::shownPane(const std::string& id) {
    for (const SettingsPaneEntry& entry : table())
        if (entry.id == id) return id;
    return "general";
}

SettingsPanes::SettingsPanes(std::string firstPane, SettingsNav& nav) : nav_(nav), pane_(std::move(firstPane)) {
    watch_ = nav_.requested.observe([this](const std::optional<std::string>& request) {
        if (!request) return;
        const std::string id = *request;
        nav_.requested.set(std::nullopt);
        show(id);
    });
}

void SettingsPanes::select(const std::string& id) { show(id); }

void SettingsPanes::show(const std::string& id) {
    if (pane_.get() == id) return;
    ++generation_;
    pane_.set(id);
}

}  // namespace tarvel::app
