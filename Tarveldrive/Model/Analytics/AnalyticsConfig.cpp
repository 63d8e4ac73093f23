/*
 * Collects the facts that accompany usage events from the build configuration and a few system
 * files, and derives the anonymous identifier by hashing. The static helpers each read one source
 * and fall back to another source or a default when it is missing or blank. current runs them once
 * and keeps the result for the life of the process, so later changes to those files go unnoticed.
 */
#include "Tarveldrive/Model/Analytics/AnalyticsConfig.h"

#include "TarvelCore/Platform/BundleInfo.h"
#include "TarvelCore/Platform/Encoding.h"

#include <unistd.h>

#include <fstream>
#include <map>

namespace tarvel::app {
namespace fs = std::filesystem;

namespace {

// The first line of a small file, without surrounding white space; "" when unreadable.
std::string firstLine(const fs::path& path, size_t limit = 4096) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    if (line.size() > limit) line.resize(limit);
    auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    // For "  ab " first is 2 and last is 3, so two characters remain; a line of white space alone
    // has already returned "".
    auto last = line.find_last_not_of(" \t\r\n\0");
    return line.substr(first, last - first + 1);
}

std::string textOr(const char* key, std::string fallback) {
    auto value = BundleInfo::text(key);
    return value && !value->empty() ? *value : fallback;
}

// A value of os-release: quotes removed, backslash escapes resolved.
std::string unquote(std::string value) {
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

bool AnalyticsConfig::keyValid() const { return key.size() > kKeyPrefix.size() && key.starts_with(kKeyPrefix); }

std::string AnalyticsConfig::distinctIdFrom(std::initializer_list<fs::path> machineIdFiles) {
    std::string id;
    for (const auto& file : machineIdFiles) {
        id = firstLine(file, 256);
        if (!id.empty()) break;
    }
    if (id.empty()) {
        // The zeroed buffer and the reduced size keep the name terminated even when it is cut
        // short.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) id = host;
    }
    if (id.empty()) id = "linux";
    // Changing the fixed prefix or the hash would give every installation a new identity.
    return hexEncode(sha256("plovrin-usage-seed-tag:" + id));
}

std::string AnalyticsConfig::deviceModelFrom(const fs::path& productName) { return firstLine(productName, 256); }

std::string AnalyticsConfig::osVersionFrom(const fs::path& osRelease) {
    std::ifstream in(osRelease, std::ios::binary);
    std::map<std::string, std::string> values;
    std::string line;
    for (int lines = 0; lines < 200 && std::getline(in, line); ++lines) {
        auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with("#")) continue;
        values[line.substr(0, eq)] = unquote(line.substr(eq + 1, 512));
    }
    if (!values["PRETTY_NAME"].empty()) return values["PRETTY_NAME"];
    // NAME=Debian with VERSION_ID=12 gives "Debian 12"; with neither, the text is plain "Linux".
    std::string text = values["NAME"].empty() ? "Linux" : values["NAME"];
    if (!values["VERSION_ID"].empty()) text += " " + values["VERSION_ID"];
    return text;
}

const AnalyticsConfig& AnalyticsConfig::current() {
    static const AnalyticsConfig config = [] {
        AnalyticsConfig c;
        c.key = textOr("TDPostHogKey", "");
        std::string host = textOr("TDAnalyticsHost", "");
        while (!host.empty() && host.back() == '/') host.pop_back();
        // A host made only of slashes is empty by now, so the endpoint stays empty and track sends
        // nothing.
        if (!host.empty()) c.endpoint = host + "/capture/";
        c.distinctId = distinctIdFrom({"/etc/machine-id", "/var/lib/dbus/machine-id"});
        c.deviceModel = deviceModelFrom("/sys/class/dmi/id/product_name");
        std::string osRelease = fs::exists("/etc/os-release") ? "/etc/os-release" : "/usr/lib/os-release";
        c.osVersion = osVersionFrom(osRelease);
        c.appVersion = TD_APP_VERSION[0] ? TD_APP_VERSION : "?";
        c.build = TD_APP_BUILD[0] ? TD_APP_BUILD : "?";
        return c;
    }();
    return config;
}

}  // namespace tarvel::app
