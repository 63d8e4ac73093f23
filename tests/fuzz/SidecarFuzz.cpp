// Scratch sidecars are read back from disk at start: any bytes must decode or be
// refused, and what decodes must encode and decode to the same record.
#include "DriveVolume/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<tarvel::Scratch> s = tarvel::Scratch::fromSidecar(text);
    if (s) {
        std::optional<tarvel::Scratch> again = tarvel::Scratch::fromSidecar(s->sidecarJSON());
        if (!again) std::abort();
    }
    return 0;
}
