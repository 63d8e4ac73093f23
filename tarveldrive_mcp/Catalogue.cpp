// The tool catalogue that "tools/list" answers. Names, descriptions and schemas
// are what agents read to choose a tool: they are written here word for word.
#include "tarveldrive_mcp/MCPServer.h"

namespace tarvel::mcp {

namespace {

// Wraps a tool's arguments as a JSON Schema object. `properties` must arrive as a JSON object,
// which a braced list of pairs becomes when each pair starts with a string. `required` must arrive
// as an array even when nothing is required, because an empty Json would be written as null.
Json schema(Json properties, Json required) {
    return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// What a client may assume of a tool: whether it only reads, may destroy or
// replace what exists, does nothing more when called again with the same
// arguments, and reaches anything beyond the drive (none does).
struct Hints {
    // Hints is filled by position with three bools, so reordering these fields would still compile
    // and silently give tools the wrong hints.
    bool readOnly;
    // Set for save and move as well as delete, since their `overwrite` argument can replace an
    // existing item even though it defaults to false.
    bool destructive;
    // False for touch, whose default time is the moment of the call, and for move, whose first
    // call takes `from` away.
    bool idempotent;
};

Json tool(const char* name, const char* title, Hints hints, const char* description, Json inputSchema) {
    // openWorldHint is a constant here, so a tool that reached beyond the drive would first need a
    // field of its own in Hints.
    Json annotations{{"title", title},
                     {"readOnlyHint", hints.readOnly},
                     {"destructiveHint", hints.destructive},
                     {"idempotentHint", hints.idempotent},
                     {"openWorldHint", false}};
    // The title goes out twice, here and in the annotations, from the one argument, so the two
    // can't drift apart.
    return Json{{"name", name},
                {"title", title},
                {"description", description},
                {"inputSchema", std::move(inputSchema)},
                {"annotations", std::move(annotations)}};
}

// In field order: reads only, destroys nothing, and repeating the call does nothing more. Shared
// by list, read, search and info.
constexpr Hints kReads{true, false, true};

// Limits and defaults named in the descriptions, such as read's 4 MiB cap, are only text here:
// changing the words changes no behaviour, so they must be kept in step with the code that applies
// them. Descriptions split over several lines are joined with nothing between the pieces, so each
// piece but the last must end in a space.
Json buildTools() {
    // Copied into the schema of each tool that takes a drive path, including move's `from` and
    // `to`, so an edit here reaches them all. The raw string ends at the first parenthesis
    // followed directly by a quote, which is why the text's own closing parenthesis comes before
    // the one that ends the literal.
    const Json path{{"type", "string"}, {"description", R"(Path relative to the Tarveldrive root ("" or "/" = root))"}};
    // For properties that need only a type and a description; those with a `minimum` are written
    // out in full below.
    auto described = [](const char* type, const char* description) {
        return Json{{"type", type}, {"description", description}};
    };
    using A = Json::array_t;
    // `A{}` gives list an empty array of required names. save requires only `path`, because its
    // content may come as either `text` or `base64`. `mode` is a string because a JSON number is
    // decimal: 755 taken as a number would be octal 1363, not the permissions meant.
    return Json::array({
        tool("list", "List folder", kReads, "List a folder in Tarveldrive.",
             schema({{"path", path},
                     {"offset",
                      {{"type", "integer"},
                       {"minimum", 0},
                       {"description", "Entries to skip, to list a large folder in parts (default 0)"}}}},
                    A{})),
        tool("read", "Read file", kReads,
             "Read a file. Text comes back as text, binary as base64 with its MIME type. Use offset/length for byte "
             "ranges.",
             schema({{"path", path},
                     {"offset", {{"type", "integer"}, {"minimum", 0}, {"description", "First byte to read (default 0)"}}},
                     {"length",
                      {{"type", "integer"}, {"minimum", 1}, {"description", "Max bytes (default and cap 4 MiB)"}}}},
                    A{"path"})),
        tool("search", "Search names", kReads, "Find files and folders whose name contains a substring (case-insensitive, recursive).",
             schema({{"query", described("string", "Text to find in names (case-insensitive)")},
                     {"path", path},
                     {"limit", {{"type", "integer"}, {"minimum", 1}, {"description", "Default 50"}}}},
                    A{"query"})),
        tool("save", "Save file", Hints{false, true, true},
             "Write a file into Tarveldrive (uploaded and encrypted by Tarveldrive). Provide text or base64.",
             schema({{"path", path},
                     {"text", described("string", "The file's content as text")},
                     {"base64", described("string", "The file's content as base64, for binary files (used when text is absent)")},
                     {"overwrite", described("boolean", "Replace an existing file (default false)")}},
                    A{"path"})),
        tool("info", "Item details", kReads,
             "Details of one item without following a symlink at the end of the path: kind (file, folder, link), "
             "size, permissions, modified time, and where a link points.",
             schema({{"path", path}}, A{"path"})),
        tool("mkdir", "Create folder", Hints{false, false, true}, "Create a folder (and any missing parent folders).",
             schema({{"path", path}, {"mode", described("string", R"(Octal permissions, e.g. "700" (default 755))")}},
                    A{"path"})),
        tool("move", "Move or rename", Hints{false, true, false}, "Move or rename a file, folder or link (a link moves as a link).",
             schema({{"from", path},
                     {"to", path},
                     {"overwrite", described("boolean", "Replace an existing item at `to` (default false)")}},
                    A{"from", "to"})),
        tool("delete", "Delete", Hints{false, true, true},
             "Delete a file, link or folder (with everything in it). A link is removed, never what it points to. It "
             "goes to the cloud's Tarvel Drive trash, kept 30 days (in a folder kept on this computer, to this computer's "
             "Trash).",
             schema({{"path", path}}, A{"path"})),
        tool("link", "Create link", Hints{false, false, true}, "Create a symlink at `path` pointing to `target` (relative to the link's folder, or absolute).",
             schema({{"path", path},
                     {"target",
                      described("string", "Where the link points: a path relative to the link's folder, or absolute")}},
                    A{"path", "target"})),
        tool("chmod", "Set permissions", Hints{false, false, true}, "Set a file's or folder's permissions.",
             schema({{"path", path}, {"mode", described("string", R"(Octal permissions, e.g. "755" or "600")")}},
                    A{"path", "mode"})),
        tool("touch", "Set time", Hints{false, false, false}, "Set a file's modification time (now, or an ISO 8601 time).",
             schema({{"path", path}, {"time", described("string", "ISO 8601, e.g. 2026-01-31T12:00:00Z (default now)")}},
                    A{"path"})),
        tool("keep_local", "Keep folder on this computer", Hints{false, true, true},
             "Keep a folder on this computer only, never uploaded (node_modules, .venv, build output): what's in it moves "
             "to this computer's disk and the folder becomes a link to it, so installs run at local speed. A path that "
             "doesn't exist yet becomes an empty kept folder. Other computers see it empty and fill their own. Not for a "
             "cloud's own folder, an SFTP server or a link.",
             schema({{"path", path}}, A{"path"})),
        tool("unkeep_local", "Give kept folder back to the cloud", Hints{false, true, true},
             "Undo keep_local: what's in the folder on this computer is copied back into the cloud (uploaded), then this "
             "computer's copy goes to the Trash.",
             schema({{"path", path}}, A{"path"})),
    });
}

}  // namespace

// Hands out a reference to the one shared catalogue, so callers get no copy and can't alter it.
const Json& MCPServer::tools() {
    // Built on the first call and kept until the process ends. Initialising a local static is
    // thread-safe, so simultaneous first calls still build it once.
    static const Json catalogue = buildTools();
    return catalogue;
}

}  // namespace tarvel::mcp
