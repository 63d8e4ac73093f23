/*
 * Converts between the loosely typed JSON values of the defaults suite and the typed settings
 * callers use. Readers fetch a key, test what kind of value came back and settle on a fallback
 * when it does not fit; setters write the form the matching reader expects. The key string and the
 * encoding are shared only by convention between the two halves of a pair, so a change to one
 * needs the same change in the other.
 */
#include "Store/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarvel {
using json = nlohmann::json;

namespace {

constexpr int64_t kDefaultParallelUploads = 4;

// Used by both the reader and the setter, so an out-of-range number already in the suite is
// corrected too: 0 becomes 1 and 20 becomes 8.
int64_t clampLanes(int64_t lanes) { return std::clamp<int64_t>(lanes, 1, 8); }

}  // namespace

// The suite and the paths are chosen separately: when the named suite cannot be opened, the
// standard one is used but the paths still follow `appGroup`.
Settings Settings::forAppGroup(const std::optional<std::string>& appGroup) {
    std::optional<DefaultsSuite> suite = appGroup ? DefaultsSuite::open(*appGroup) : std::nullopt;
    return Settings(suite ? *suite : DefaultsSuite::standard(), Paths::forAppGroup(appGroup));
}

Settings::Settings(DefaultsSuite defaults, std::optional<Paths> paths)
    : d_(std::make_shared<DefaultsSuite>(defaults)), paths_(std::move(paths)) {}

// The order of the tests matters: booleans are answered first, as 1 or 0, then whole numbers, then
// fractions, and last the unsigned values wholeNumber() did not take.
int64_t Settings::cacheCapBytes() const {
    std::optional<json> value = d_->object("cacheCapBytes");
    if (!value) return defaultCacheCap;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (auto whole = DefaultsSuite::wholeNumber(*value)) return *whole;
    if (value->is_number_float()) {
        // A fraction is dropped; a value beyond 64 bits saturates.
        double d = value->get<double>();
        // NaN fails both range comparisons below and would reach the cast, which is undefined for
        // it.
        if (std::isnan(d)) return defaultCacheCap;
        // As a double this constant rounds up to 2^63, the first value that no longer fits, hence
        // >= and not >. Below it, 2.9 becomes 2 and -2.9 becomes -2.
        if (d >= 9223372036854775807.0) return INT64_MAX;
        if (d <= -9223372036854775808.0) return INT64_MIN;
        return static_cast<int64_t>(d);
    }
    if (value->is_number_unsigned()) return INT64_MAX;
    return defaultCacheCap;
}

void Settings::setCacheCapBytes(int64_t bytes) { d_->set("cacheCapBytes", bytes); }

// Unlike cacheCapBytes(), a number that wholeNumber() does not accept is not truncated but reads
// as the default of 4.
int Settings::parallelUploads() const {
    std::optional<json> value = d_->object("parallelUploads");
    if (!value) return kDefaultParallelUploads;
    if (std::optional<int64_t> lanes = DefaultsSuite::wholeNumber(*value)) return static_cast<int>(clampLanes(*lanes));
    if (value->is_number_unsigned()) return 8;  // beyond signed 64 bits: above the cap
    return kDefaultParallelUploads;
}

void Settings::setParallelUploads(int64_t lanes) { d_->set("parallelUploads", clampLanes(lanes)); }

// An empty optional equals neither string, so a missing mode ends at off like an unknown one.
BandwidthMode Settings::bandwidthMode() const {
    std::optional<std::string> mode = d_->string("bandwidthMode");
    if (mode == "auto") return BandwidthMode::automatic();
    if (mode == "fixed") return BandwidthMode::fixed(d_->number("bandwidthMbps").value_or(0));
    return BandwidthMode::off();
}

void Settings::setBandwidthMode(const BandwidthMode& mode) {
    switch (mode.kind()) {
        case BandwidthMode::Kind::off: d_->set("bandwidthMode", "off"); break;
        case BandwidthMode::Kind::automatic: d_->set("bandwidthMode", "auto"); break;
        case BandwidthMode::Kind::fixed:
            // One write, so the other process never reads "fixed" with an old rate.
            d_->update([&](json& values) {
                values["bandwidthMode"] = "fixed";
                values["bandwidthMbps"] = mode.mbps();
                return true;
            });
            break;
    }
}

bool Settings::syncPaused() const { return d_->boolean("syncPaused").value_or(false); }
void Settings::setSyncPaused(bool paused) { d_->set("syncPaused", paused); }
bool Settings::pauseOnMetered() const { return d_->boolean("pauseOnMetered").value_or(false); }
void Settings::setPauseOnMetered(bool pause) { d_->set("pauseOnMetered", pause); }
bool Settings::searchHotkeyEnabled() const { return d_->boolean("searchHotkeyEnabled").value_or(false); }
void Settings::setSearchHotkeyEnabled(bool enabled) { d_->set("searchHotkeyEnabled", enabled); }
bool Settings::allowOtherUsers() const { return d_->boolean("allowOtherUsers").value_or(false); }
void Settings::setAllowOtherUsers(bool allowed) { d_->set("allowOtherUsers", allowed); }

CloudID Settings::defaultCloud() const {
    std::optional<std::string> key = d_->string("provider");
    std::optional<CloudID> cloud = key ? CloudID::fromKey(*key) : std::nullopt;
    return cloud ? *cloud : CloudID::google;
}

void Settings::setDefaultCloud(const CloudID& cloud) { d_->set("provider", cloud.key()); }

// For example, [[100, 5], [1, 2, 3], [-1, 7]] gives two entries: limit 100 with usage 5, then no
// limit with usage 7. A skipped element leaves no gap, so later ones move up.
std::vector<DriveAbout> Settings::quotas() const {
    std::optional<json> value = d_->object("quotas");
    if (!value || !value->is_array()) return {};
    std::vector<DriveAbout> result;
    for (const json& element : *value) {
        if (!element.is_array()) return {};
        std::vector<int64_t> numbers;
        for (const json& n : element) {
            std::optional<int64_t> whole = DefaultsSuite::wholeNumber(n);
            // Checked before the length, so one bad number empties the whole result even inside an
            // element that would have been skipped.
            if (!whole) return {};
            numbers.push_back(*whole);
        }
        if (numbers.size() != 2) continue;
        DriveAbout about;
        if (numbers[0] >= 0) about.limit = numbers[0];
        about.usage = numbers[1];
        result.push_back(about);
    }
    return result;
}

void Settings::setQuotas(const std::vector<DriveAbout>& quotas) {
    json list = json::array();
    for (const DriveAbout& about : quotas) list.push_back(json::array({about.limit.value_or(-1), about.usage}));
    d_->set("quotas", list);
}

}  // namespace tarvel
