// The MCP server's line handling: one input line as an agent writes it, through
// parsing, dispatch and the tools (over a temporary drive folder), to the reply. A
// reply is exactly one line of JSON, or nothing for a notification; nothing throws,
// and the tools touch nothing outside the drive (the trash checks what it is given).
#include "McpTempDrive.h"

#include <nlohmann/json.hpp>

using namespace tarvel;
using tarvel::fuzz::McpTempDrive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static McpTempDrive temp;
    McpTempDrive* drive = &temp;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto reply = drive->server.handle(line)) {
        FUZZ_CHECK(reply->find('\n') == std::string::npos);
        FUZZ_CHECK(nlohmann::json::accept(*reply));
    }
    return 0;
}
