/*
 * Copies and deletes trees by folder descriptor and name, with TreeWalk setting the order.
 * copyItem() makes the item itself with copyOne(), then for a folder walks the source while a
 * FolderChain of target folders is pushed and popped in step with it. Target folders get their
 * final mode and times on the way out. removeItem() unlinks files and links on the way down and
 * folders on the way up. Errors leave both as exceptions, with the work done so far left in place.
 */
#include "tarveldrive_mcp/TreeCopy.h"

#include "tarveldrive_mcp/Descriptor.h"
#include "tarveldrive_mcp/PosixError.h"
#include "tarveldrive_mcp/TreeWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tarvel::mcp {

namespace {

// Builds a path for error messages; the file calls themselves go by descriptor and name. With
// AT_FDCWD there is no folder to name, so the name stands alone. The test for "/" makes "a" in the
// root "/a" and not "//a".
std::string named(int folder, const std::string& name) {
    if (folder == AT_FDCWD) return name;
    const std::string at = pathOf(folder);
    return at + (at == "/" ? "" : "/") + name;
}

// The bytes of an open file into another, as the system moves them; a short
// count or an error from the target is the target's (a full disk included).
void copyBytes(int in, int out, const std::string& target) {
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean the system can't copy between this pair of files, not that the copy
        // went wrong. The null offsets above move both files' own positions, so the read and write
        // loop goes on from wherever this one stopped.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        throwErrno("copy", target);
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno("copy", target);
        }
        // A write may take part of the buffer; the rest has to go out before the next read
        // overwrites it.
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno("copy", target);
            }
            done += n;
        }
    }
}

void copyFile(int from, const std::string& name, const struct stat& st, int to, const std::string& toName) {
    // The name may lead elsewhere since it was looked at. O_NOFOLLOW refuses a link, and
    // O_NONBLOCK keeps the open from waiting on a named pipe for a writer. The check after it
    // needs both inode and device, as inode numbers repeat across file systems.
    Descriptor in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in) throwErrno("copy", named(from, name));
    const struct stat now = statOf(in.get());
    if (!S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        throwErrno("copy", named(from, name), ESTALE);
    }
    // O_EXCL makes a name already taken an error instead of overwriting it, and 0600 keeps the
    // contents to the owner until the real mode is set.
    Descriptor out(::openat(to, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throwErrno("copy", named(to, toName));
    copyBytes(in.get(), out.get(), named(to, toName));
    // Mode and times come after the bytes: writing moves the modification time and can clear the
    // set-user-ID bit.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) throwErrno("copy permissions", named(to, toName));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) throwErrno("copy times", named(to, toName));
    // Delayed write errors (a full disk on some file systems) show at close.
    if (::close(out.get()) != 0) {
        const int error = errno;
        // The descriptor has been given to close() already; releasing it keeps it from being
        // closed a second time, when its number may belong to another file.
        out.release();
        throwErrno("copy", named(to, toName), error);
    }
    out.release();
}

// Copies one item that is not a folder, or makes the empty folder of one.
void copyOne(int from, const std::string& name, const struct stat& st, int to, const std::string& toName) {
    if (S_ISLNK(st.st_mode)) {
        Descriptor link = openHandle(from, name);
        if (!link) throwErrno("copy", named(from, name));
        if (::symlinkat(linkText(link.get()).c_str(), to, toName.c_str()) != 0) throwErrno("copy", named(to, toName));
        keepTimesAndMode(to, toName, st);
    } else if (S_ISREG(st.st_mode)) {
        copyFile(from, name, st, to, toName);
    } else if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(to, toName.c_str(), 0700) != 0) throwErrno("copy", named(to, toName));
    } else {
        throwErrno("copy", named(from, name), ENOTSUP);
    }
}

// Opens a folder copyOne() has just made, as the next target level, and refuses anything else that
// has taken its name.
Descriptor openMade(int folder, const std::string& name) {
    Descriptor made = openHandle(folder, name);
    if (!made || !S_ISDIR(statOf(made.get()).st_mode)) throwErrno("copy", named(folder, name), made ? ENOTDIR : errno);
    return made;
}

}  // namespace

