// A chunk's part map is read back from the cache folder after a restart or a crash:
// whatever the file holds, parsing never names bytes outside the chunk, never keeps
// more parts than the limit, and what it accepts writes back to the same text.
#include "ChunkedReads/ChunkParts.h"
#include "ChunkedReads/ChunkMath.h"
#include "FuzzInput.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<ChunkParts> parts = ChunkParts::parse(text);
    if (!parts) return 0;
    FUZZ_CHECK(parts->chunkLength() > 0 && parts->chunkLength() <= ChunkMath::chunkSize);
    FUZZ_CHECK(parts->parts().size() <= ChunkParts::maxParts);
    for (const ChunkPart& p : parts->parts()) {
        FUZZ_CHECK(p.offset >= 0 && p.length > 0 && p.end() <= parts->chunkLength());
        FUZZ_CHECK(p.digest.size() == 64 && !p.verified);
    }
    FUZZ_CHECK(parts->serialize() == text);
    return 0;
}
