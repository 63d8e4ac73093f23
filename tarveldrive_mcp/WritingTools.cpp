// The seven tools that change the drive: save, mkdir, move, delete, link,
// chmod and touch, with the deletion and permission parsing they share.
#include "tarveldrive_mcp/WritingTools.h"

#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/IsoTime.h"
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/ToolArguments.h"
#include "tarveldrive_mcp/TreeCopy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

namespace tarvel::mcp {

namespace {

constexpr const char* kCloudTrashNote = "It's in the cloud's Tarvel Drive trash for 30 days.";
constexpr const char* kLocalTrashNote = "It's in this computer's Trash.";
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

constexpr std::string_view kSavePrefix = ".td-save-";
// A save takes seconds; a temporary file this old was left by a save that was
// killed, and nothing else will ever remove it.
constexpr std::chrono::minutes kStaleSaveAge{10};

bool isSaveTemporary(const std::string& name) {
    if (name.size() != kSavePrefix.size() + 12 || name.compare(0, kSavePrefix.size(), kSavePrefix) != 0) return false;
    return name.find_first_not_of("0123456789abcdef", kSavePrefix.size()) == std::string::npos;
}

// Removes the server's own temporary files in `folder` that were left by a
// killed save; failures are ignored.
void clearStaleSaves(const fs::path& folder) {
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isSaveTemporary(it->path().filename().string())) continue;
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::chrono::system_clock::time_point modified{std::chrono::seconds{st.st_mtim.tv_sec}};
        if (now - modified > kStaleSaveAge) ::unlink(it->path().c_str());
    }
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
        temporary = folder / (std::string(kSavePrefix) + randomSuffix());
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

// Moves an item to a free location; across file systems (into or out of a kept
// folder) it is copied, links as links, times and modes kept, and the source
// removed once the copy is whole. Throws only when the source is untouched;
// answers a note when the copy is in place but the source couldn't all go.
std::string moveItem(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return "";
    if (errno != EXDEV) throwErrno("rename", from);
    try {
        copyTree(from, to);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        throw;
    }
    std::error_code removed;
    fs::remove_all(from, removed);
    return removed ? " Some of the original couldn't be removed (" + removed.message() + ")." : "";
}

bool sameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `folder` lists exactly `name` (not only a name the file system
// takes as the same, as a drive that folds case would).
bool listsExactly(const fs::path& folder, const fs::path& name) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == name) return true;
    }
    return false;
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
        removeTree(location);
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
    clearStaleSaves(location.parent_path());
    writeAtomically(location, content);
    const bool inside = isContained(location.string(), resolvedRoot().string());
    return report("Saved " + std::to_string(content.size()) + " bytes to " + relPathOf(location, path) + ". " +
                  (inside ? "Tarveldrive will upload it." : "It's in a folder kept on this computer: never uploaded."));
}

Json MCPServer::mkdir(const Json& args) const {
    const std::string path = pathArgument(args);
    if (path.empty() || path == "/") throw ToolError("path is required");
    const fs::path location = resolve(path);
    std::optional<mode_t> mode;
    if (auto text = textArgument(args, "mode")) mode = parseMode(*text);
    struct stat st;
    if (::stat(location.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return report(relPathOf(location, path) + " already exists; nothing was created.");
    }
    makeFolders(location, mode);
    return report("Created " + relPathOf(location, path) + ".");
}

Json MCPServer::move(const Json& args) const {
    const auto from = textArgument(args, "from");
    const auto to = textArgument(args, "to");
    if (!from || !to) throw ToolError("from and to are required");
    const fs::path source = resolveEntry(*from);
    const fs::path destination = resolveEntry(*to);
    const std::string moved = "Moved " + *from + " to " + *to + ".";
    // Everything that can refuse runs before anything changes.
    struct stat sourceStat, destinationStat;
    if (::lstat(source.c_str(), &sourceStat) != 0) throwErrno("move", source);
    if (source == destination) return report(moved);
    if (isContained(destination.string(), source.string())) {
        throw ToolError("Can't move " + *from + " into itself (" + *to + ")");
    }
    if (::lstat(destination.c_str(), &destinationStat) != 0) return report(moved + moveItem(source, destination));

    if (sameItem(sourceStat, destinationStat)) {
        // The same item under another spelling (a case-only rename on a drive
        // that folds case) is renamed, never deleted first as if in the way.
        if (::rename(source.c_str(), destination.c_str()) != 0) throwErrno("rename", source);
        // Two hard links of one file: the rename changes nothing; say so.
        if (listsExactly(source.parent_path(), source.filename())) {
            throw ToolError(*from + " and " + *to + " are two names of one file (hard links), so nothing moved. "
                            "Delete " + *from + " to keep only " + *to + ".");
        }
        return report(moved);
    }
    if (!isTrueArgument(args, "overwrite")) throw alreadyExists(*to);
    if (isContained(source.string(), destination.string())) {
        throw ToolError("Can't replace " + *to + " with " + *from + ", which is inside it");
    }
    // The replaced item is deleted: the protections of delete hold for it.
    if (destination.parent_path() == resolvedRoot()) {
        throw ToolError(*to + " is a cloud's own folder; it can't be deleted here");
    }

    // A file over a file in the drive is replaced in one step.
    const bool insideDrive = isContained(destination.string(), resolvedRoot().string());
    if (insideDrive && !S_ISDIR(sourceStat.st_mode) && !S_ISDIR(destinationStat.st_mode)) {
        if (::rename(source.c_str(), destination.c_str()) == 0) return report(moved);
        if (errno != EXDEV) throwErrno("rename", source);
    }
    // Otherwise the replaced item steps aside first and comes back if the
    // move fails, so there is never a moment it is lost.
    const std::string asideName = ".td-replaced-" + randomSuffix();
    const fs::path aside = destination.parent_path() / asideName;
    if (::rename(destination.c_str(), aside.c_str()) != 0) throwErrno("rename", destination);
    std::string note;
    try {
        note = moveItem(source, destination);
    } catch (...) {
        if (::rename(aside.c_str(), destination.c_str()) != 0) {
            throw ToolError("Couldn't move " + *from + " to " + *to + ", and what was at " + *to + " is now “" +
                            asideName + "” beside it: rename it back.");
        }
        throw;
    }
    try {
        remove(aside);
    } catch (const std::exception&) {
        note += " The replaced item is still in “" + asideName + "”; delete it when you like.";
    }
    return report(moved + note);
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
    // The link would stop at the NUL, not say what the report says.
    if (target->find('\0') != std::string::npos) throw ToolError("target can't hold a NUL character");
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
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(time.time_since_epoch().count()), 0}};
    if (::utimensat(AT_FDCWD, location.c_str(), times, 0) != 0) throwErrno("touch", location);
    // The report gives the time the file system kept, which may be narrower
    // than what was asked.
    struct stat st;
    std::string applied = ::stat(location.c_str(), &st) == 0 ? isoFormat(st.st_mtim) : "";
    if (applied.empty()) applied = isoFormat(time);
    return report("Set " + relPathOf(location, path) + "'s time to " + applied + ".");
}

}  // namespace tarvel::mcp
