#include "Store/StoreDate.h"

#include "Platform/DateText.h"

namespace tarvel::StoreDate {

using namespace std::chrono;

std::string format(SystemTime t) { return DateText::format(t, ' '); }

std::optional<SystemTime> parse(std::string_view text) {
    auto r = DateText::parse(text, " T");
    if (!r || r->end != text.size()) return std::nullopt;
    // Stored dates keep milliseconds only.
    return floor<milliseconds>(r->time);
}

double seconds(SystemTime t) { return duration<double>(t.time_since_epoch()).count(); }

SystemTime fromSeconds(double s) {
    return SystemTime(duration_cast<SystemTime::duration>(duration<double>(s)));
}

}  // namespace tarvel::StoreDate
