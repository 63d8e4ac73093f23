// The MCP server: one value, built once at start and only read afterwards, that
// answers newline-delimited JSON-RPC 2.0 with thirteen file tools acting on the
// drive folder (`root`) through ordinary file operations.
//
// Its operations live in the file named for what they do: Framing.cpp (handle,
// encode, dispatch), Catalogue.cpp (tools), PathResolution.cpp (requireMounted,
// resolve, resolveEntry, relPathOf), KeptFolders.cpp (keep, unkeep, rel, kept,
// keptFolder), ReadingTools.cpp (call and the reading tools) and WritingTools.cpp.
//
// Every path is resolved by descriptor (Location.h), and the tools act on what
// was resolved, never on the path's text again.
//
// Read-only after start: const operations may run on several threads at once
// (the request loop answers pings while one tool runs). Nothing is cached
// between calls, so every call sees the disk as it is now.
#pragma once

#include "tarveldrive_mcp/Location.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvel::mcp {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A refusal or failure the agent should read: becomes a tool result with
// "isError" true, never a JSON-RPC error.
class ToolError : public std::exception {
public:
    explicit ToolError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    // The whole text, even when a path in it holds a NUL.
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// Becomes a JSON-RPC error object with this code and message.
class RPCError : public std::runtime_error {
public:
    RPCError(int code, const std::string& message) : std::runtime_error(message), code(code), message_(message) {}
    int code;
    // The whole text, even when it holds a NUL.
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// One request as read from a line.
struct Request {
    bool hasId = false;
    std::string idText;  // the id exactly as sent; "null" when absent
    Json id;             // the id as parsed
    std::string method;
    Json params;         // an object
};

// The local copy that a kept folder's link leads to.
struct KeptCopy {
    // Where it lies: the local root resolved, a UUID, the folder's name.
    fs::path path;
    // Whether it is there (it may have been deleted by hand), then its handle
    // and what it is.
    bool exists = false;
    Descriptor folder;
    struct stat st {};
};

// Path containment as plain text: `path` equals `folder` (one trailing "/" of
// the folder dropped) or begins with it followed by "/". Nothing is resolved.
bool isContained(std::string_view path, std::string_view folder);

// The text a person reads for a failed platform call; `show`, when given,
// writes each path the error names.
std::string describe(const std::exception& error, const std::function<std::string(const fs::path&)>& show = {});

class MCPServer {
public:
    // The drive folder: the root of every tool path.
    fs::path root;
    // Whether tools must first prove that `root` is the mounted drive.
    bool requireVolume = false;
    // This machine's folder for kept folders: home + "/.tarveldrive/local".
    fs::path localRoot;
    // Moves an item to the platform's trash; throws on failure.
    std::function<void(const fs::path&)> trash;
    // Makes a symbolic link holding `target` named `name` in the folder `folder`;
    // throws the platform's error. Tests put in the refusals a drive can give
    // (an SFTP folder's ENOTSUP).
    std::function<void(const std::string& target, int folder, const std::string& name)> makeLink = defaultMakeLink;
    // Deletes the item `name` in the folder `folder` of the drive and everything
    // in it (the drive keeps it in the cloud's trash); throws the platform's error.
    std::function<void(int folder, const std::string& name)> removeTree = defaultRemoveTree;
    static void defaultMakeLink(const std::string& target, int folder, const std::string& name);
    static void defaultRemoveTree(int folder, const std::string& name);

    // ---- Framing and dispatch ----
    // One input line → the reply line, or nothing for a notification. Never throws.
    std::optional<std::string> handle(std::string_view line) const;
    // The first half of `handle`: a request, or the reply line for a line
    // that holds none (empty when nothing is to be sent). Never throws.
    std::variant<Request, std::string> parseRequest(std::string_view line) const;
    // The second half: runs the request and answers its reply line; nothing
    // for a notification or a request cancelled through `cancel`. Never throws.
    std::optional<std::string> answer(const Request& request, const std::atomic<bool>* cancel) const;
    // A reply line with the id's text as sent and one "result" or "error" field.
    static std::string replyLine(const std::string& idText, const char* field, const Json& value);
    // One JSON value → one line of JSON text (invalid UTF-8 replaced; "" if unwritable).
    static std::string encode(const Json& value);
    // A JSON-RPC error reply object.
    static Json errorReply(const Json& id, int code, const std::string& message);
    // Answers a protocol method; throws RPCError.
    Json dispatch(const std::string& method, const Json& params, const std::atomic<bool>* cancel = nullptr) const;

