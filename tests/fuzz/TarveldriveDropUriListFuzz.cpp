// A dropped "text/uri-list" comes from any program on the display: every list must
// give only absolute local paths without a NUL, never a crash, and an entry holding a
// NUL (raw or escaped) gives nothing at all, not the folder before the NUL.
#include "Tarveldrive/Model/StatusItem/DropState.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& path : tarvel::app::localFilesFromUriList(text)) {
        const std::string name = path.string();
        if (name.empty() || name.front() != '/' || name.find('\0') != std::string::npos) std::abort();
    }
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view entry = text.substr(at, end - at);
        at = end + 1;
        const bool nul = entry.find('\0') != std::string_view::npos || entry.find("%00") != std::string_view::npos;
        if (nul && !tarvel::app::localFilesFromUriList(entry).empty()) std::abort();
    }
    return 0;
}
