// The MCP server: one value, built once at start and only read afterwards, that
// answers newline-delimited JSON-RPC 2.0 with thirteen file tools acting on the
// drive folder (`root`) through ordinary file operations.
//
// Its operations live in the file named for what they do: Framing.cpp (handle,
// encode, dispatch), Catalogue.cpp (tools), PathResolution.cpp (requireMounted,
// resolve, resolveEntry, relPathOf), KeptFolders.cpp (keep, unkeep, rel, kept,
// keptFolder), ReadingTools.cpp (call and the reading tools) and WritingTools.cpp.
//
// Not thread-safe by design: the program serves one request at a time on its
// main thread, and nothing is cached between calls, so every call sees the disk
// as it is now.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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
    RPCError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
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
    // Makes a symbolic link holding `target` at `at`; throws the platform's
    // error. Tests put in the refusals a drive can give (an SFTP folder's ENOTSUP).
    std::function<void(const fs::path& target, const fs::path& at)> makeLink = [](const fs::path& target,
                                                                                  const fs::path& at) {
        fs::create_symlink(target, at);
    };
    // Deletes an item of the drive and everything in it (the drive keeps it in
    // the cloud's trash); throws the platform's error.
    std::function<void(const fs::path&)> removeTree = [](const fs::path& location) { fs::remove_all(location); };

    // ---- Framing and dispatch ----
    // One input line → the reply line, or nothing for a notification. Never throws.
    std::optional<std::string> handle(std::string_view line) const;
    // One JSON value → one line of JSON text (invalid UTF-8 replaced; "" if unwritable).
    static std::string encode(const Json& value);
    // A JSON-RPC error reply object.
    static Json errorReply(const Json& id, int code, const std::string& message);
    // Answers a protocol method; throws RPCError.
    Json dispatch(const std::string& method, const Json& params) const;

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
    // A tool path → its location inside the drive (or a kept folder), links
    // followed. Throws ToolError "Path is outside Tarveldrive: <path>".
    fs::path resolve(const std::string& toolPath) const;
    // A tool path → the directory entry itself; a link at the end stays the link.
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

    // ---- Folders kept on this machine ----
    // Keeps the folder at a root-relative path on this machine only. `confirm`,
    // when given, is asked with the number of items before anything moves.
    std::string keep(const std::string& path, const std::function<bool(std::uint64_t)>& confirm) const;
    // Gives a kept folder back to the cloud.
    std::string unkeep(const std::string& path) const;
    // A path on this machine (the command line's operand) → root-relative path.
    std::string rel(const std::string& operand) const;
    // The local copy a link marks as kept, or nothing.
    std::optional<fs::path> kept(const fs::path& location) const;
    // The local copy that holds an already resolved path, or nothing.
    std::optional<fs::path> keptFolder(const fs::path& resolvedPath) const;

    // ---- Tools ----
    // Runs one tool; answers its content blocks. Throws ToolError, RPCError or
    // the platform's errors.
    Json call(const std::string& name, const Json& arguments) const;
    // Deletes the item at a location; answers the note that says where it went.
    std::string remove(const fs::path& location) const;

private:
    Json list(const Json& args) const;
    Json read(const Json& args) const;
    Json search(const Json& args) const;
    Json info(const Json& args) const;
    Json save(const Json& args) const;
    Json mkdir(const Json& args) const;
    Json move(const Json& args) const;
    Json del(const Json& args) const;
    Json link(const Json& args) const;
    Json chmod(const Json& args) const;
    Json touch(const Json& args) const;
    fs::path resolvedLocalRoot() const;
};

}  // namespace tarvel::mcp
