// The tool catalogue that "tools/list" answers. Names, descriptions and schemas
// are what agents read to choose a tool: they are written here word for word.
#include "tarveldrive_mcp/MCPServer.h"

namespace tarvel::mcp {

namespace {

Json schema(Json properties, Json required) {
    return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

Json tool(const char* name, const char* description, Json inputSchema) {
    return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(inputSchema)}};
}

Json buildTools() {
    const Json path{{"type", "string"}, {"description", R"(Path relative to the Tarveldrive root ("" or "/" = root))"}};
    const Json text{{"type", "string"}};
    auto described = [](const char* type, const char* description) {
        return Json{{"type", type}, {"description", description}};
    };
    using A = Json::array_t;
    return Json::array({
        tool("list", "List a folder in Tarveldrive.", schema({{"path", path}}, A{})),
        tool("read",
             "Read a file. Text comes back as text, binary as base64 with its MIME type. Use offset/length for byte "
             "ranges.",
             schema({{"path", path},
                     {"offset", {{"type", "integer"}, {"minimum", 0}}},
                     {"length",
                      {{"type", "integer"}, {"minimum", 1}, {"description", "Max bytes (default and cap 4 MiB)"}}}},
                    A{"path"})),
        tool("search", "Find files and folders whose name contains a substring (case-insensitive, recursive).",
             schema({{"query", text},
                     {"path", path},
                     {"limit", {{"type", "integer"}, {"minimum", 1}, {"description", "Default 50"}}}},
                    A{"query"})),
        tool("save",
             "Write a file into Tarveldrive (uploaded and encrypted by Tarveldrive). Provide text or base64.",
             schema({{"path", path},
                     {"text", text},
                     {"base64", text},
                     {"overwrite", described("boolean", "Replace an existing file (default false)")}},
                    A{"path"})),
        tool("info",
             "Details of one item without following a symlink at the end of the path: kind (file, folder, link), "
             "size, permissions, modified time, and where a link points.",
             schema({{"path", path}}, A{"path"})),
        tool("mkdir", "Create a folder (and any missing parent folders).",
             schema({{"path", path}, {"mode", described("string", R"(Octal permissions, e.g. "700" (default 755))")}},
                    A{"path"})),
        tool("move", "Move or rename a file, folder or link (a link moves as a link).",
             schema({{"from", path},
                     {"to", path},
                     {"overwrite", described("boolean", "Replace an existing item at `to` (default false)")}},
                    A{"from", "to"})),
        tool("delete",
             "Delete a file, link or folder (with everything in it). A link is removed, never what it points to. It "
             "goes to the cloud's Tarvel Drive trash, kept 30 days (in a folder kept on this computer, to this computer's "
             "Trash).",
             schema({{"path", path}}, A{"path"})),
        tool("link", "Create a symlink at `path` pointing to `target` (relative to the link's folder, or absolute).",
             schema({{"path", path}, {"target", text}}, A{"path", "target"})),
        tool("chmod", "Set a file's or folder's permissions.",
             schema({{"path", path}, {"mode", described("string", R"(Octal permissions, e.g. "755" or "600")")}},
                    A{"path", "mode"})),
        tool("touch", "Set a file's modification time (now, or an ISO 8601 time).",
             schema({{"path", path}, {"time", described("string", "ISO 8601, e.g. 2026-01-31T12:00:00Z (default now)")}},
                    A{"path"})),
        tool("keep_local",
             "Keep a folder on this computer only, never uploaded (node_modules, .venv, build output): what's in it moves "
             "to this computer's disk and the folder becomes a link to it, so installs run at local speed. A path that "
             "doesn't exist yet becomes an empty kept folder. Other computers see it empty and fill their own. Not for a "
             "cloud's own folder, an SFTP server or a link.",
             schema({{"path", path}}, A{"path"})),
        tool("unkeep_local",
             "Undo keep_local: what's in the folder on this computer is copied back into the cloud (uploaded), then this "
             "computer's copy goes to the Trash.",
             schema({{"path", path}}, A{"path"})),
    });
}

}  // namespace

const Json& MCPServer::tools() {
    static const Json catalogue = buildTools();
    return catalogue;
}

}  // namespace tarvel::mcp
