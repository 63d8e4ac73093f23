/*
 * Builds usage events and hands them to the transport as serialized JSON, while the lifecycle
 * calls keep their records in the defaults. An event passes the gates in track, then body, dump
 * and post. trackLaunch has to come first: it sets the session start that trackSessionEnd measures
 * from and the first-launch date that trackDailyActive counts from. The lastSessionClean flag
 * links two runs: launch clears it, session end sets it, and the next launch reads it.
 */
#include "Tarveldrive/Model/Analytics/Analytics.h"

#include <ctime>

namespace tarvel::app {
using nlohmann::json;

namespace {

std::string internetTime(WallTime t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    // The 20 characters of the text and their terminator fit.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Local midnight of the day holding `t`.
WallTime startOfDay(WallTime t) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    parts.tm_hour = parts.tm_min = parts.tm_sec = 0;
    // Lets mktime work out whether summer time holds at midnight. On a day whose clocks went
    // forward at 02:00, keeping the afternoon's flag would give 23:00 of the day before.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

}  // namespace

Analytics::Analytics(AnalyticsConfig config, AnalyticsTransport& transport, Clock& clock, Defaults defaults,
                     Program& program)
    : config_(std::move(config)),
      transport_(transport),
      clock_(clock),
      defaults_(std::move(defaults)),
      program_(program) {}

json Analytics::body(std::string_view event, const json& properties, WallTime now) const {
    json merged = {
        {"app", "tarveldrive"},
        {"app_version", config_.appVersion},
        {"build", config_.build},
        {"os_version", config_.osVersion},
        {"device_model", config_.deviceModel},
        {"theme", program_.theme()},
        {"$lib", "tarveldrive-linux"},
        {"is_debug", false},
    };
    // The event's own values go in last and replace a default of the same name; update would throw
    // on anything but an object.
    if (properties.is_object()) merged.update(properties);
    return json{{"api_key", config_.key},
                {"event", std::string(event)},
                {"distinct_id", config_.distinctId},
                {"properties", std::move(merged)},
                {"timestamp", internetTime(now)}};
}

void Analytics::track(std::string_view event, json properties) {
    if (defaults_.boolean("analyticsOff")) return;
    if (!config_.keyValid() || config_.endpoint.empty()) return;
    if (defaults_.boolean("renderShots")) return;
    std::string bytes;
    try {
        bytes = body(event, properties, clock_.wallNow()).dump();
    } catch (const json::exception&) {
        return;  // invalid UTF-8 in a property: the event is dropped
    }
    transport_.post(config_.endpoint, std::move(bytes));
}

void Analytics::trackLaunch() {
    const WallTime now = clock_.wallNow();
    sessionStart_ = now;
    if (!defaults_.date("firstLaunchAt")) defaults_.setDate("firstLaunchAt", now);
    // Both flags of the previous run must be read before they are reset below. A first run has no
    // predecessor, so hasLaunchedBefore keeps it from counting as a crash.
    if (!defaults_.boolean("lastSessionClean") && defaults_.boolean("hasLaunchedBefore"))
        track("app_crash_detected", {{"while_quitting", defaults_.boolean("quitStarted")}});
    defaults_.set("lastSessionClean", false);
    defaults_.set("quitStarted", false);
    defaults_.set("hasLaunchedBefore", true);
    track("app_launched");
    trackDailyActive();
}

void Analytics::trackDailyActive() {
    const WallTime now = clock_.wallNow();
    const WallTime today = startOfDay(now);
    if (auto last = defaults_.date("lastActiveDay"); last && *last == today) return;
    defaults_.setDate("lastActiveDay", today);
    const auto count = defaults_.count("activeDays").value_or(0) + 1;
    defaults_.set("activeDays", count);
    const WallTime first = defaults_.date("firstLaunchAt").value_or(now);
    // 36 hours after the first launch floors to 1 day; a clock set back to before it would give a
    // negative count, raised here to 0.
    const auto days = std::max<int64_t>(0, std::chrono::floor<std::chrono::days>(now - first).count());
    track("daily_active", {{"active_days", count}, {"days_since_install", days}});
}

void Analytics::trackSessionEnd() {
    const WallTime now = clock_.wallNow();
    if (!sessionStart_) sessionStart_ = now;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *sessionStart_).count();
    track("session_ended", {{"duration_seconds", seconds}});
    // Written last, so a run that dies earlier still looks unclean at the next launch.
    defaults_.set("lastSessionClean", true);
}

std::string Analytics::sizeBucket(uint64_t bytes) {
    if (bytes < 10'000'000ULL) return "<10MB";
    if (bytes < 100'000'000ULL) return "10-100MB";
    if (bytes < 1'000'000'000ULL) return "100MB-1GB";
    if (bytes < 10'000'000'000ULL) return "1-10GB";
    return ">10GB";
}

}  // namespace tarvel::app
