// Turns agents' paths into locations that provably lie inside the drive, and
// proves that the default root is the mounted drive.
#include "tarveldrive_mcp/PathResolution.h"

#include "tarveldrive_mcp/MountInfo.h"
#include "tarveldrive_mcp/Utf8Text.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace tarvel::mcp {

namespace {

constexpr const char* kNotMounted =
    "Tarvel Drive isn't mounted, so nothing was read or saved. Open Tarvel Drive and turn the drive on (settings › "
    "general), then try again.";

}  // namespace

bool isContained(std::string_view path, std::string_view folder) {
    // An empty folder is a location that couldn't be resolved: it holds nothing.
    if (folder.empty()) return false;
    if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    if (path == folder) return true;
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

fs::path standardPath(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

bool existsFollowing(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<fs::path> realPath(const fs::path& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return fs::path(buffer);
}

fs::path resolveExisting(const fs::path& standard) {
    fs::path current = standard;
    std::vector<fs::path> missing;
    while (!existsFollowing(current) && current != current.root_path() && current.has_relative_path()) {
        missing.push_back(current.filename());
        current = current.parent_path();
    }
    // Nothing is trusted that wasn't resolved: the unresolved text could still
    // pass a containment test while a link in it leads elsewhere.
    auto resolved = realPath(current);
    if (!resolved) return {};
    fs::path real = *resolved;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) real /= *it;
    return real;
}

std::string relativeInside(const std::string& path, const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && base.back() == '/') base.pop_back();
    if (path == base) return "";
    return path.substr(base.size() + 1);
}

ToolError outsideError(const std::string& toolPath) { return ToolError("Path is outside Tarveldrive: " + toolPath); }

std::string nameOnDisk(const fs::path& folder, const std::string& shown, const std::string& toolPath) {
    if (shown.find(kReplacementCharacter) == std::string::npos) return shown;
    std::vector<std::string> matches;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (toValidUtf8(name) == shown) matches.push_back(std::move(name));
    }
    if (matches.empty()) return shown;
    if (matches.size() > 1) {
        throw ToolError(toolPath + " names more than one item: their names differ only in bytes that aren't UTF-8. "
                                   "Rename them in the file manager to tell them apart.");
    }
    return matches.front();
}

namespace {

// A standard absolute path with each shown name replaced by the one on disk.
fs::path withNamesOnDisk(const fs::path& standard, const std::string& toolPath) {
    if (standard.string().find(kReplacementCharacter) == std::string::npos) return standard;
    fs::path current = standard.root_path();
    for (const fs::path& part : standard.relative_path()) current /= nameOnDisk(current, part.string(), toolPath);
    return current;
}

}  // namespace

bool MCPServer::rootIsMountedDrive() const {
    // A drive whose file-system process died answers nothing at all; so does a
    // missing root: both are "not mounted".
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return false;
    auto real = realPath(root);
    if (!real) return false;
    return mountTypeOf(real->string(), readMountInfo()) == kDriveMountType;
}

void MCPServer::requireMounted() const {
    if (!requireVolume) return;
    if (!rootIsMountedDrive()) throw ToolError(kNotMounted);
}

fs::path MCPServer::resolvedRoot() const {
    fs::path lexical = standardPath(root);
    return realPath(lexical).value_or(lexical);
}

fs::path MCPServer::resolve(const std::string& toolPath) const {
    // A NUL would cut the path short in every system call after the checks
    // below had passed on the whole text ("..\0x" would become "..").
    if (toolPath.find('\0') != std::string::npos) throw outsideError(toolPath);
    const fs::path rootPath = resolvedRoot();
    const std::size_t start = toolPath.find_first_not_of('/');
    const std::string rest = start == std::string::npos ? "" : toolPath.substr(start);
    const fs::path lexical = withNamesOnDisk(standardPath(rootPath / rest), toolPath);
    const fs::path real = resolveExisting(lexical);
    if (isContained(real.string(), rootPath.string())) return real;
    if (!isContained(lexical.string(), rootPath.string())) throw outsideError(toolPath);
    // A link inside the drive leads out of it: only a kept folder's local copy may.
    if (keptFolder(real)) return real;
    throw outsideError(toolPath);
}

fs::path MCPServer::resolveEntry(const std::string& toolPath) const {
    if (toolPath.find('\0') != std::string::npos) throw outsideError(toolPath);
    std::string text = toolPath;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty() || text == "/") throw outsideError(toolPath);
    const std::size_t slash = text.rfind('/');
    const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name == "." || name == "..") throw outsideError(toolPath);
    std::string parent;
    if (slash != std::string::npos) parent = slash == 0 ? "/" : text.substr(0, slash);
    const fs::path folder = resolve(parent);
    return folder / nameOnDisk(folder, name, toolPath);
}

std::string MCPServer::relPathOf(const fs::path& location, const std::string& fallback) const {
    const std::string rootPath = resolvedRoot().string();
    const std::string real = resolveExisting(standardPath(location)).string();
    if (!isContained(real, rootPath)) {
        const std::size_t first = fallback.find_first_not_of('/');
        if (first == std::string::npos) return "";
        const std::size_t last = fallback.find_last_not_of('/');
        return fallback.substr(first, last - first + 1);
    }
    return relativeInside(real, rootPath);
}

}  // namespace tarvel::mcp