void keepTimesAndMode(int folder, const std::string& name, const struct stat& like) {
    // The mask drops the file type and keeps the set-ID and sticky bits: 0100644 becomes 0644.
    if (!S_ISLNK(like.st_mode) && ::fchmodat(folder, name.c_str(), like.st_mode & 07777, AT_SYMLINK_NOFOLLOW) != 0) {
        throwErrno("copy permissions", named(folder, name));
    }
    const struct timespec times[2] = {like.st_atim, like.st_mtim};
    if (::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throwErrno("copy times", named(folder, name));
}

std::uint64_t copyItem(int from, const std::string& name, int to, const std::string& toName,
                       const std::atomic<bool>* cancel) {
    if (cancel != nullptr && cancel->load()) throw Cancelled();
    struct stat st;
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throwErrno("copy", named(from, name));
    copyOne(from, name, st, to, toName);
    if (!S_ISDIR(st.st_mode)) return 0;

    // The walk must read the same folder that `st` describes, since the copy gets its mode and
    // times from `st` at the end.
    Descriptor source = openHandle(from, name);
    struct stat now;
    if (!source || ::fstat(source.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        throwErrno("copy", named(from, name), ESTALE);
    }
    // The top of this chain is the copy of the folder being visited. For "b/c.txt", visiting b
    // makes b and pushes it, c.txt is copied into it, and leaving b pops it before its mode and
    // times are set from the level above.
    FolderChain targets;
    targets.push(openMade(to, toName));
    std::uint64_t count = 0;
    TreeWalk walk(std::move(source));
    walk.run(
        [&](const TreeWalk::Item& item) {
            copyOne(item.folder, item.name, item.st, targets.top(), item.name);
            ++count;
            if (S_ISDIR(item.st.st_mode)) targets.push(openMade(targets.top(), item.name));
            return true;
        },
        [&](const TreeWalk::Item& item) {
            // Last, so a read-only folder could still be filled, and its time
            // is not moved by what went into it.
            targets.pop();
            keepTimesAndMode(targets.top(), item.name, item.st);
        },
        [](const std::string& relative, int error) {
            // TreeWalk by itself would pass the folder over and go on. Throwing avoids a copy with
            // a gap, and keeps the chains in step: the folder's target was already pushed, and no
            // leave call would pop it.
            throwErrno("copy", relative, error);
        },
        cancel);
    // The walk makes no leave call for its top folder, so that one is finished here.
    keepTimesAndMode(to, toName, st);
    return count;
}

void removeItem(int folder, const std::string& name, const std::atomic<bool>* cancel) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throwErrno("remove", named(folder, name));
    if (S_ISDIR(st.st_mode)) {
        Descriptor top = openHandle(folder, name);
        struct stat now;
        if (!top || ::fstat(top.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            throwErrno("remove", named(folder, name), ESTALE);
        }
        TreeWalk(std::move(top)).run(
            [](const TreeWalk::Item& item) {
                if (S_ISDIR(item.st.st_mode)) return true;
                // ENOENT means the item went away meanwhile, which is the result wanted.
                if (::unlinkat(item.folder, item.name.c_str(), 0) != 0 && errno != ENOENT) {
                    throwErrno("remove", named(item.folder, item.name));
                }
                return false;
            },
            [](const TreeWalk::Item& item) {
                if (::unlinkat(item.folder, item.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                    throwErrno("remove", named(item.folder, item.name));
                }
            },
            [](const std::string& relative, int error) { throwErrno("remove", relative, error); }, cancel);
    }
    // Files and links come straight here. A folder has been emptied by the walk, which makes no
    // leave call for it; if something was added since, this fails and throws.
    if (::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        throwErrno("remove", named(folder, name));
    }
}

}  // namespace tarvel::mcp
