// Folders kept on this machine only: the folder in the drive becomes a link to
// a local copy under localRoot/<UUID>/<name>, so nothing in it uploads.
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/TreeCopy.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>
#include <vector>

namespace tarvel::mcp {

namespace {

std::string newUUID() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "no random bytes for a folder name");
        }
        got += static_cast<std::size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool isUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::vector<std::string> components(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t slash = text.find('/', i);
        if (slash == std::string::npos) slash = text.size();
        if (slash > i) parts.push_back(text.substr(i, slash - i));
        i = slash + 1;
    }
    return parts;
}

// Whether a relative link at `depth` components inside the kept folder stays
// within it: ".." only at the start, and never above the kept folder itself.
bool staysInside(const std::string& linkText, std::size_t depth) {
    if (linkText.empty()) return false;
    if (linkText.front() == '/') return true;
    std::size_t leading = 0, ups = 0;
    bool inLead = true;
    for (const std::string& part : components(linkText)) {
        if (part == ".") continue;
        if (part == "..") {
            ++ups;
            if (inLead) ++leading;
        } else {
            inLead = false;
        }
    }
    return ups == leading && leading < depth;
}

std::string readLink(const fs::path& location) {
    std::error_code ec;
    fs::path target = fs::read_symlink(location, ec);
    return ec ? std::string() : target.string();
}

// Removes the UUID folder of a local copy that never took over, and the
// folders above it that making it created (`madeFrom`, the highest of them,
// or empty); failures are ignored.
void removeLocalCopy(const fs::path& localCopy, const fs::path& madeFrom) {
    std::error_code ec;
    fs::remove_all(localCopy.parent_path(), ec);
    if (madeFrom.empty()) return;
    for (fs::path folder = localCopy.parent_path().parent_path();; folder = folder.parent_path()) {
        // Only ever an empty folder: another keep may have filled it meanwhile.
        if (::rmdir(folder.c_str()) != 0 || folder == madeFrom || !folder.has_relative_path()) break;
    }
}

// The highest missing folder of `path` and its parents, or empty when it exists.
fs::path highestMissing(const fs::path& path) {
    fs::path missing;
    struct stat st;
    for (fs::path folder = path; folder.has_relative_path() && ::lstat(folder.c_str(), &st) != 0;
         folder = folder.parent_path()) {
        missing = folder;
    }
    return missing;
}

void copyInto(const fs::path& source, const fs::path& folder) { copyTree(source, folder / source.filename()); }

}  // namespace

fs::path MCPServer::resolvedLocalRoot() const { return resolveExisting(standardPath(localRoot)); }

std::optional<fs::path> MCPServer::keptFolder(const fs::path& resolvedPath) const {
    const std::string local = resolvedLocalRoot().string();
    const std::string path = resolvedPath.string();
    if (!isContained(path, local)) return std::nullopt;
    std::vector<std::string> parts = components(relativeInside(path, local));
    if (parts.size() < 2 || !isUUID(parts[0])) return std::nullopt;
    return fs::path(local) / parts[0] / parts[1];
}

std::optional<fs::path> MCPServer::kept(const fs::path& location) const {
    std::error_code ec;
    const fs::path text = fs::read_symlink(location, ec);
    if (ec || text.empty() || text.string().front() != '/') return std::nullopt;
    const fs::path target = resolveExisting(standardPath(text));
    auto copy = keptFolder(target);
    if (copy && *copy == target) return copy;
    return std::nullopt;
}

std::string MCPServer::rel(const std::string& operand) const {
    const fs::path full = standardPath(fs::absolute(operand));
    const std::string parent = resolveExisting(full.parent_path()).string();
    const std::string rootPath = resolvedRoot().string();
    if (!isContained(parent, rootPath)) {
        throw ToolError(operand + " isn't in Tarvel Drive (" + root.string() + ")");
    }
    const std::string inside = relativeInside(parent, rootPath);
    const std::string name = full.filename().string();
    return inside.empty() ? name : inside + "/" + name;
}

