// The mount table names paths anyone can create: any bytes must parse or be skipped
// without trouble, and what parses must be found again at its own mount point.
#include "Tarveldrive/Desktop/Mount/MountTable.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = tarvel::app::parseMountTable(text);
    for (const auto& e : table) {
        (void)tarvel::app::mountFlagsOf(e.options);
        if (!e.mountPoint.empty() && e.mountPoint.back() != '/' && e.mountPoint.find('\0') == std::string::npos &&
            !tarvel::app::entryAt(table, e.mountPoint))
            std::abort();
    }
    return 0;
}
