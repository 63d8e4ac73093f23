// Date texts from cloud records (RFC 3339 with a zone offset) and from the store's
// DATETIME columns: any text parses to a time in range or to none, never a wrapped
// time, and a parsed time survives being written and read back.
#include "FuzzInput.h"
#include "CloudRecords/DriveFile.h"
#include "CloudRecords/DriveMetadata.h"
#include "Platform/DateText.h"
#include "Store/StoreDate.h"

#include <chrono>

using namespace tarvel;
using namespace std::chrono;
using tarvel::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const auto seconds = in.take<double>();
    const std::string_view text = in.rest();

    if (auto r = DateText::parse(text, " T")) {
        FUZZ_CHECK(r->end >= 19 && r->end <= text.size());
        FUZZ_CHECK(r->fraction >= nanoseconds(0) && r->fraction < std::chrono::seconds(1));
        // Unclamped, the reading and its seconds agree.
        if (r->time != SystemTime::min() && r->time != SystemTime::max())
            FUZZ_CHECK(floor<std::chrono::seconds>(r->time) == r->seconds);
    }
    if (auto t = DriveFile::parseDate(text)) {
        // What the client writes back reads as the same millisecond.
        auto again = DriveFile::parseDate(DriveMetadata::formatTime(*t));
        FUZZ_CHECK(again && floor<milliseconds>(*again) == floor<milliseconds>(*t));
    }
    if (auto t = StoreDate::parse(text)) {
        FUZZ_CHECK(StoreDate::parse(StoreDate::format(*t)) == t);
    }
    const SystemTime fromSeconds = StoreDate::fromSeconds(seconds);
    (void)StoreDate::seconds(fromSeconds);
    return 0;
}
