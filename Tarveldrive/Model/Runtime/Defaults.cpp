#include "Tarveldrive/Model/Runtime/Defaults.h"

#include "Platform/Locations.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <cmath>
#include <exception>

namespace tarvel::app {

Defaults Defaults::standard() { return Defaults(Locations::current().config); }

Defaults::Defaults(const std::filesystem::path& folder)
    : suite_(std::make_shared<DefaultsSuite>(folder, kSuiteName)) {}

bool Defaults::boolean(const std::string& key, bool fallback) const { return suite_->boolean(key).value_or(fallback); }

double Defaults::number(const std::string& key, double fallback) const { return suite_->number(key).value_or(fallback); }

std::string Defaults::string(const std::string& key, const std::string& fallback) const {
    return suite_->string(key).value_or(fallback);
}

std::optional<WallTime> Defaults::date(const std::string& key) const {
    std::optional<double> seconds = suite_->number(key);
    // Far outside any real date a stored number is garbage, and converting it would
    // overflow (a WallTime counts nanoseconds: it ends in 2262).
    if (!seconds || !(std::fabs(*seconds) <= kMaxDateSeconds)) return std::nullopt;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(*seconds)));
}

std::optional<int64_t> Defaults::count(const std::string& key) const {
    std::optional<double> value = suite_->number(key);
    if (!value || !(*value >= 0 && *value <= kMaxCount)) return std::nullopt;
    return static_cast<int64_t>(*value);
}

void Defaults::setDate(const std::string& key, WallTime when) {
    set(key, std::chrono::duration<double>(when.time_since_epoch()).count());
}

void Defaults::set(const std::string& key, const nlohmann::json& value) {
    try {
        suite_->set(key, value);
    } catch (const std::exception& e) {
        appLog().error("could not write the setting {}: {}", pub(key), pub(e.what()));
    }
}

void Defaults::remove(const std::string& key) {
    try {
        suite_->remove(key);
    } catch (const std::exception& e) {
        appLog().error("could not remove the setting {}: {}", pub(key), pub(e.what()));
    }
}

}  // namespace tarvel::app