    // ---- Tool catalogue ----
    static const Json& tools();

    // ---- Path resolution ----
    // Succeeds at once for an explicit root; otherwise proves that the root is
    // the mounted drive. Throws ToolError.
    void requireMounted() const;
    // Whether the root really is the mounted drive, whatever the start-up said.
    bool rootIsMountedDrive() const;
    // `root` made standard with every link in it resolved.
    fs::path resolvedRoot() const;
    // A tool path → where it leads inside the drive (or a kept folder), held
    // by descriptor, links followed where they stay inside. Throws ToolError
    // "Path is outside Tarveldrive: <path>", or the platform's error when a
    // folder on the way can't be opened.
    Location locate(const std::string& toolPath) const;
    // A tool path → the directory entry itself; a link at the end stays the link.
    Location locateEntry(const std::string& toolPath) const;
    // The same as paths, for messages and tests.
    fs::path resolve(const std::string& toolPath) const;
    fs::path resolveEntry(const std::string& toolPath) const;
    // A location as an agent may read it: relative to the drive root ("/" for
    // the root itself), "~/…" on this computer's home, else its name alone, so
    // no reply shows where the machine keeps things.
    std::string shownPath(const fs::path& location) const;
    // The text an agent reads for a failed platform call, its paths shown as above.
    std::string describeForAgent(const std::exception& error) const;
    // A location → its path relative to the root, or `fallback` trimmed of "/"
    // when it lies outside (inside a kept folder).
    std::string relPathOf(const fs::path& location, const std::string& fallback) const;
    std::string relPathOf(const Location& location, const std::string& fallback) const;

    // ---- Folders kept on this machine ----
    // Keeps the folder at a root-relative path on this machine only. `confirm`,
    // when given, is asked with the number of items before anything moves.
    // Throws Cancelled once `cancel` is set, having undone what it began.
    std::string keep(const std::string& path, const std::function<bool(std::uint64_t)>& confirm,
                     const std::atomic<bool>* cancel = nullptr) const;
    // Gives a kept folder back to the cloud.
    std::string unkeep(const std::string& path, const std::atomic<bool>* cancel = nullptr) const;
    // A path on this machine (the command line's operand) → root-relative path.
    std::string rel(const std::string& operand) const;
    // The local copy a link marks as kept, or nothing.
    std::optional<fs::path> kept(const fs::path& location) const;
    // The local copy that holds an already resolved path, or nothing.
    std::optional<fs::path> keptFolder(const fs::path& resolvedPath) const;
    // The local copy of the kept folder whose link is `name` in `folder`, or
    // nothing when that is no kept folder's link.
    std::optional<KeptCopy> keptAt(int folder, const std::string& name) const;
    // The parts below the local root (a UUID, a name, then anything) of an
    // absolute standard path inside a kept folder's local copy, or nothing.
    std::optional<std::vector<std::string>> keptCopyParts(const std::string& target) const;
    // Sends a kept folder's local copy (its UUID folder) to this computer's
    // trash; answers whether it went.
    bool trashLocalCopy(const KeptCopy& copy) const;

    // ---- Tools ----
    // Runs one tool; answers its content blocks. Throws ToolError, RPCError,
    // Cancelled (once `cancel` is set, for the tools that walk trees) or the
    // platform's errors.
    Json call(const std::string& name, const Json& arguments, const std::atomic<bool>* cancel = nullptr) const;
    // Deletes the item `name` in `folder`; answers the note that says where it went.
    std::string remove(int folder, const std::string& name, bool inKeptCopy) const;

private:
    Json list(const Json& args) const;
    Json read(const Json& args) const;
    Json search(const Json& args, const std::atomic<bool>* cancel) const;
    Json info(const Json& args) const;
    Json save(const Json& args) const;
    Json mkdir(const Json& args) const;
    Json move(const Json& args, const std::atomic<bool>* cancel) const;
    Json del(const Json& args) const;
    Json link(const Json& args) const;
    Json chmod(const Json& args) const;
    Json touch(const Json& args) const;
    fs::path resolvedLocalRoot() const;
    // The listing entry of the item `name` in `folder`, described by `st`.
    Json entryOf(int folder, const std::string& name, const struct stat& st) const;
};

}  // namespace tarvel::mcp
