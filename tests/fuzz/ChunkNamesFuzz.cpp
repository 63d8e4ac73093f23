// Chunk-cache file names come from cloud ids and versions: whatever they hold, a
// chunk's file stays two levels inside the cache folder, each name within the 255-byte
// limit and never "." or "..", and two different keys never share a file. Short
// components encode reversibly.
#include "ChunkedReads/ChunkCache.h"
#include "FuzzInput.h"
#include "Platform/Url.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

namespace {

namespace fs = std::filesystem;

ChunkCache& cache() {
    static ChunkCache* instance = [] {
        std::string dir = (fs::temp_directory_path() / "td-fuzz-chunks-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        ChunkCache::Options o;
        o.dir = dir;
        o.diskReserve = 0;
        static fs::path made = dir;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        return new ChunkCache(o);
    }();
    return *instance;
}

void checkName(const fs::path& name) {
    const std::string s = name.string();
    FUZZ_CHECK(!s.empty() && s.size() <= 255);
    FUZZ_CHECK(s != "." && s != ".." && s != ".incoming");
    FUZZ_CHECK(s.find('/') == std::string::npos && s.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    ChunkKey a{std::string(in.takeLine()), std::string(in.takeLine()), in.take<int64_t>() & 0x7fffffff};
    ChunkKey b{std::string(in.takeLine()), std::string(in.takeLine()), in.take<int64_t>() & 0x7fffffff};

    ChunkCache& c = cache();
    for (const ChunkKey& key : {a, b}) {
        const fs::path file = c.fileURL(key);
        const fs::path inside = file.lexically_relative(c.dir());
        FUZZ_CHECK(std::distance(inside.begin(), inside.end()) == 2);
        for (const fs::path& part : inside) checkName(part);

        const std::string encoded = ChunkCache::encodeComponent(key.driveId);
        if (encoded.size() <= 200 && !key.driveId.empty()) {
            auto decoded = percentDecode(encoded);
            FUZZ_CHECK(decoded && *decoded == key.driveId);
        }
    }
    if (!(a == b)) FUZZ_CHECK(c.fileURL(a) != c.fileURL(b));
    return 0;
}
