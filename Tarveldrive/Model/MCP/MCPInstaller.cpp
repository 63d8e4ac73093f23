#include "Tarveldrive/Model/MCP/MCPInstaller.h"

#include "TarvelCore/Platform/FileOps.h"
#include "TarvelCore/Platform/JsonInput.h"
#include "TarvelCore/Platform/Locations.h"
#include "Platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace tarvel::app::MCPInstaller {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string messageFor(InstallError::Kind kind, const fs::path& file) {
    switch (kind) {
        case InstallError::Kind::badConfig:
            return file.string() + " isn't valid JSON; fix or remove it and try again.";
        case InstallError::Kind::notInstalled:
            return file.parent_path().string() + " doesn't exist; open Claude or Cursor once, then try again.";
        case InstallError::Kind::notRegularFile:
            return file.string() + " is a symlink or not a regular file; add tarveldrive-mcp to it by hand.";
    }
    return file.string();
}

[[noreturn]] void throwErrno(int code, const char* what) {
    throw std::system_error(code > 0 ? code : EIO, std::generic_category(), what);
}


std::string readAll(int fd) {
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read");
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

// Writes `bytes` to a private temporary file beside `file`, syncs it and renames it
// over `file`, then gives it the old file's mode and syncs the folder so the rename
// itself survives a crash. Until the mode is set the file is only more private.
void replaceDurably(const fs::path& file, std::string_view bytes, mode_t mode) {
    if (!FileOps::atomicWrite(file, bytes, true)) throwErrno(errno, "write");
    if (mode != 0600 && ::chmod(file.c_str(), mode) != 0) throwErrno(errno, "chmod");
    UniqueFd folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

// The parsed top-level object, or none when the text is not one.
std::optional<json> parseObject(std::string_view text) {
    json value = JsonInput::parseOrDiscarded(text);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

InstallError::InstallError(Kind kind, fs::path file)
    : std::runtime_error(messageFor(kind, file)), kind_(kind), file_(std::move(file)) {}

std::string displayName(Target target) {
    return target == Target::claudeDesktop ? "Claude" : "Cursor";
}

fs::path configURL(Target target, const fs::path& home) {
    switch (target) {
        case Target::claudeDesktop: return home / ".config/Claude/claude_desktop_config.json";
        case Target::cursor: return home / ".cursor/mcp.json";
    }
    return home;
}

fs::path configURL(Target target) { return configURL(target, Locations::home()); }

std::string serverPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::path("/usr/bin/tarveldrive");
    return (self.parent_path() / "tarveldrive-mcp").string();
}

void install(Target target, const fs::path& home) {
    const fs::path file = configURL(target, home);
    // Opened read-write so a folder fails here (EISDIR) as it would for a writer, and
    // without blocking so a FIFO opens and is then refused as not a regular file.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    std::string content;
    mode_t mode = 0600;
    if (fd.get() < 0) {
        int code = errno;
        if (code == ELOOP) throw InstallError(InstallError::Kind::notRegularFile, file);
        if (code != ENOENT) throwErrno(code, "open");
        struct stat folder {};
        if (::stat(file.parent_path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
            throw InstallError(InstallError::Kind::notInstalled, file);
    } else {
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            throw InstallError(InstallError::Kind::notRegularFile, file);
        mode = status.st_mode & 07777;
        content = readAll(fd.get());
    }

    json root = json::object();
    if (!content.empty()) {
        auto parsed = parseObject(content);
        if (!parsed) throw InstallError(InstallError::Kind::badConfig, file);
        root = std::move(*parsed);
    }
    json servers = json::object();
    if (auto it = root.find("mcpServers"); it != root.end() && it->is_object()) servers = std::move(*it);
    servers["tarveldrive"] = json{{"command", serverPath()}};
    root["mcpServers"] = std::move(servers);
    // nlohmann keeps object keys sorted and never escapes "/".
    replaceDurably(file, root.dump(2) + "\n", mode);
}

void install(Target target) { install(target, Locations::home()); }

bool isInstalled(Target target, const fs::path& home) {
    UniqueFd fd(::open(configURL(target, home).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::string content;
    try {
        content = readAll(fd.get());
    } catch (const std::exception&) {
        return false;
    }
    auto root = parseObject(content);
    if (!root) return false;
    auto servers = root->find("mcpServers");
    if (servers == root->end() || !servers->is_object()) return false;
    auto entry = servers->find("tarveldrive");
    if (entry == servers->end() || !entry->is_object()) return false;
    auto command = entry->find("command");
    if (command == entry->end() || !command->is_string()) return false;
    return command->get<std::string>() == serverPath();
}

bool isInstalled(Target target) { return isInstalled(target, Locations::home()); }

}  // namespace tarvel::app::MCPInstaller