std::string MCPServer::keep(const std::string& path, const std::function<bool(std::uint64_t)>& confirm) const {
    requireMounted();
    const fs::path entry = resolveEntry(path);
    const fs::path parent = entry.parent_path();
    const std::string name = entry.filename().string();
    const std::string rootPath = resolvedRoot().string();
    if (parent.string() == rootPath) throw ToolError(path + " is a cloud's own folder; keep a folder inside it");
    if (!isContained(parent.string(), rootPath)) throw ToolError(path + " is in a folder kept on this computer already");

    struct stat st;
    const bool isNew = ::lstat(entry.c_str(), &st) != 0;
    std::uint64_t count = 0;
    if (!isNew) {
        if (S_ISLNK(st.st_mode)) {
            if (kept(entry)) return path + " is already kept on this computer.";
            throw ToolError(path + " is a link; only a folder can be kept on this computer");
        }
        if (!S_ISDIR(st.st_mode)) throw ToolError(path + " is a file; only a folder can be kept on this computer");
        for (auto it = fs::recursive_directory_iterator(entry); it != fs::recursive_directory_iterator(); ++it) {
            ++count;
            if (!it->is_symlink()) continue;
            const fs::path inside = it->path().lexically_relative(entry);
            const std::size_t depth = static_cast<std::size_t>(std::distance(inside.begin(), inside.end()));
            if (!staysInside(readLink(it->path()), depth)) {
                throw ToolError(path + " has a link leading out of it (" + inside.string() +
                                "), so nothing changed: remove it, or keep a folder that holds what it points to.");
            }
        }
        if (count > 0 && confirm && !confirm(count)) throw ToolError("Nothing changed.");
    }

    const fs::path localCopy = localRoot / newUUID() / name;
    const fs::path madeFrom = highestMissing(localRoot);
    auto undo = [&] { removeLocalCopy(localCopy, madeFrom); };
    try {
        fs::create_directories(localCopy);
    } catch (...) {
        undo();
        throw;
    }
    const fs::path linkAt = isNew ? entry : parent / (name + " (moving to this computer)");
    try {
        makeLink(localCopy, linkAt);
    } catch (const fs::filesystem_error& failure) {
        const int error = failure.code().value();
        undo();
        if (error == ENOTSUP || error == EOPNOTSUPP) {
            throw ToolError(path + " is on an SFTP server, where a folder can't be kept on this computer (the server's own "
                                   "tools would find it broken).");
        }
        throw ToolError("Couldn't keep " + path + " on this computer: " + std::strerror(error));
    }
    if (isNew) return "Made " + path + ", kept on this computer: never uploaded. Other computers see it empty and fill their own.";

    const std::string oldName = name + " (old copy)";
    const fs::path oldCopy = parent / oldName;
    try {
        for (const auto& item : fs::directory_iterator(entry)) copyInto(item.path(), localCopy);
        fs::rename(entry, oldCopy);
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove(linkAt, ignored);
        undo();
        throw ToolError("Couldn't copy " + path + " to this computer, so it stays as it was: " + describeForAgent(error));
    }
    std::error_code placed;
    fs::rename(linkAt, entry, placed);
    if (placed) {
        std::error_code back;
        fs::rename(oldCopy, entry, back);
        if (back) {
            throw ToolError("Couldn't finish keeping " + path + ": its files are in the cloud as “" + oldName +
                            "” and on this computer in " + shownPath(localCopy) + ".");
        }
        std::error_code ignored;
        fs::remove(linkAt, ignored);
        undo();
        throw ToolError("Couldn't keep " + path + " on this computer, so it stays as it was: " +
                        describeForAgent(fs::filesystem_error("rename", linkAt, entry, placed)));
    }

    std::string message = path + " is kept on this computer: " + std::to_string(count) +
                          " items, never uploaded again. Other computers see it empty and fill their own.";
    bool removed = true;
    try {
        removeTree(oldCopy);
    } catch (const std::exception&) {
        removed = false;
    }
    if (!removed) {
        message += " The cloud's old copy is still in “" + oldName + "”; delete it when you like.";
    } else if (rootIsMountedDrive()) {
        message += " The cloud's old copy is in its Tarvel Drive trash for 30 days.";
    } else {
        message += " The old copy is deleted: this folder isn't the mounted Tarvel Drive, so no trash keeps it.";
    }
    return message;
}

std::string MCPServer::unkeep(const std::string& path) const {
    requireMounted();
    const fs::path entry = resolveEntry(path);
    const fs::path parent = entry.parent_path();
    const std::string name = entry.filename().string();
    const auto localCopy = kept(entry);
    if (!localCopy || !isContained(parent.string(), resolvedRoot().string())) {
        throw ToolError(path + " isn't a folder kept on this computer");
    }
    const std::string stagingName = name + " (moving to the cloud)";
    const fs::path staging = parent / stagingName;

    std::vector<fs::path> items;
    const bool localExists = existsFollowing(*localCopy);
    if (localExists) {
        for (const auto& item : fs::directory_iterator(*localCopy)) items.push_back(item.path());
    }
    if (::mkdir(staging.c_str(), 0777) != 0) {
        throwErrno("mkdir", staging);
    }
    try {
        for (const fs::path& item : items) copyInto(item, staging);
        if (::unlink(entry.c_str()) != 0) {
            throwErrno("unlink", entry);
        }
    } catch (const std::exception& error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw ToolError("Couldn't move " + path + " into the cloud, so it stays kept on this computer: " + describeForAgent(error));
    }
    std::error_code renamed;
    fs::rename(staging, entry, renamed);
    if (renamed) {
        throw ToolError(path + "'s files are in the cloud as “" + stagingName + "”: rename it to " + name +
                        ". This computer's copy is still in " + shownPath(*localCopy) + ".");
    }
    std::string message = path + " is back in the cloud (" + std::to_string(items.size()) + " items uploading).";
    if (localExists) {
        try {
            trash(localCopy->parent_path());
            message += " This computer's copy is in the Trash.";
        } catch (const std::exception&) {
            message += " This computer's copy is still in " + shownPath(*localCopy) + "; delete it when you like.";
        }
    }
    return message;
}

}  // namespace tarvel::mcp
