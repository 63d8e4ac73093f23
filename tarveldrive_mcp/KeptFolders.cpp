// Folders kept on this machine only: the folder in the drive becomes a link to
// a local copy under localRoot/<UUID>/<name>, so nothing in it uploads. The
// folder's contents are read and copied through descriptors held from the
// moment it was checked, so nothing swapped in meanwhile is copied.
#include "tarveldrive_mcp/PathResolution.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/TreeCopy.h"
#include "tarveldrive_mcp/TreeWalk.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace tarvel::mcp {

namespace {

// Builds a random UUID in upper-case hex: 36 characters plus the terminating null. keptCopyParts
// recognises a local copy by a first folder that passes isUUID, so a change of this form has to
// keep the two in step.
std::string newUUID() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            // getrandom can be interrupted by a signal or return fewer bytes than asked, so the
            // loop goes on until all 16 are filled.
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

// Whether a relative link at `depth` components inside the kept folder stays
// within it: ".." only at the start, and never above the kept folder itself.
bool staysInside(const std::string& linkText, std::size_t depth) {
    if (linkText.empty()) return false;
    // An absolute target doesn't depend on where the link lies, so moving the folder doesn't
    // change what it names.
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
    // For a link at depth 2, such as sub/link, "../x" has one leading ".." and passes, while
    // "../../x" has two and is refused. "a/../b" is refused as well, since its ".." comes after a
    // name: "a" may be a link itself, and the text alone can't tell where that leads.
    return ups == leading && leading < depth;
}

// Removes the UUID folder of a local copy that never took over, and the
// folders above it that making it created (`madeFrom`, the highest of them,
// or empty); failures are ignored.
void removeLocalCopy(const fs::path& localCopy, const fs::path& madeFrom) {
    // The parent of the local copy is its UUID folder, which holds this one copy, so removing all
    // of it touches no other kept folder.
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
    // Climbs until something exists, so the last folder noted is the highest missing one: with
    // only /h present, /h/a/b gives /h/a. lstat counts a dangling link as present, and
    // has_relative_path ends the climb at "/".
    for (fs::path folder = path; folder.has_relative_path() && ::lstat(folder.c_str(), &st) != 0;
         folder = folder.parent_path()) {
        missing = folder;
    }
    return missing;
}

}  // namespace

fs::path MCPServer::resolvedLocalRoot() const { return resolveExisting(standardPath(localRoot)); }

std::optional<std::vector<std::string>> MCPServer::keptCopyParts(const std::string& target) const {
    // A path may spell the local root as configured or with its links resolved, so both spellings
    // are tried.
    for (const fs::path& spelling : {standardPath(localRoot), resolvedLocalRoot()}) {
        if (!isContained(target, spelling.string())) continue;
        std::vector<std::string> parts = components(relativeInside(target, spelling.string()));
        // A copy needs at least the UUID folder and the name below it; the local root or a bare
        // UUID folder isn't one. Further parts are allowed here, and callers that want the copy
        // itself check for exactly two.
        if (parts.size() < 2 || !isUUID(parts[0])) return std::nullopt;
        for (const std::string& part : parts) {
            if (part == "." || part == "..") return std::nullopt;
        }
        return parts;
    }
    return std::nullopt;
}

// Maps a path at or below a local copy to the top of that copy: <UUID>/app/src/x gives <UUID>/app
// under the resolved local root.
std::optional<fs::path> MCPServer::keptFolder(const fs::path& resolvedPath) const {
    auto parts = keptCopyParts(standardPath(resolvedPath).string());
    if (!parts) return std::nullopt;
    return resolvedLocalRoot() / (*parts)[0] / (*parts)[1];
}

