/*
 * Copies items one at a time with plain system calls, collecting failures instead of stopping at
 * the first. copyItem reads what it needs from the source, wraps the creation in an Attempt for
 * its kind, and lets place retry that attempt under new names while the name is taken. Folders
 * then recurse into the destination that was really made. The source is opened or listed before
 * anything is created, so an unreadable one leaves nothing behind.
 */
#include "Tarveldrive/Model/Actions/ItemCopier.h"

#include "DriveVolume/ShownNames.h"
#include "Platform/UniqueFd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace tarvel::app {

namespace {

namespace fs = std::filesystem;

// Has to be called right after the failed call, before another one can change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }


// Uses lstat, so a link whose target is missing still counts as a taken name.
bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

enum class Kind { file, folder, link, other };

Kind kindOf(const fs::path& source, struct stat& st) {
    if (::lstat(source.c_str(), &st) != 0) return Kind::file;  // the open reports why
    if (S_ISLNK(st.st_mode)) return Kind::link;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    if (S_ISREG(st.st_mode)) return Kind::file;
    return Kind::other;
}

// The folder's entries in listing order, hidden ones included, junk left out.
std::vector<fs::path> children(const fs::path& folder, std::error_code& error) {
    std::vector<fs::path> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        error = lastError();
        return out;
    }
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && !ShownNames::isSystemJunk(name)) out.push_back(folder / name);
        errno = 0;
    }
    if (errno != 0) {
        error = lastError();
        // A half-read listing is dropped, so that a folder is never copied in part as if it were
        // complete.
        out.clear();
    }
    return out;
}

std::error_code pump(int from, int to) {
    constexpr size_t chunk = size_t(1) << 30;
    bool ranged = true;
    std::vector<char> buffer;
    for (;;) {
        if (ranged) {
            // With null offsets the call advances both file positions. If a later round has to
            // fall back, the plain loop therefore goes on where the last successful round ended.
            ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
            if (n > 0) continue;
            if (n == 0) return {};
            if (errno == EINTR) continue;
            // File systems without the call (or across devices on older kernels) take
            // the plain loop; nothing was written by the refused call.
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return lastError();
            // The switch is one-way for this file, and the 1 MiB buffer is allocated only when it
            // is needed.
            ranged = false;
            buffer.resize(size_t(1) << 20);
        }
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0) return {};
        if (n < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        // A write may take only part of the buffer. If 600000 of 1048576 bytes go out, the next
        // round writes the remaining 448576 from that offset.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return lastError();
            }
            done += w;
        }
    }
}

// Removes the file at `path` only while it is still the one this run created.
void removeOwn(const fs::path& path, const struct stat& created) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino)
        ::unlink(path.c_str());
}

// One attempt at creating the destination. EEXIST means the name is taken.
class Attempt {
public:
    virtual ~Attempt() = default;
    virtual std::error_code make(const fs::path& destination) = 0;
};

class FileAttempt final : public Attempt {
public:
    FileAttempt(int source, const struct stat& st) : source_(source), st_(st) {}
    std::error_code make(const fs::path& destination) override {
        UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st_.st_mode & 07777));
        if (out.get() < 0) return lastError();
        // A name collision fails at the open above, before any byte is read, so a retry under
        // another name still starts at the beginning of the source.
        std::error_code error = pump(source_, out.get());
        // Which file this run made, for removing a partial copy and nothing else.
        struct stat created {};
        // The identity is read through the descriptor, so this must come before the close.
        bool known = error && ::fstat(out.get(), &created) == 0;
        // Closing can report a delayed write error, so its result decides when the copy itself had
        // none.
        std::error_code closed = out.close();
        if (!error) error = closed;
        if (error) {
            if (known) removeOwn(destination, created);
            // A failure after the create is never a name collision.
            if (error == std::errc::file_exists) error = std::make_error_code(std::errc::io_error);
        }
        return error;
    }

private:
    int source_;
    struct stat st_;
};

class LinkAttempt final : public Attempt {
public:
    explicit LinkAttempt(std::string target) : target_(std::move(target)) {}
    std::error_code make(const fs::path& destination) override {
        if (::symlink(target_.c_str(), destination.c_str()) != 0) return lastError();
        return {};
    }

private:
    std::string target_;
};

