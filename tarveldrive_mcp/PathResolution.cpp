// Turns agents' paths into locations that provably lie inside the drive, and
// proves that the default root is the mounted drive.
//
// A path is walked one component at a time from a descriptor of the drive
// root, never by its text: each step opens the next name in the folder held
// so far without following a link, and a link is followed only by this walk,
// only where it leads into the drive or into a kept folder's local copy. What
// the walk ends on is held by descriptor, so a folder swapped for a link after
// the walk can't take a tool out of the drive.
#include "tarveldrive_mcp/PathResolution.h"

#include "tarveldrive_mcp/MountInfo.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/Utf8Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <vector>

namespace tarvel::mcp {

namespace {

constexpr const char* kNotMounted =
    "Tarvel Drive isn't mounted, so nothing was read or saved. Open Tarvel Drive and turn the drive on (settings › "
    "general), then try again.";

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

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

bool isUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::string nameOnDisk(int folder, const std::string& shown, const std::string& toolPath) {
    if (shown.find(kReplacementCharacter) == std::string::npos) return shown;
    std::vector<std::string> matches;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return shown;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return shown;
    }
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name != "." && name != ".." && toValidUtf8(name) == shown) matches.push_back(name);
    }
    ::closedir(dir);
    if (matches.empty()) return shown;
    if (matches.size() > 1) {
        throw ToolError(toolPath + " names more than one item: their names differ only in bytes that aren't UTF-8. "
                                   "Rename them in the file manager to tell them apart.");
    }
    return matches.front();
}

std::string Location::path() const {
    std::string text;
    if (folder) {
        text = pathOf(folder.get());
        if (!name.empty()) text += (text == "/" ? "" : "/") + name;
    } else if (item) {
        text = pathOf(item.get());
    }
    for (const std::string& part : missing) text += "/" + part;
    return text;
}

namespace {

// One component still to walk: the agent's own text (a shown name that may
// stand for a name with stray bytes) or a link's text (taken as it is).
struct Part {
    std::string text;
    bool shown;
};

// A folder on the way: its handle and its name in the folder before it.
struct Frame {
    Descriptor fd;
    std::string name;
};

class Walk {
public:
    Walk(const MCPServer& server, const std::string& toolPath) : server_(server), toolPath_(toolPath) {}

    // Walks `parts` from the drive root; a link at the end is followed when
    // `followLast`, else the location is the link itself.
    Location run(std::deque<Part> parts, bool followLast) {
        rootPath_ = server_.resolvedRoot().string();
        startAtRoot();
        pending_ = std::move(parts);
        int links = 0;
        while (!pending_.empty()) {
            Part part = std::move(pending_.front());
            pending_.pop_front();
            if (part.text.empty() || part.text == ".") continue;
            if (part.text == "..") {
                // Only a link's text gets here (the tool path was folded
                // lexically first); it climbs by the folders held, never by "..".
                if (frames_.size() <= floor_ + 1) throw outsideError(toolPath_);
                frames_.pop_back();
                continue;
            }
            const bool last = pending_.empty();
            const std::string name = part.shown ? nameOnDisk(top(), part.text, toolPath_) : part.text;
            Descriptor handle = openHandle(top(), name);
            if (!handle) {
                if (errno != ENOENT) throwErrno("open", joined(name));
                return missingAt(name);
            }
            const struct stat st = statOf(handle.get());
            if (lockedParts_ > 0) {
                // The two folders of a kept folder's local copy: never links.
                --lockedParts_;
                if (!S_ISDIR(st.st_mode)) throw outsideError(toolPath_);
                push(std::move(handle), name);
                if (lockedParts_ == 0) floor_ = frames_.size() - 1;
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                if (last && !followLast) return located(name, std::move(handle), st);
                if (++links > kMaxLinks) throwErrno("open", joined(name), ELOOP);
                if (last && !finalLink_) finalLink_ = located(name, handle.duplicate(), st);
                follow(linkText(handle.get()));
                continue;
            }
            if (last) return located(name, std::move(handle), st);
            if (!S_ISDIR(st.st_mode)) throwErrno("open", joined(name), ENOTDIR);
            push(std::move(handle), name);
        }
        // The path names a folder the walk stands in: the root, or a kept
        // folder's local copy reached through its link.
        Location location;
        location.entry = statOf(top());
        location.present = true;
        location.inKeptCopy = inKeptCopy_;
        location.relative = relative("");
        location.item = std::move(frames_.back().fd);
        location.name = frames_.back().name;
        frames_.pop_back();
        if (!frames_.empty()) location.folder = std::move(frames_.back().fd);
        if (!location.folder) location.name.clear();
        return location;
    }

private:
    int top() const { return frames_.back().fd.get(); }

