// The file manager hands over its selection as paths or file:// URLs, and a share
// request resolves them below the mount point: any text must give either nothing or
// an absolute path without a NUL, never a crash.
#include "Tarveldrive/Model/Actions/ShareActions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<std::filesystem::path> path = tarvel::app::ShareActions::localPath(text);
    if (path) {
        const std::string& s = path->native();
        if (s.empty() || s.front() != '/' || s.find('\0') != std::string::npos) std::abort();
        (void)path->lexically_normal();
    }
    return 0;
}
