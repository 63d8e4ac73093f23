// Anonymous usage events: `track` turns an event name and its properties into one
// capture request (the super-properties merged under the event's own) and hands it to
// the transport, without waiting and without retrying.
//
// Nothing is sent when the configuration's key is not a public project key, when the
// endpoint is missing, when the user switched analytics off, or while screenshots are
// rendered. Main thread only (the transport does the network work elsewhere).
#pragma once

#include "Tarveldrive/Model/Analytics/AnalyticsConfig.h"
#include "Tarveldrive/Model/Ports/AnalyticsTransport.h"
#include "TarvelCore/Platform/Clock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvel::app {

class Analytics {
public:
    // The user's choices read at each event: "analyticsOff", "renderShots" and the
    // theme setting. Unset functions read as false and "system".
    struct Settings {
        std::function<bool()> analyticsOff;
        std::function<bool()> renderShots;
        std::function<std::string()> theme;
    };

    Analytics(AnalyticsConfig config, AnalyticsTransport& transport, Clock& clock, Settings settings);

    // Sends the event, or nothing (see above). Never fails.
    void track(std::string_view event, nlohmann::json properties = nlohmann::json::object());

    // The request body `track` would send at `now`.
    nlohmann::json body(std::string_view event, const nlohmann::json& properties, SystemTime now) const;

    // "<10MB", "10-100MB", "100MB-1GB", "1-10GB" or ">10GB" (decimal units, lower
    // bounds inclusive).
    static std::string sizeBucket(uint64_t bytes);

    const AnalyticsConfig& config() const { return config_; }
    Clock& clock() const { return clock_; }

private:
    AnalyticsConfig config_;
    AnalyticsTransport& transport_;
    Clock& clock_;
    Settings settings_;
};

}  // namespace tarvel::app
