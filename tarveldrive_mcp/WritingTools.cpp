// The seven tools that change the drive: save, mkdir, move, delete, link,
// chmod and touch, with the deletion and permission parsing they share. Each
// acts through the descriptors its path resolved to (see Location.h).
#include "tarveldrive_mcp/WritingTools.h"

#include "tarveldrive_mcp/ContentBlocks.h"
#include "tarveldrive_mcp/IsoTime.h"
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/ToolArguments.h"
#include "tarveldrive_mcp/TreeCopy.h"
#include "tarveldrive_mcp/TreeWalk.h"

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

std::string named(int folder, const std::string& name) {
    const std::string at = pathOf(folder);
    return at + (at == "/" ? "" : "/") + name;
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
void clearStaleSaves(int folder) {
    const auto now = std::chrono::system_clock::now();
    std::vector<std::string> names;
    try {
        names = namesIn(folder);
    } catch (const std::exception&) {
        return;
    }
    for (const std::string& name : names) {
        if (!isSaveTemporary(name)) continue;
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::chrono::system_clock::time_point modified{std::chrono::seconds{st.st_mtim.tv_sec}};
        if (now - modified > kStaleSaveAge) ::unlinkat(folder, name.c_str(), 0);
    }
}

// Writes `content` to a complete temporary file in `folder`, then renames it
// over `name` in one step, so a reader sees the old file or the new one,
// never half of it. A replaced file keeps its permissions. Errors name the
// file asked for, never the temporary one.
void writeAtomically(int folder, const std::string& name, const std::string& content) {
    const std::string target = named(folder, name);
    struct stat existing;
    const bool replacing =
        ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
    std::string temporary;
    Descriptor fd;
    for (int attempt = 0; !fd; ++attempt) {
        temporary = std::string(kSavePrefix) + randomSuffix();
        fd.reset(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd && (errno != EEXIST || attempt > 8)) throwErrno("create", target);
    }
    auto fail = [&](const char* operation, int error) {
        fd.reset();
        ::unlinkat(folder, temporary.c_str(), 0);
        throwErrno(operation, target, error);
    };
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (replacing && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) fail("chmod", errno);
    if (::fsync(fd.get()) != 0) fail("fsync", errno);
    if (::close(fd.release()) != 0) fail("close", errno);
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) fail("rename", errno);
}

// Makes each of `names`, one inside the other, from `folder` (an existing
// folder is fine); with a mode, each folder made gets exactly those bits (the
// umask doesn't apply). Answers the last one.
Descriptor makeFolders(int folder, const std::vector<std::string>& names, std::optional<mode_t> mode) {
    Descriptor current;
    int at = folder;
    for (const std::string& name : names) {
        const bool made = ::mkdirat(at, name.c_str(), mode.value_or(0777)) == 0;
        if (!made && errno != EEXIST) throwErrno("mkdir", named(at, name));
        if (made && mode && ::fchmodat(at, name.c_str(), *mode, AT_SYMLINK_NOFOLLOW) != 0) {
            throwErrno("chmod", named(at, name));
        }
        Descriptor next = openHandle(at, name);
        // Never through a link put in its place.
        if (!next || !S_ISDIR(statOf(next.get()).st_mode)) throwErrno("mkdir", named(at, name), next ? EEXIST : errno);
        current = std::move(next);
        at = current.get();
    }
    return current;
}

// The components from a location's folder down to the item.
std::vector<std::string> namesDown(const Location& location) {
    std::vector<std::string> names{location.name};
    names.insert(names.end(), location.missing.begin(), location.missing.end());
    return names;
}

void requireParent(const Location& location, const char* operation) {
    if (!location.missing.empty()) throwErrno(operation, location.path(), ENOENT);
}

// Renames to a free name: never over what appeared there meanwhile.
void renameFree(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL) throwErrno("rename", named(fromFolder, from));
    struct stat st;
    if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) throwErrno("rename", named(toFolder, to), EEXIST);
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0) throwErrno("rename", named(fromFolder, from));
}

// Moves an item to a free name; across file systems (into or out of a kept
// folder) it is copied, links as links, times and modes kept, and the source
// removed once the copy is whole. Throws only when the source is untouched;
// answers a note when the copy is in place but the source couldn't all go.
std::string moveItem(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                     const std::atomic<bool>* cancel) {
    try {
        renameFree(fromFolder, from, toFolder, to);
        return "";
    } catch (const fs::filesystem_error& error) {
        if (error.code().value() != EXDEV) throw;
    }
    try {
        copyItem(fromFolder, from, toFolder, to, cancel);
    } catch (...) {
        try {
            removeItem(toFolder, to);
        } catch (const std::exception&) {
        }
        throw;
    }
    try {
        removeItem(fromFolder, from);
    } catch (const fs::filesystem_error& error) {
        return " Some of the original couldn't be removed (" + error.code().message() + ").";
    }
    return "";
}

