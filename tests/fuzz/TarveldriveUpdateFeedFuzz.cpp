// The update feed comes from the network: any document must be refused or give a
// release within the reader's bounds, never a crash. The seed corpus holds feeds
// signed with the fixed test key below.
#include "Tarveldrive/Model/Update/UpdateFeed.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvel::app;
    // The public key of 32 bytes of 0x07 (the seeds are signed with it).
    static const char* kKey = "6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=";
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto release = UpdateFeed::read(text, kKey)) {
        if (release->version.empty() || release->version.size() > UpdateFeed::kMaxVersionLength ||
            release->notes.size() > UpdateFeed::kMaxNotesLength || release->build < 0)
            std::abort();
    }
    return 0;
}
