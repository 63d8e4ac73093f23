// JSON from outside the process: any bytes parse or are refused, and whatever parses
// nests within the limit, so printing and copying it again cannot run out of stack.
#include "Platform/JsonInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json value = tarvel::JsonInput::parseOrDiscarded(text);
    if (value.is_discarded()) return 0;
    const std::string printed = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const nlohmann::json copy = value;
    if (tarvel::JsonInput::parseOrDiscarded(printed).is_discarded() || copy != value) std::abort();
    return 0;
}