    std::string joined(const std::string& name) const {
        const std::string folder = pathOf(top());
        return folder + (folder == "/" ? "" : "/") + name;
    }

    void startAtRoot() {
        frames_.clear();
        Descriptor root(::open(rootPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root) throwErrno("open", rootPath_);
        frames_.push_back({std::move(root), ""});
        floor_ = 0;
        inKeptCopy_ = false;
    }

    void push(Descriptor fd, const std::string& name) { frames_.push_back({std::move(fd), name}); }

    // The path below the drive root of `name` in the folder the walk stands in.
    std::string relative(const std::string& name) const {
        if (inKeptCopy_) return "";
        std::string text;
        for (std::size_t i = 1; i < frames_.size(); ++i) text += (text.empty() ? "" : "/") + frames_[i].name;
        if (!name.empty()) text += (text.empty() ? "" : "/") + name;
        return text;
    }

    Location located(const std::string& name, Descriptor handle, const struct stat& st) {
        Location location;
        location.folder = frames_.back().fd.duplicate();
        location.name = name;
        location.present = true;
        location.entry = st;
        location.item = std::move(handle);
        location.inKeptCopy = inKeptCopy_;
        location.relative = relative(name);
        return location;
    }

    // `name` isn't in the folder the walk stands in: the location is missing,
    // and so is every plain name after it.
    Location missingAt(const std::string& name) {
        // A link at the end that leads nowhere counts as missing and stays
        // the entry itself.
        if (finalLink_) return std::move(*finalLink_);
        Location location;
        location.folder = frames_.back().fd.duplicate();
        location.name = name;
        location.inKeptCopy = inKeptCopy_;
        location.relative = relative(name);
        for (Part& part : pending_) {
            if (part.text.empty() || part.text == ".") continue;
            if (part.text == "..") throwErrno("open", joined(name), ENOENT);
            location.missing.push_back(std::move(part.text));
            if (!location.relative.empty()) location.relative += "/" + location.missing.back();
        }
        return location;
    }

    // Goes on where a link's text leads: into the drive, into a kept folder's
    // local copy, or nowhere.
    void follow(const std::string& text) {
        if (text.empty()) throwErrno("open", toolPath_, ENOENT);
        std::deque<Part> parts;
        if (text.front() != '/') {
            for (std::string& part : components(text)) parts.push_back({std::move(part), false});
        } else {
            const std::string target = standardPath(text).string();
            if (isContained(target, rootPath_)) {
                startAtRoot();
                for (std::string& part : components(relativeInside(target, rootPath_))) {
                    parts.push_back({std::move(part), false});
                }
            } else if (auto copy = server_.keptCopyParts(target)) {
                startAtLocalRoot();
                for (std::string& part : *copy) parts.push_back({std::move(part), false});
                lockedParts_ = 2;
            } else {
                throw outsideError(toolPath_);
            }
        }
        pending_.insert(pending_.begin(), parts.begin(), parts.end());
    }

    void startAtLocalRoot() {
        const auto local = realPath(standardPath(server_.localRoot));
        if (!local) throwErrno("open", server_.localRoot, ENOENT);
        Descriptor fd(::open(local->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) throwErrno("open", *local);
        frames_.clear();
        frames_.push_back({std::move(fd), ""});
        floor_ = 0;
        inKeptCopy_ = true;
    }

    const MCPServer& server_;
    const std::string& toolPath_;
    std::string rootPath_;
    std::vector<Frame> frames_;
    std::deque<Part> pending_;
    // The frame a link's ".." may not climb above.
    std::size_t floor_ = 0;
    // Components still to walk that must be real folders (a local copy's own).
    int lockedParts_ = 0;
    bool inKeptCopy_ = false;
    std::optional<Location> finalLink_;
};

// The agent's path as components below the root, folded lexically; nothing
// when it climbs out.
std::optional<std::deque<Part>> lexicalParts(const std::string& toolPath) {
    std::deque<Part> parts;
    for (std::string& part : components(toolPath)) {
        if (part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back({std::move(part), true});
    }
    return parts;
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

Location MCPServer::locate(const std::string& toolPath) const {
    // A NUL would cut the path short in every system call after the checks
    // below had passed on the whole text ("..\0x" would become "..").
    if (toolPath.find('\0') != std::string::npos) throw outsideError(toolPath);
    auto parts = lexicalParts(toolPath);
    if (!parts) throw outsideError(toolPath);
    return Walk(*this, toolPath).run(std::move(*parts), true);
}

Location MCPServer::locateEntry(const std::string& toolPath) const {
    if (toolPath.find('\0') != std::string::npos) throw outsideError(toolPath);
    std::string text = toolPath;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty() || text == "/") throw outsideError(toolPath);
    const std::size_t slash = text.rfind('/');
    const std::string shown = slash == std::string::npos ? text : text.substr(slash + 1);
    if (shown == "." || shown == "..") throw outsideError(toolPath);
    std::string parentText;
    if (slash != std::string::npos) parentText = slash == 0 ? "/" : text.substr(0, slash);

    Location parent = locate(parentText);
    if (!parent.exists()) {
        parent.missing.push_back(shown);
        parent.present = false;
        parent.item.reset();
        if (!parent.inKeptCopy) parent.relative += (parent.relative.empty() ? "" : "/") + shown;
        return parent;
    }
    if (!parent.isFolder()) throwErrno("open", parent.path(), ENOTDIR);
    Location location;
    location.folder = std::move(parent.item);
    location.name = nameOnDisk(location.folder.get(), shown, toolPath);
    location.inKeptCopy = parent.inKeptCopy;
    if (!location.inKeptCopy) location.relative = parent.relative + (parent.relative.empty() ? "" : "/") + location.name;
    location.item = openHandle(location.folder.get(), location.name);
    if (location.item) {
        location.entry = statOf(location.item.get());
        location.present = true;
    } else if (errno != ENOENT) {
        throwErrno("open", location.path());
    }
    return location;
}

fs::path MCPServer::resolve(const std::string& toolPath) const { return locate(toolPath).path(); }

fs::path MCPServer::resolveEntry(const std::string& toolPath) const { return locateEntry(toolPath).path(); }

namespace {

// A tool path without its leading and trailing "/": how replies name what lies
// in a kept folder's local copy.
std::string trimmedSlashes(const std::string& path) {
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) return "";
    const std::size_t last = path.find_last_not_of('/');
    return path.substr(first, last - first + 1);
}

}  // namespace

std::string MCPServer::relPathOf(const Location& location, const std::string& fallback) const {
    return location.inKeptCopy ? trimmedSlashes(fallback) : location.relative;
}

std::string MCPServer::relPathOf(const fs::path& location, const std::string& fallback) const {
    const std::string rootPath = resolvedRoot().string();
    const std::string real = resolveExisting(standardPath(location)).string();
    return isContained(real, rootPath) ? relativeInside(real, rootPath) : trimmedSlashes(fallback);
}

}  // namespace tarvel::mcp
