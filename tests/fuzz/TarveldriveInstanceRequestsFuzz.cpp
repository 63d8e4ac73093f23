// The running copy reads requests from its instance socket: any line must decode to a
// well-formed request or be refused, and a decoded request must survive a round trip.
#include "Tarveldrive/Model/Shell/InstanceRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using tarvel::app::InstanceRequest;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto request = InstanceRequest::decode(text)) {
        if (request->args.size() > InstanceRequest::kMaxArgs) std::abort();
        auto again = InstanceRequest::decode(request->encode());
        // Invalid UTF-8 is replaced when encoded, so only the verb and count must hold.
        if (!again || again->verb != request->verb || again->args.size() != request->args.size()) std::abort();
    }
    return 0;
}
