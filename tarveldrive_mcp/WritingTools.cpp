// The seven tools that change the drive: save, mkdir, move, delete, link,
// chmod and touch, with the deletion and permission parsing they share.
#include "tarveldrive_mcp/WritingTools.h"

#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/IsoTime.h"
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/ToolArguments.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace tarvel::mcp {

namespace {

constexpr const char* kCloudTrashNote = "It's in the cloud's Tarvel Drive trash for 30 days.";
constexpr const char* kLocalTrashNote = "It's in this Mac's Trash.";
// Outside the mounted drive a plain removal keeps nothing: say so.
constexpr const char* kGoneNote = "It's deleted for good: this folder isn't the mounted Tarvel Drive, so no trash keeps it.";

Json report(const std::string& text) { return Json::array({textBlock(text)}); }

ToolError alreadyExists(const std::string& path) {
    return ToolError(path + " already exists; pass overwrite: true to replace it");
}

std::string randomSuffix() {
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Uniqueness comes from O_EXCL; the name only needs to differ between tries.
        static unsigned counter = 0;
        const unsigned value = static_cast<unsigned>(::getpid()) * 131u + ++counter;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(value >> (&b - bytes) * 4);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

// Writes `content` to a complete temporary file beside `target`, then renames it
// over the target in one step, so a reader sees the old file or the new one,
// never half of it. A replaced file keeps its permissions.
void writeAtomically(const fs::path& target, const std::string& content) {
    const fs::path folder = target.parent_path();
    struct stat existing;
    const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder / (".td-save-" + randomSuffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 8)) throwErrno("create", temporary);
    }
    auto fail = [&](const char* operation) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throwErrno(operation, target, error);
    };
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (replacing && ::fchmod(fd, existing.st_mode & 07777) != 0) fail("chmod");
    if (::fsync(fd) != 0) fail("fsync");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno("close", target, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno("rename", target, error);
    }
}

// Makes `folder` and every missing folder above it; with a mode, each folder
// made gets exactly those bits (the umask doesn't apply).
void makeFolders(const fs::path& folder, std::optional<mode_t> mode) {
    std::vector<fs::path> missing;
    fs::path current = folder;
    struct stat st;
    while (::lstat(current.c_str(), &st) != 0 && current.has_relative_path()) {
        missing.push_back(current);
        current = current.parent_path();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode.value_or(0777)) != 0) {
            if (errno == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            throwErrno("mkdir", *it);
        }
        if (mode && ::chmod(it->c_str(), *mode) != 0) throwErrno("chmod", *it);
    }
    if (::stat(folder.c_str(), &st) != 0) throwErrno("mkdir", folder);
    if (!S_ISDIR(st.st_mode)) throwErrno("mkdir", folder, EEXIST);
}

// Moves an item; across file systems (into or out of a kept folder) it is
// copied, links as links, and the source removed afterwards.
void moveItem(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    if (errno != EXDEV) throwErrno("rename", from);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(from);
}

bool sameItem(const fs::path& a, const fs::path& b) {
    struct stat sa, sb;
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

mode_t parseMode(std::string_view text) {
    const ToolError bad("mode must be octal, like 755 or 600");
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) throw bad;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') throw bad;
        value = value * 8 + (c - '0');
        if (value > 0777) throw bad;
    }
    if (negative && value != 0) throw bad;
    return static_cast<mode_t>(value);
}

std::string MCPServer::remove(const fs::path& location) const {
    struct stat st;
    if (::lstat(location.c_str(), &st) != 0) throwErrno("remove", location);
    if (isContained(location.string(), resolvedRoot().string())) {
        fs::remove_all(location);
        return rootIsMountedDrive() ? kCloudTrashNote : kGoneNote;
    }
    trash(location);
    return kLocalTrashNote;
}

Json MCPServer::save(const Json& args) const {
    const std::string path = pathArgument(args);
    if (path.empty() || path == "/") throw ToolError("path is required");
    std::string content;
    if (auto text = textArgument(args, "text")) {
        content = *text;
    } else if (auto encoded = textArgument(args, "base64"); encoded && base64Decode(*encoded)) {
        content = *base64Decode(*encoded);
    } else {
        throw ToolError("Provide text or valid base64 content");
    }
    const fs::path location = resolve(path);
    if (existsFollowing(location) && !isTrueArgument(args, "overwrite")) throw alreadyExists(path);
    makeFolders(location.parent_path(), std::nullopt);
    writeAtomically(location, content);
    const bool inside = isContained(location.string(), resolvedRoot().string());
    return report("Saved " + std::to_string(content.size()) + " bytes to " + relPathOf(location, path) + ". " +
                  (inside ? "Tarveldrive will upload it." : "It's in a folder kept on this Mac: never uploaded."));
}

Json MCPServer::mkdir(const Json& args) const {
    const std::string path = pathArgument(args);
    if (path.empty() || path == "/") throw ToolError("path is required");
    const fs::path location = resolve(path);
    std::optional<mode_t> mode;
    if (auto text = textArgument(args, "mode")) mode = parseMode(*text);
    makeFolders(location, mode);
    return report("Created " + relPathOf(location, path) + ".");
}

Json MCPServer::move(const Json& args) const {
    const auto from = textArgument(args, "from");
    const auto to = textArgument(args, "to");
    if (!from || !to) throw ToolError("from and to are required");
    const fs::path source = resolveEntry(*from);
    const fs::path destination = resolveEntry(*to);
    struct stat st;
    // The same item under another spelling (a case-only rename) is renamed, never
    // deleted first as if it were in the way.
    if (::lstat(destination.c_str(), &st) == 0 && !sameItem(source, destination)) {
        if (!isTrueArgument(args, "overwrite")) throw alreadyExists(*to);
        remove(destination);
    }
    moveItem(source, destination);
    return report("Moved " + *from + " to " + *to + ".");
}

Json MCPServer::del(const Json& args) const {
    const std::string path = pathArgument(args);
    const fs::path location = resolveEntry(path);
    if (location.parent_path() == resolvedRoot()) throw ToolError(path + " is a cloud's own folder; it can't be deleted here");
    const std::string note = remove(location);
    return report("Deleted " + path + ". " + note);
}

Json MCPServer::link(const Json& args) const {
    const auto target = textArgument(args, "target");
    if (!target || target->empty()) throw ToolError("target is required");
    const std::string path = pathArgument(args);
    const fs::path location = resolveEntry(path);
    if (::symlink(target->c_str(), location.c_str()) != 0) throwErrno("symlink", location);
    return report("Linked " + path + " → " + *target + ".");
}

Json MCPServer::chmod(const Json& args) const {
    const auto text = textArgument(args, "mode");
    if (!text) throw ToolError("mode is required");
    const std::string path = pathArgument(args);
    const fs::path location = resolve(path);
    const mode_t mode = parseMode(*text);
    if (::chmod(location.c_str(), mode) != 0) throwErrno("chmod", location);
    return report("Set " + relPathOf(location, path) + " to " + *text + ".");
}

Json MCPServer::touch(const Json& args) const {
    const std::string path = pathArgument(args);
    const fs::path location = resolve(path);
    TimePoint time = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (auto text = textArgument(args, "time")) {
        auto parsed = isoParse(*text);
        if (!parsed) throw ToolError("time must be ISO 8601, e.g. 2026-01-31T12:00:00Z");
        time = *parsed;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, location.c_str(), times, 0) != 0) throwErrno("touch", location);
    return report("Set " + relPathOf(location, path) + "'s time to " + isoFormat(time) + ".");
}

}  // namespace tarvel::mcp
