// The application's own settings: values only the application needs ("onboarded",
// "lastTrashPurge", ...). A JSON suite "tarveldrive-app" beside the shared settings
// suite in the configuration folder, with the shared suite's file rules (atomic
// writes, damaged files kept and never written over; see DefaultsSuite).
// Thread-safe; copies share one suite.
#pragma once

#include "Platform/DefaultsSuite.h"
#include "Tarveldrive/Model/Runtime/Clock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

class Defaults {
public:
    static constexpr const char* kSuiteName = "tarveldrive-app";
    // About the year 2096 (and 1843): half of what a WallTime holds.
    static constexpr double kMaxDateSeconds = 4e9;
    // Far beyond any count of days or events, and 1 more still fits.
    static constexpr double kMaxCount = 1e15;

    // The suite in the current configuration folder (Locations::current().config).
    static Defaults standard();
    // The suite in `folder` (tests).
    explicit Defaults(const std::filesystem::path& folder);

    DefaultsSuite& suite() const { return *suite_; }

    bool boolean(const std::string& key, bool fallback = false) const;
    double number(const std::string& key, double fallback = 0) const;
    std::string string(const std::string& key, const std::string& fallback = {}) const;
    // A date stored as seconds since 1970; none when missing, not a number, or more
    // than kMaxDateSeconds from 1970 (so any two dates read, and now, can be
    // subtracted without overflow).
    std::optional<WallTime> date(const std::string& key) const;
    // A count stored as a number from 0 to kMaxCount, its fraction dropped; none when
    // missing or outside that range (NaN and infinities included).
    std::optional<int64_t> count(const std::string& key) const;
    void setDate(const std::string& key, WallTime when);

    // Writes; failures are logged, not thrown (app bookkeeping never stops the app).
    void set(const std::string& key, const nlohmann::json& value);
    void remove(const std::string& key);

private:
    std::shared_ptr<DefaultsSuite> suite_;
};

}  // namespace tarvel::app
