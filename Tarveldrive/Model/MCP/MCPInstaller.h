// Registers the MCP server program with the AI agents that start it themselves: the
// installer writes the server's path into each agent's MCP configuration file and
// can tell whether a file already holds this copy's entry. It never starts or stops
// the server.
//
// The agent's file holds its other servers and their secrets, so it is never
// rewritten in place: the new content goes to a private temporary file beside it, is
// synced, renamed over the old one and given the old one's mode. A failure at any
// point leaves the old file whole.
//
// Stateless functions; safe from any thread (the file is held only during one call
// and is not locked against the agent writing it at the same time).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvel::app {

namespace MCPInstaller {

enum class Target { claudeDesktop, cursor };

// The agent's name as the settings pane shows it ("Claude", "Cursor").
std::string displayName(Target target);

class InstallError : public std::runtime_error {
public:
    enum class Kind {
        badConfig,       // the file's content is not a JSON object
        notInstalled,    // the file's folder does not exist
        notRegularFile,  // a symbolic link or not a regular file
    };
    InstallError(Kind kind, std::filesystem::path file);
    Kind kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }

private:
    Kind kind_;
    std::filesystem::path file_;
};

// The target's configuration file under `home` (default: the user's home folder).
std::filesystem::path configURL(Target target, const std::filesystem::path& home);
std::filesystem::path configURL(Target target);

// "tarveldrive-mcp" beside the real path of the running program.
std::string serverPath();

// Adds or replaces the "tarveldrive" entry under "mcpServers", keeping every other
// member. Throws InstallError, std::system_error for other open, read, write, sync or
// rename failures.
void install(Target target, const std::filesystem::path& home);
void install(Target target);

// True when the file (a symbolic link is followed) holds the entry with exactly
// serverPath(). Never fails: any problem reads as not installed.
bool isInstalled(Target target, const std::filesystem::path& home);
bool isInstalled(Target target);

}  // namespace MCPInstaller

}  // namespace tarvel::app
