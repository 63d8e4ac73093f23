// The "reads-waiting" status file is read by another process: any bytes must decode
// or be refused without trouble.
#include "DriveVolume/ReadWaits.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto shown = tarvel::ReadWaits::decode(text)) (void)tarvel::ReadWaits::encode(*shown);
    return 0;
}
