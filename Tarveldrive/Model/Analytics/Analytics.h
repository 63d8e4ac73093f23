// Anonymous usage events: `track` turns an event name and its properties into one
// capture request (the super-properties merged under the event's own) and hands it to
// the transport, without waiting and without retrying. The lifecycle operations keep
// a little bookkeeping in the application's defaults (first launch, active days, a
// clean or unclean end of the previous run) and send the launch, daily-activity and
// session events.
//
// Nothing is sent when the configuration's key is not a public project key, when the
// endpoint is missing, when "analyticsOff" or "renderShots" is set; the bookkeeping is
// written either way. Main thread only (the transport does the network work
// elsewhere).
#pragma once

#include "Tarveldrive/Model/Analytics/AnalyticsConfig.h"
#include "Tarveldrive/Model/Ports/AnalyticsTransport.h"
#include "Tarveldrive/Model/Runtime/Clock.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::app {

class Analytics {
public:
    // What the events read of the running program at each event.
    class Program {
    public:
        virtual ~Program() = default;
        // The theme setting's text ("light", "night", "system" or what it holds).
        virtual std::string theme() = 0;
    };

    // REQUIRES: `transport`, `clock` and `program` outlive the analytics.
    Analytics(AnalyticsConfig config, AnalyticsTransport& transport, Clock& clock, Defaults defaults,
              Program& program);

    // Sends the event, or nothing (see above). Never fails.
    void track(std::string_view event, nlohmann::json properties = nlohmann::json::object());

    // At start-up: notes the session's start, reports an unclean end of the previous
    // run ("app_crash_detected"), then "app_launched", then trackDailyActive.
    void trackLaunch();
    // "daily_active" at most once per calendar day.
    void trackDailyActive();
    // At termination: "session_ended" with the session's length, then marks the run
    // as ended cleanly.
    void trackSessionEnd();

    // The request body `track` would send at `now`.
    nlohmann::json body(std::string_view event, const nlohmann::json& properties, WallTime now) const;

    // "<10MB", "10-100MB", "100MB-1GB", "1-10GB" or ">10GB" (decimal units, lower
    // bounds inclusive).
    static std::string sizeBucket(uint64_t bytes);

    const AnalyticsConfig& config() const { return config_; }

private:
    AnalyticsConfig config_;
    AnalyticsTransport& transport_;
    Clock& clock_;
    Defaults defaults_;
    Program& program_;
    std::optional<WallTime> sessionStart_;
};

}  // namespace tarvel::app
