#include "Tarveldrive/Model/Analytics/Analytics.h"

#include <ctime>

namespace tarvel::app {
using nlohmann::json;

namespace {

std::string internetTime(SystemTime t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool isOn(const std::function<bool()>& flag) { return flag && flag(); }

}  // namespace

Analytics::Analytics(AnalyticsConfig config, AnalyticsTransport& transport, Clock& clock, Settings settings)
    : config_(std::move(config)), transport_(transport), clock_(clock), settings_(std::move(settings)) {}

json Analytics::body(std::string_view event, const json& properties, SystemTime now) const {
    json merged = {
        {"app", "tarveldrive"},
        {"app_version", config_.appVersion},
        {"build", config_.build},
        {"os_version", config_.osVersion},
        {"device_model", config_.deviceModel},
        {"theme", settings_.theme ? settings_.theme() : std::string("system")},
        {"$lib", "tarveldrive-linux"},
        {"is_debug", false},
    };
    if (properties.is_object()) merged.update(properties);
    return json{{"api_key", config_.key},
                {"event", std::string(event)},
                {"distinct_id", config_.distinctId},
                {"properties", std::move(merged)},
                {"timestamp", internetTime(now)}};
}

void Analytics::track(std::string_view event, json properties) {
    if (isOn(settings_.analyticsOff)) return;
    if (!config_.keyValid() || config_.endpoint.empty()) return;
    if (isOn(settings_.renderShots)) return;
    std::string bytes;
    try {
        bytes = body(event, properties, clock_.now()).dump();
    } catch (const json::exception&) {
        return;  // invalid UTF-8 in a property: the event is dropped
    }
    transport_.post(config_.endpoint, std::move(bytes));
}

std::string Analytics::sizeBucket(uint64_t bytes) {
    if (bytes < 10'000'000ULL) return "<10MB";
    if (bytes < 100'000'000ULL) return "10-100MB";
    if (bytes < 1'000'000'000ULL) return "100MB-1GB";
    if (bytes < 10'000'000'000ULL) return "1-10GB";
    return ">10GB";
}

}  // namespace tarvel::app