// The link text alone decides whether this is a kept folder; whether its local copy is there is
// reported apart, in exists. A link whose copy is gone therefore still gives a KeptCopy, with no
// folder descriptor to use.
std::optional<KeptCopy> MCPServer::keptAt(int folder, const std::string& name) const {
    Descriptor link = openHandle(folder, name);
    if (!link || !S_ISLNK(statOf(link.get()).st_mode)) return std::nullopt;
    std::string text;
    try {
        text = linkText(link.get());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (text.empty() || text.front() != '/') return std::nullopt;
    // Only a link to a local copy itself marks a kept folder, not one into it.
    auto parts = keptCopyParts(standardPath(text).string());
    if (!parts || parts->size() != 2) return std::nullopt;
    KeptCopy copy;
    copy.path = resolvedLocalRoot() / (*parts)[0] / (*parts)[1];
    Descriptor local(::open(resolvedLocalRoot().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Descriptor uuid = local ? openHandle(local.get(), (*parts)[0]) : Descriptor();
    Descriptor own = uuid ? openHandle(uuid.get(), (*parts)[1]) : Descriptor();
    // With O_PATH and O_NOFOLLOW a link opens as itself and not as an error, so both types are
    // checked: a link in place of the UUID folder or of the copy doesn't count as the copy.
    if (own && S_ISDIR(statOf(own.get()).st_mode) && S_ISDIR(statOf(uuid.get()).st_mode)) {
        copy.st = statOf(own.get());
        copy.folder = std::move(own);
        copy.exists = true;
    }
    return copy;
}

// Trashes the whole UUID folder, so no empty one stays behind. A failure is answered and not
// thrown, because unkeep has already put the folder back by then and just words its message
// differently.
bool MCPServer::trashLocalCopy(const KeptCopy& copy) const {
    try {
        trash(copy.path.parent_path());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<fs::path> MCPServer::kept(const fs::path& location) const {
    const std::string parent = location.parent_path().string();
    // A bare name has an empty parent path, which open would refuse, so the current folder is
    // used.
    Descriptor folder(::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    auto copy = keptAt(folder.get(), location.filename().string());
    if (!copy) return std::nullopt;
    return copy->path;
}

// Turns an operand, relative to the current folder if it isn't absolute, into a path relative to
// the volume root. Only the parent has its links resolved: resolving the last name too would turn
// a kept folder into its local copy, which lies outside the root.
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

// Leaves the original under its name until the copy is complete. The order is: check the tree,
// ask, make the local folder, place a link under a temporary name, copy the contents, move the
// original aside, move the link into its place, remove the original. A name that doesn't exist yet
// needs just the local folder and the link.
std::string MCPServer::keep(const std::string& path, const std::function<bool(std::uint64_t)>& confirm,
                            const std::atomic<bool>* cancel) const {
    requireMounted();
    const Location entry = locateEntry(path);
    const std::string& name = entry.name;
    if (!entry.inKeptCopy && entry.relative.find('/') == std::string::npos && entry.missing.empty()) {
        throw ToolError(path + " is a cloud's own folder; keep a folder inside it");
    }
    if (entry.inKeptCopy) throw ToolError(path + " is in a folder kept on this computer already");
    if (!entry.missing.empty()) {
        throw ToolError("Couldn't keep " + path + " on this computer: " + std::strerror(ENOENT));
    }
    const int parent = entry.folder.get();

    const bool isNew = !entry.present;
    const fs::path localCopy = localRoot / newUUID() / name;
    std::uint64_t count = 0;
    Descriptor folder;
    if (!isNew) {
        if (S_ISLNK(entry.entry.st_mode)) {
            if (keptAt(parent, name)) return path + " is already kept on this computer.";
            throw ToolError(path + " is a link; only a folder can be kept on this computer");
        }
        if (!S_ISDIR(entry.entry.st_mode)) {
            throw ToolError(path + " is a file; only a folder can be kept on this computer");
        }
        // The folder as checked, whatever takes its name from now on.
        folder = reopen(entry.item.get(), O_DIRECTORY);
        // Refused before anything moves: a tree deeper than a path can name
        // would be out of reach of every program on this computer's disk.
        const std::size_t room = PATH_MAX - 1 - std::min<std::size_t>(PATH_MAX - 1, localCopy.string().size() + 1);
        // The walk gets a duplicate because folder is read again for the copying. room is what
        // PATH_MAX leaves after the local copy's path, a slash and the terminating null: with a
        // PATH_MAX of 4096 and a path of 95 bytes, 4095 - 96 = 3999. The min keeps the unsigned
        // subtraction from wrapping, so the least is 0.
        TreeWalk walk(folder.duplicate());
        walk.run(
            [&](const TreeWalk::Item& item) {
                ++count;
                if (walk.relativeLength(item.name) > room) {
                    throw ToolError(path + " holds folders nested too deeply to keep on this computer (a path inside "
                                           "it is longer than " + std::to_string(room) +
                                    " bytes), so nothing changed.");
                }
                if (!S_ISLNK(item.st.st_mode)) return true;
                // Stays empty when the link can't be opened or read; staysInside refuses an empty
                // text, so such a link stops the whole operation.
                std::string text;
                try {
                    Descriptor link = openHandle(item.folder, item.name);
                    if (link) text = linkText(link.get());
                } catch (const std::exception&) {
                }
                if (!staysInside(text, item.depth)) {
                    throw ToolError(path + " has a link leading out of it (" + walk.relativePath(item.name) +
                                    "), so nothing changed: remove it, or keep a folder that holds what it points to.");
                }
                return true;
            },
            {}, {}, cancel);
        // Asked before anything is created, so a refusal has nothing to undo. An empty folder is
        // kept without asking.
        if (count > 0 && confirm && !confirm(count)) throw ToolError("Nothing changed.");
    }

    // Has to be found before create_directories runs; afterwards nothing is missing, and undo
    // couldn't tell which folders this call made.
    const fs::path madeFrom = highestMissing(localRoot);
    auto undo = [&] { removeLocalCopy(localCopy, madeFrom); };
    try {
        fs::create_directories(localCopy);
    } catch (...) {
        undo();
        throw;
    }
    // An existing folder still holds the name while its contents are copied, so its link waits
    // under another one.
    const std::string linkName = isNew ? name : name + " (moving to this computer)";
    try {
        // Comes before the copying, so a place that can't hold links is found out before any
        // contents are read.
        makeLink(localCopy.string(), parent, linkName);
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
    try {
        Descriptor copy(::open(localCopy.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!copy) throwErrno("open", localCopy);
        // Reads from the descriptor opened at the check, not from the path. The times are set
        // after this loop because adding items changes the folder's own time.
        for (const std::string& item : namesIn(folder.get())) copyItem(folder.get(), item, copy.get(), item, cancel);
        // The kept folder keeps its own time and permissions too.
        keepTimesAndMode(AT_FDCWD, localCopy.string(), entry.entry);
        // RENAME_NOREPLACE turns an item already called "(old copy)" into an error instead of
        // overwriting it. As the last step in this try, it means that any failure caught below
        // finds the original still under its own name.
        if (::renameat2(parent, name.c_str(), parent, oldName.c_str(), RENAME_NOREPLACE) != 0) {
            throwErrno("rename", entry.path());
        }
    } catch (const Cancelled&) {
        ::unlinkat(parent, linkName.c_str(), 0);
        // Runs after the link is removed, so the link doesn't point to a folder already gone.
        // Cancelled has its own handler so that it passes on as it is and isn't reworded as a
        // ToolError.
        undo();
        throw;
    } catch (const std::exception& error) {
        ::unlinkat(parent, linkName.c_str(), 0);
        undo();
        throw ToolError("Couldn't copy " + path + " to this computer, so it stays as it was: " + describeForAgent(error));
    }
    // The name is free for a moment between the two renames; if another program takes it, this
    // fails and doesn't replace the newcomer.
    if (::renameat2(parent, linkName.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved at once, because the calls that follow overwrite errno.
        const int placed = errno;
        // Puts the original back. If this fails too, neither copy is removed and the message says
        // where both are.
        if (::renameat2(parent, oldName.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
            throw ToolError("Couldn't finish keeping " + path + ": its files are in the cloud as “" + oldName +
                            "” and on this computer in " + shownPath(localCopy) + ".");
        }
        ::unlinkat(parent, linkName.c_str(), 0);
        undo();
        throw ToolError("Couldn't keep " + path + " on this computer, so it stays as it was: " +
                        describeForAgent(fs::filesystem_error(
                            "rename", entry.path(), std::error_code(placed, std::generic_category()))));
    }

    std::string message = path + " is kept on this computer: " + std::to_string(count) +
                          " items, never uploaded again. Other computers see it empty and fill their own.";
    // The folder is kept from here on, so a failure to remove the old copy changes the message and
    // not the outcome.
    bool removed = true;
    try {
        removeTree(parent, oldName);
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

// Copies the local items into a staging folder beside the link, removes the link and gives the
// staging folder its name. The local copy is trashed last, so its files are still there if an
// earlier step fails. A kept folder whose local copy is gone comes back empty.
std::string MCPServer::unkeep(const std::string& path, const std::atomic<bool>* cancel) const {
    requireMounted();
    const Location entry = locateEntry(path);
    const std::string& name = entry.name;
    auto local = entry.present && !entry.inKeptCopy ? keptAt(entry.folder.get(), name) : std::nullopt;
    if (!local) throw ToolError(path + " isn't a folder kept on this computer");
    const int parent = entry.folder.get();
    const std::string stagingName = name + " (moving to the cloud)";

    std::vector<std::string> items;
    // Listed before the staging folder is made, so a failure here leaves nothing to clean up.
    if (local->exists) items = namesIn(local->folder.get());
    // mkdirat fails if the name is taken, and that error leaves before the try; the clean-up below
    // thus runs only after this call has made the staging folder.
    if (::mkdirat(parent, stagingName.c_str(), 0777) != 0) throwErrno("mkdir", entry.path() + " (moving to the cloud)");
    // Counted as keep counts: every item at every depth.
    std::uint64_t count = 0;
    try {
        Descriptor staging = openHandle(parent, stagingName);
        if (!staging) throwErrno("open", entry.path() + " (moving to the cloud)");
        for (const std::string& item : items) {
            // The 1 is the item itself, added to what copyItem counted below it: a folder with two
            // files adds 3.
            count += 1 + copyItem(local->folder.get(), item, staging.get(), item, cancel);
        }
        // The folder keeps the time it had while kept.
        if (local->exists) keepTimesAndMode(parent, stagingName, local->st);
        // Without AT_REMOVEDIR this can't remove a folder, so a real folder put in the link's
        // place makes it fail. It comes after all the copying, so earlier failures leave the link
        // as it was.
        if (::unlinkat(parent, name.c_str(), 0) != 0) throwErrno("unlink", entry.path());
    } catch (const std::exception& error) {
        try {
            // An error from the clean-up is dropped so that the one that caused it is reported.
            removeItem(parent, stagingName);
        } catch (const std::exception&) {
        }
        if (dynamic_cast<const Cancelled*>(&error) != nullptr) throw;
        throw ToolError("Couldn't move " + path + " into the cloud, so it stays kept on this computer: " +
                        describeForAgent(error));
    }
    // The link is gone by now, so nothing is rolled back on failure: both copies stay, and the
    // message names the staging folder and the local path.
    if (::renameat2(parent, stagingName.c_str(), parent, name.c_str(), RENAME_NOREPLACE) != 0) {
        throw ToolError(path + "'s files are in the cloud as “" + stagingName + "”: rename it to " + name +
                        ". This computer's copy is still in " + shownPath(local->path) + ".");
    }
    std::string message = path + " is back in the cloud (" + std::to_string(count) + " items uploading).";
    if (local->exists) {
        message += trashLocalCopy(*local)
                       ? " This computer's copy is in the Trash."
                       : " This computer's copy is still in " + shownPath(local->path) + "; delete it when you like.";
    }
    return message;
}

}  // namespace tarvel::mcp
