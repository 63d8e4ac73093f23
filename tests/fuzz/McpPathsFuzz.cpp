// MCP path resolution: a tool path as an agent sends it either resolves to a place
// inside the drive folder (or a folder kept on this machine) or is refused with a
// ToolError; links that lead out, "..", NULs and odd spellings never get past it.
#include "McpTempDrive.h"

using namespace tarvel;
using tarvel::fuzz::McpTempDrive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static McpTempDrive temp;
    McpTempDrive* drive = &temp;
    const std::string path(reinterpret_cast<const char*>(data), size);
    // A folder on the way that can't be opened (a file, a loop of links) is
    // the platform's error; anything else that comes back lies inside.
    try {
        FUZZ_CHECK(drive->inside(drive->server.resolve(path)));
    } catch (const mcp::ToolError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    try {
        FUZZ_CHECK(drive->inside(drive->server.resolveEntry(path)));
    } catch (const mcp::ToolError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    try {
        // The command line's operand: its caller reports any exception as the error
        // (an empty operand gives the platform's "cannot make absolute path").
        drive->server.rel(path);
    } catch (const mcp::ToolError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    return 0;
}
