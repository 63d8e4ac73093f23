// A crash report is read back from disk at the next start, and its call-stack tree is
// followed frame by frame: any bytes must give at most 15 lines, never a crash.
#include "Tarveldrive/Model/Analytics/CrashReports.h"

#include "TarvelCore/Platform/JsonInput.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvel::app;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (CrashReports::crashFrames(text).size() > CrashReports::kMaxFrames) std::abort();
    auto report = tarvel::JsonInput::parseOrDiscarded(text, CrashReports::kMaxTreeDepth);
    if (report.is_object()) {
        auto properties = CrashReports::properties(report);
        if (properties["frames"].size() > CrashReports::kMaxFrames) std::abort();
        (void)properties.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const std::string kind = CrashReports::reasonKind(text);
    if (kind.find_first_of("/@?=~") != std::string::npos) std::abort();
    return 0;
}
