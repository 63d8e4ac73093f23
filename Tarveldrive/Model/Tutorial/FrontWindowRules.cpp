#include "Tarveldrive/Model/Tutorial/FrontWindowRules.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tarvel::app {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::set<std::string> fileManagerNames(const std::string& desktopId, const std::optional<std::string>& startupWMClass) {
    std::set<std::string> names;
    std::string id = lower(trimmed(desktopId));
    constexpr std::string_view suffix = ".desktop";
    if (id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
        id.resize(id.size() - suffix.size());
    if (!id.empty()) {
        names.insert(id);
        const std::string last = id.substr(id.rfind('.') == std::string::npos ? 0 : id.rfind('.') + 1);
        if (!last.empty()) names.insert(last);
        if (const auto hyphen = last.find('-'); hyphen != std::string::npos && hyphen > 0)
            names.insert(last.substr(0, hyphen));
    }
    if (startupWMClass && !trimmed(*startupWMClass).empty()) names.insert(lower(trimmed(*startupWMClass)));
    return names;
}

bool isFileManagerWindow(const FrontWindow& front, const std::set<std::string>& names) {
    for (const std::string& name : {front.instance, front.windowClass})
        if (!name.empty() && names.count(lower(name))) return true;
    return false;
}

bool isOwnWindow(const FrontWindow& front, int64_t selfPid) {
    if (front.pid) return *front.pid == selfPid;
    return lower(front.instance) == "tarveldrive" || lower(front.windowClass) == "tarveldrive";
}

std::optional<std::string> startupWMClassOf(const std::string& desktopEntry) {
    std::istringstream in(desktopEntry);
    std::string line;
    bool inEntry = false;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || trimmed(line.substr(0, eq)) != "StartupWMClass") continue;
        std::string value = trimmed(line.substr(eq + 1));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace tarvel::app
