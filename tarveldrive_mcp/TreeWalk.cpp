/*
 * Walks a tree with explicit stacks in place of recursion. For each folder on the way, pending_
 * holds its names and the next one to visit, and chain_ its descriptor; the two are pushed and
 * popped together. run() takes the next name of the last folder, goes inside if it is a folder the
 * visitor accepts, and steps back up when the names run out. The top descriptor is moved into the
 * chain, so a TreeWalk object serves for one walk.
 */
#include "tarveldrive_mcp/TreeWalk.h"

#include "tarveldrive_mcp/PosixError.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tarvel::mcp {

std::vector<std::string> namesIn(int folder) {
    // Opening "." gives a descriptor that can be read even if `folder` is a path-only handle, and
    // leaves the caller's own open. Once fdopendir() succeeds, closedir() closes it.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno("open", pathOf(folder));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        throwErrno("open", pathOf(folder), error);
    }
    std::vector<std::string> names;
    // readdir() returns null both at the end and on an error; clearing errno before each call
    // tells them apart.
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throwErrno("read", pathOf(folder), error);
    return names;
}

void FolderChain::push(Descriptor folder) {
    const struct stat st = statOf(folder.get());
    // Keeps kOpen folders open at most: with 48 levels held, level 0 is closed as the 49th comes
    // in, then level 1 for the 50th. Device and inode stay behind for pop() to compare.
    if (levels_.size() >= kOpen) levels_[levels_.size() - kOpen].fd.reset();
    levels_.push_back({std::move(folder), st.st_dev, st.st_ino});
}

void FolderChain::pop() {
    // Held until the end of the call, because ".." is opened from it.
    Level below = std::move(levels_.back());
    levels_.pop_back();
    if (levels_.empty() || levels_.back().fd) return;
    // Opened again from the folder just left: the way back up is by
    // descriptor too, and only to the very folder the walk came from.
    Descriptor up(::openat(below.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) throwErrno("open", pathOf(below.fd.get()) + "/..");
    const struct stat st = statOf(up.get());
    if (st.st_dev != levels_.back().dev || st.st_ino != levels_.back().ino) {
        throwErrno("walk", pathOf(below.fd.get()), ESTALE);
    }
    levels_.back().fd = std::move(up);
}

std::string TreeWalk::relativePath(const std::string& name) const {
    std::string text;
    // Starts at 1 because level 0 is the top folder, which has no name: inside a/b, "c" gives
    // "a/b/c".
    for (std::size_t i = 1; i < pending_.size(); ++i) text += pending_[i].name + "/";
    return text + name;
}

void TreeWalk::run(const Visit& visit, const Leave& leave, const Unreadable& unreadable,
                   const std::atomic<bool>* cancel) {
    const struct stat topStat = statOf(top_.get());
    pending_.clear();
    pathLength_ = 0;
    pending_.push_back({"", topStat, namesIn(top_.get()), 0});
    chain_.push(std::move(top_));
    while (!pending_.empty()) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw Cancelled();
        Pending& level = pending_.back();
        if (level.next == level.names.size()) {
            Pending done = std::move(pending_.back());
            pending_.pop_back();
            if (!pending_.empty()) pathLength_ -= done.name.size() + 1;
            chain_.pop();
            // The chain has already stepped up, so its top is the folder that holds the one just
            // left, and the depth equals the one its visit was given.
            if (!pending_.empty() && leave) leave(Item{chain_.top(), done.name, done.st, pending_.size()});
            continue;
        }
        // Moved into a string of its own: the Item refers to it, and pending_.push_back() below
        // may move the levels, after which `level` must not be used.
        const std::string name = std::move(level.names[level.next++]);
        struct stat st;
        if (::fstatat(chain_.top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        const std::size_t depth = pending_.size();
        if (!visit(Item{chain_.top(), name, st, depth}) || !S_ISDIR(st.st_mode)) continue;

        Descriptor inside = openHandle(chain_.top(), name);
        struct stat now;
        if (!inside || ::fstat(inside.get(), &now) != 0 || !S_ISDIR(now.st_mode) || now.st_ino != st.st_ino ||
            now.st_dev != st.st_dev) {
            // Swapped or removed since it was looked at: never followed.
            if (unreadable) unreadable(relativePath(name), inside ? ESTALE : errno);
            continue;
        }
        // Read before either stack grows, so a folder that can't be listed leaves both as they
        // were and gets no leave call.
        std::vector<std::string> names;
        try {
            names = namesIn(inside.get());
        } catch (const std::filesystem::filesystem_error& error) {
            if (unreadable) unreadable(relativePath(name), error.code().value());
            continue;
        }
        pending_.push_back({name, st, std::move(names), 0});
        pathLength_ += name.size() + 1;
        chain_.push(std::move(inside));
    }
}

}  // namespace tarvel::mcp