class FolderAttempt final : public Attempt {
public:
    explicit FolderAttempt(mode_t mode) : mode_(mode) {}
    std::error_code make(const fs::path& destination) override {
        if (::mkdir(destination.c_str(), mode_) == 0) return {};
        std::error_code error = lastError();
        struct stat st {};
        // A folder of that name takes the children (also one another writer just made).
        if (error == std::errc::file_exists && ::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return {};
        return error;
    }

private:
    mode_t mode_;
};

// Makes the destination, moving to the next numbered name while the name is taken.
std::error_code place(Attempt& attempt, const std::string& name, const fs::path& target, fs::path& destination,
                      const std::function<void(const fs::path&)>& beforeCreate) {
    // Counting starts at 2 whatever name was tried first; numbers that exist are skipped by the
    // inner loop. Any error other than a taken name ends the search at once.
    int counter = 2;
    for (;;) {
        if (beforeCreate) beforeCreate(destination);
        std::error_code error = attempt.make(destination);
        if (error != std::errc::file_exists) return error;
        // Taken, even if it was free a moment ago: another writer's file stays as it is.
        do {
            if (counter > ItemCopier::lastNumber) return error;
            destination = target / ShownNames::fit(name, " " + std::to_string(counter++));
        } while (present(destination));
    }
}

std::string nameOf(const fs::path& source) {
    fs::path p = source;
    // A trailing slash leaves the filename empty: "/a/docs/" becomes "/a/docs" and yields "docs".
    // The root "/" still yields an empty name, which copyItem reports as an invalid argument.
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

}  // namespace

fs::path ItemCopier::freeDestination(const std::string& name, const fs::path& target) {
    fs::path candidate = target / name;
    for (int n = 2; present(candidate); ++n) candidate = target / ShownNames::fit(name, " " + std::to_string(n));
    return candidate;
}

std::vector<CopyFailure> ItemCopier::copyItem(const fs::path& source, const fs::path& target) const {
    std::string name = nameOf(source);
    if (name.empty()) return {{source.string(), std::make_error_code(std::errc::invalid_argument)}};
    struct stat st {};
    Kind kind = kindOf(source, st);
    if (kind == Kind::other) return {{name, std::make_error_code(std::errc::not_supported)}};

    std::unique_ptr<Attempt> attempt;
    // FileAttempt only borrows this descriptor, so it has to stay open until place returns.
    UniqueFd in;
    std::vector<fs::path> entries;
    if (kind == Kind::folder) {
        std::error_code error;
        // Listed before the destination exists, so a copy made inside the source folder itself
        // isn't among the entries.
        entries = children(source, error);
        if (error) return {{name, error}};
        // The owner always gets full access, or the children of a read-only folder couldn't be
        // created: 0555 becomes 0755, before the umask applies.
        attempt = std::make_unique<FolderAttempt>((st.st_mode & 07777) | S_IRWXU);
    } else if (kind == Kind::link) {
        // The extra byte reveals a cut-off target: for a size of 10 the buffer holds 11, and a
        // result of 11 means the link grew since the lstat. A reported size of 0 gets room for
        // 4096 instead.
        std::string linkTarget(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(source.c_str(), linkTarget.data(), linkTarget.size());
        if (n < 0) return {{name, lastError()}};
        if (size_t(n) >= linkTarget.size()) return {{name, std::make_error_code(std::errc::filename_too_long)}};
        linkTarget.resize(size_t(n));
        attempt = std::make_unique<LinkAttempt>(std::move(linkTarget));
    } else {
        // Opened before anything is created, so an unreadable source leaves nothing.
        in.reset(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
        if (in.get() < 0) return {{name, lastError()}};
        // The path may have been replaced since the lstat, so type and mode are taken again from
        // the file that is really open.
        if (::fstat(in.get(), &st) != 0) return {{name, lastError()}};
        if (!S_ISREG(st.st_mode)) return {{name, std::make_error_code(std::errc::not_supported)}};
        attempt = std::make_unique<FileAttempt>(in.get(), st);
    }

    fs::path destination = freeDestination(name, target);
    // When a folder can't be made, its children aren't tried; this one failure stands for all of
    // them.
    if (std::error_code error = place(*attempt, name, target, destination, beforeCreate)) return {{name, error}};

    std::vector<CopyFailure> failures;
    // Children go into the destination under its final name, perhaps "docs 2", while failures keep
    // the source's name, as in "docs/a.txt". For files and links the list is empty.
    for (const fs::path& child : entries)
        for (CopyFailure& f : copyItem(child, destination)) failures.push_back({name + "/" + f.name, f.error});
    return failures;
}

std::vector<CopyFailure> ItemCopier::copyItems(const std::vector<fs::path>& sources, const fs::path& target) const {
    std::vector<CopyFailure> failures;
    for (const fs::path& source : sources)
        for (CopyFailure& f : copyItem(source, target)) failures.push_back(std::move(f));
    return failures;
}

}  // namespace tarvel::app
