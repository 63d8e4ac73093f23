// A dropped "text/uri-list" comes from any program on the display: every list must
// give only absolute local paths without a NUL, never a crash.
#include "Tarveldrive/Model/StatusItem/DropState.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& path : tarvel::app::localFilesFromUriList(text)) {
        const std::string name = path.string();
        if (name.empty() || name.front() != '/' || name.find('\0') != std::string::npos) std::abort();
    }
    return 0;
}
