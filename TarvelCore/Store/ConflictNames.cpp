#include "Store/ConflictNames.h"

#include "Store/NameFitting.h"

#include <cstdio>
#include <ctime>

namespace tarvel::ConflictName {

std::string make(std::string_view name, std::string_view host, SystemTime date) {
    // localtime_r alone may keep a time zone read earlier; tzset picks up the current one.
    ::tzset();
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d.%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    std::string suffix = " (conflict from " + std::string(host) + " " + stamp + ")";
    return NameFitting::insertingSuffix(suffix, name);
}

}  // namespace tarvel::ConflictName