bool sameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `folder` lists exactly `name` (not only a name the file system
// takes as the same, as a drive that folds case would).
bool listsExactly(int folder, const std::string& name) {
    try {
        for (const std::string& listed : namesIn(folder)) {
            if (listed == name) return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

// A location directly in the drive root: a cloud's own folder.
bool isCloudFolder(const Location& location) {
    return !location.inKeptCopy && location.missing.empty() && location.relative.find('/') == std::string::npos;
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

std::string MCPServer::remove(int folder, const std::string& name, bool inKeptCopy) const {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throwErrno("remove", named(folder, name));
    if (inKeptCopy) {
        trash(named(folder, name));
        return kLocalTrashNote;
    }
    // A kept folder's files on this computer go with it, to this computer's
    // trash: nothing else could ever reach them again.
    const auto local = S_ISLNK(st.st_mode) ? keptAt(folder, name) : std::nullopt;
    removeTree(folder, name);
    std::string note = rootIsMountedDrive() ? kCloudTrashNote : kGoneNote;
    if (local && local->exists) {
        note += trashLocalCopy(*local)
                    ? " Its files on this computer are in this computer's Trash."
                    : " Its files on this computer are still in " + shownPath(local->path) + "; delete them when you like.";
    }
    return note;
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
    const Location location = locate(path);
    if (location.exists() && !isTrueArgument(args, "overwrite")) throw alreadyExists(path);
    if (!location.folder) throwErrno("save", location.path(), EISDIR);
    std::vector<std::string> names = namesDown(location);
    const std::string fileName = names.back();
    names.pop_back();
    Descriptor made = makeFolders(location.folder.get(), names, std::nullopt);
    const int folder = made ? made.get() : location.folder.get();
    clearStaleSaves(folder);
    writeAtomically(folder, fileName, content);
    return report("Saved " + std::to_string(content.size()) + " bytes to " + relPathOf(location, path) + ". " +
                  (location.inKeptCopy ? "It's in a folder kept on this computer: never uploaded."
                                       : "Tarveldrive will upload it."));
}

Json MCPServer::mkdir(const Json& args) const {
    const std::string path = pathArgument(args);
    if (path.empty() || path == "/") throw ToolError("path is required");
    const Location location = locate(path);
    std::optional<mode_t> mode;
    if (auto text = textArgument(args, "mode")) mode = parseMode(*text);
    if (location.isFolder()) return report(relPathOf(location, path) + " already exists; nothing was created.");
    if (!location.folder) throwErrno("mkdir", location.path(), EEXIST);
    makeFolders(location.folder.get(), namesDown(location), mode);
    return report("Created " + relPathOf(location, path) + ".");
}

Json MCPServer::move(const Json& args, const std::atomic<bool>* cancel) const {
    const auto from = textArgument(args, "from");
    const auto to = textArgument(args, "to");
    if (!from || !to) throw ToolError("from and to are required");
    const Location source = locateEntry(*from);
    const Location destination = locateEntry(*to);
    const std::string moved = "Moved " + *from + " to " + *to + ".";
    // Everything that can refuse runs before anything changes.
    if (!source.present) throwErrno("move", source.path(), ENOENT);
    requireParent(destination, "move");
    const std::string sourcePath = source.path(), destinationPath = destination.path();
    if (sourcePath == destinationPath) return report(moved);
    if (isContained(destinationPath, sourcePath)) throw ToolError("Can't move " + *from + " into itself (" + *to + ")");
    const int sf = source.folder.get(), df = destination.folder.get();
    if (!destination.present) return report(moved + moveItem(sf, source.name, df, destination.name, cancel));

    if (sameItem(source.entry, destination.entry)) {
        // The same item under another spelling (a case-only rename on a drive
        // that folds case) is renamed, never deleted first as if in the way.
        if (::renameat(sf, source.name.c_str(), df, destination.name.c_str()) != 0) throwErrno("rename", sourcePath);
        // Two hard links of one file: the rename changes nothing; say so.
        if (listsExactly(sf, source.name)) {
            throw ToolError(*from + " and " + *to + " are two names of one file (hard links), so nothing moved. "
                            "Delete " + *from + " to keep only " + *to + ".");
        }
        return report(moved);
    }
    if (!isTrueArgument(args, "overwrite")) throw alreadyExists(*to);
    if (isContained(sourcePath, destinationPath)) {
        throw ToolError("Can't replace " + *to + " with " + *from + ", which is inside it");
    }
    // The replaced item is deleted: the protections of delete hold for it.
    if (isCloudFolder(destination)) throw ToolError(*to + " is a cloud's own folder; it can't be deleted here");

    // A file over a file in the drive is replaced in one step.
    const bool keptLink = S_ISLNK(destination.entry.st_mode) && keptAt(df, destination.name);
    if (!destination.inKeptCopy && !keptLink && !S_ISDIR(source.entry.st_mode) &&
        !S_ISDIR(destination.entry.st_mode)) {
        if (::renameat(sf, source.name.c_str(), df, destination.name.c_str()) == 0) return report(moved);
        if (errno != EXDEV) throwErrno("rename", sourcePath);
    }
    // Otherwise the replaced item steps aside first and comes back if the
    // move fails, so there is never a moment it is lost.
    const std::string asideName = ".td-replaced-" + randomSuffix();
    renameFree(df, destination.name, df, asideName);
    std::string note;
    try {
        note = moveItem(sf, source.name, df, destination.name, cancel);
    } catch (...) {
        if (::renameat2(df, asideName.c_str(), df, destination.name.c_str(), RENAME_NOREPLACE) != 0) {
            throw ToolError("Couldn't move " + *from + " to " + *to + ", and what was at " + *to + " is now “" +
                            asideName + "” beside it: rename it back.");
        }
        throw;
    }
    try {
        remove(df, asideName, destination.inKeptCopy);
    } catch (const std::exception&) {
        note += " The replaced item is still in “" + asideName + "”; delete it when you like.";
    }
    return report(moved + note);
}

Json MCPServer::del(const Json& args) const {
    const std::string path = pathArgument(args);
    const Location location = locateEntry(path);
    if (isCloudFolder(location)) throw ToolError(path + " is a cloud's own folder; it can't be deleted here");
    requireParent(location, "remove");
    const std::string note = remove(location.folder.get(), location.name, location.inKeptCopy);
    return report("Deleted " + path + ". " + note);
}

Json MCPServer::link(const Json& args) const {
    const auto target = textArgument(args, "target");
    if (!target || target->empty()) throw ToolError("target is required");
    // The link would stop at the NUL, not say what the report says.
    if (target->find('\0') != std::string::npos) throw ToolError("target can't hold a NUL character");
    const std::string path = pathArgument(args);
    const Location location = locateEntry(path);
    requireParent(location, "symlink");
    if (::symlinkat(target->c_str(), location.folder.get(), location.name.c_str()) != 0) {
        throwErrno("symlink", location.path());
    }
    return report("Linked " + path + " → " + *target + ".");
}

Json MCPServer::chmod(const Json& args) const {
    const auto text = textArgument(args, "mode");
    if (!text) throw ToolError("mode is required");
    const std::string path = pathArgument(args);
    const Location location = locate(path);
    const mode_t mode = parseMode(*text);
    if (!location.exists()) throwErrno("chmod", location.path(), ENOENT);
    // Through the descriptor of the very item resolved, never a link put in its place.
    if (::chmod(procPath(location.item.get()).c_str(), mode) != 0) throwErrno("chmod", location.path());
    return report("Set " + relPathOf(location, path) + " to " + *text + ".");
}

Json MCPServer::touch(const Json& args) const {
    const std::string path = pathArgument(args);
    const Location location = locate(path);
    TimePoint time = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (auto text = textArgument(args, "time")) {
        const IsoParsed parsed = isoParseChecked(*text);
        if (parsed.outOfRange) {
            throw ToolError("time is out of range: give a time from 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z");
        }
        if (!parsed.time) throw ToolError("time must be ISO 8601, e.g. 2026-01-31T12:00:00Z");
        time = *parsed.time;
    }
    if (!location.exists()) throwErrno("touch", location.path(), ENOENT);
    const std::string at = procPath(location.item.get());
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(time.time_since_epoch().count()), 0}};
    if (::utimensat(AT_FDCWD, at.c_str(), times, 0) != 0) throwErrno("touch", location.path());
    // The report gives the time the file system kept, which may be narrower
    // than what was asked.
    struct stat st;
    std::string applied = ::fstat(location.item.get(), &st) == 0 ? isoFormat(st.st_mtim) : "";
    if (applied.empty()) applied = isoFormat(time);
    return report("Set " + relPathOf(location, path) + "'s time to " + applied + ".");
}

}  // namespace tarvel::mcp

namespace tarvel::mcp {

void MCPServer::defaultMakeLink(const std::string& target, int folder, const std::string& name) {
    if (::symlinkat(target.c_str(), folder, name.c_str()) != 0) throwErrno("symlink", named(folder, name));
}

void MCPServer::defaultRemoveTree(int folder, const std::string& name) { removeItem(folder, name); }

}  // namespace tarvel::mcp
