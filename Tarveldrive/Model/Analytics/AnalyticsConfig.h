// What the analytics events say about this installation, worked out once per process:
// the project key and capture endpoint from the build configuration, the anonymous
// identity of this computer, its model, the OS and the build's versions.
//
// A plain value; `current` reads the system and the build configuration and is safe
// from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvel::app {

struct AnalyticsConfig {
    // Public project keys of the analytics service begin with this prefix; any other
    // key (the empty one included) switches sending off for the whole run.
    static constexpr std::string_view kKeyPrefix = "phc_";

    std::string key;          // "TDPostHogKey"
    std::string endpoint;     // "TDAnalyticsHost" followed by "/capture/"; empty: none
    std::string distinctId;   // 64 lower-case hexadecimal digits
    std::string deviceModel;  // the DMI product name, or ""
    std::string osVersion;    // os-release's PRETTY_NAME, else NAME VERSION_ID
    std::string appVersion;   // "?" when the build names none
    std::string build;        // "?" when the build names none

    // Whether the key has the service's public-key form (sending is possible at all).
    bool keyValid() const;

    // The configuration of this process, computed on first use.
    static const AnalyticsConfig& current();

    // The parts, from the given files (tests point them elsewhere).
    // The salted SHA-256 of the first readable machine id among `machineIdFiles`, else
    // of the host name, else of "linux".
    static std::string distinctIdFrom(std::initializer_list<std::filesystem::path> machineIdFiles);
    static std::string deviceModelFrom(const std::filesystem::path& productName);
    static std::string osVersionFrom(const std::filesystem::path& osRelease);
};

}  // namespace tarvel::app
